// Suggestions while a name is typed: a field marked data-suggest="KIND"
// (extension, autoattendant, conference, serviceflag, ivr, speed, adrbook
// or accounts; several kinds separated by blanks) asks the server for the
// names of the session's domain that begin with the typed text and offers
// them, of every kind named, in one drop-down list. The
// agent fields of the group editors (name "agents") suggest every account
// and the hunt stages' extension fields (names ending in "_ext") the
// extensions without a mark of their own. Several names may stand in one
// field, separated by blanks: the last one is completed.
(function () {
    "use strict";
    var kinds = ["extension", "autoattendant", "conference", "serviceflag", "ivr", "speed", "adrbook", "accounts"];
    var counter = 0;
    function kindsOf(field) {
        var marked = field.getAttribute("data-suggest");
        if (marked) {
            return marked.split(" ").filter(function (kind) { return kinds.indexOf(kind) >= 0; });
        }
        if (field.name === "agents") return ["accounts"];
        if (/_ext$/.test(field.name)) return ["extension"];
        return [];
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
        var wanted = kindsOf(field);
        if (!wanted.length) return;
        var list = document.createElement("datalist");
        list.id = "suggest_" + (field.id || field.name || "field") + "_" + (++counter);
        field.parentNode.insertBefore(list, field.nextSibling);
        field.setAttribute("list", list.id);
        field.setAttribute("autocomplete", "off");
        var asked = "", requests = [];
        field.addEventListener("input", function () {
            var words = field.value.split(" "), typed = words[words.length - 1];
            if (typed === asked) return;
            asked = typed;
            requests.forEach(function (r) { r.abort(); });
            requests = [];
            list.innerHTML = "";
            if (typed === "") return;
            var before = words.slice(0, -1).join(" ");
            // One question for each kind; the list shows the answers in the
            // order of the kinds once all have come.
            var found = [], pending = wanted.length;
            wanted.forEach(function (kind, index) {
                var request = new XMLHttpRequest();
                requests.push(request);
                request.open("GET", "ajax.htm?action=search_suggest&" + kind + "=" + encodeURIComponent(typed));
                request.onloadend = function () {
                    if (request.status === 200 && request.responseXML) {
                        found[index] = suggestions(request.responseXML, kind);
                    }
                    if (--pending > 0 || typed !== asked) return;
                    list.innerHTML = "";
                    found.forEach(function (entries) {
                        (entries || []).forEach(function (entry) {
                            var option = document.createElement("option");
                            option.value = before ? before + " " + entry.value : entry.value;
                            if (entry.label) option.label = entry.value + " " + entry.label;
                            list.appendChild(option);
                        });
                    });
                    field.dispatchEvent(new CustomEvent("suggestions-shown", {detail: list.options.length}));
                };
                request.send();
            });
        });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("input[type=text]"), attach);
    });
})();
