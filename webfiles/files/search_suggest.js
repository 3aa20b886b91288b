// Suggestions while a name is typed: a field marked data-suggest="KIND"
// (extension, autoattendant, conference, serviceflag, ivr, speed, adrbook
// or accounts) asks the server for the names of the session's domain that
// begin with the typed text and offers them in a drop-down list. The
// agent fields of the group editors (name "agents") suggest every account
// and the hunt stages' extension fields (names ending in "_ext") the
// extensions without a mark of their own. Several names may stand in one
// field, separated by blanks: the last one is completed.
(function () {
    "use strict";
    var kinds = ["extension", "autoattendant", "conference", "serviceflag", "ivr", "speed", "adrbook", "accounts"];
    var counter = 0;
    function kindOf(field) {
        var kind = field.getAttribute("data-suggest");
        if (kind) return kinds.indexOf(kind) >= 0 ? kind : "";
        if (field.name === "agents") return "accounts";
        if (/_ext$/.test(field.name)) return "extension";
        return "";
    }
    function suggestions(xml, kind) {
        var found = [];
        var items = xml.getElementsByTagName("L");
        for (var i = 0; i < items.length; i++) {
            var name = items[i].getElementsByTagName(kind === "speed" ? "code" : "N")[0];
            if (!name || (kind === "speed" && i === 0)) continue;
            var first = items[i].getElementsByTagName("F")[0], display = items[i].getElementsByTagName("D")[0];
            var label = [first ? first.textContent : "", display ? display.textContent : ""].join(" ").trim();
            found.push({value: name.textContent, label: label});
        }
        return found;
    }
    function attach(field) {
        var kind = kindOf(field);
        if (!kind) return;
        var list = document.createElement("datalist");
        list.id = "suggest_" + (field.id || field.name || "field") + "_" + (++counter);
        field.parentNode.insertBefore(list, field.nextSibling);
        field.setAttribute("list", list.id);
        field.setAttribute("autocomplete", "off");
        var asked = "", request = null;
        field.addEventListener("input", function () {
            var words = field.value.split(" "), typed = words[words.length - 1];
            if (typed === asked) return;
            asked = typed;
            if (request) request.abort();
            if (typed === "") {
                list.innerHTML = "";
                return;
            }
            request = new XMLHttpRequest();
            request.open("GET", "ajax.htm?action=search_suggest&" + kind + "=" + encodeURIComponent(typed));
            request.onload = function () {
                if (request.status !== 200 || !request.responseXML) return;
                var before = words.slice(0, -1).join(" ");
                list.innerHTML = "";
                suggestions(request.responseXML, kind).forEach(function (entry) {
                    var option = document.createElement("option");
                    option.value = before ? before + " " + entry.value : entry.value;
                    if (entry.label) option.label = entry.value + " " + entry.label;
                    list.appendChild(option);
                });
                field.dispatchEvent(new CustomEvent("suggestions-shown", {detail: list.options.length}));
            };
            request.send();
        });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("input[type=text]"), attach);
    });
})();
