// The names of a new account are checked while they are typed: a name
// that the domain already uses is marked at once, and the form is not
// sent until it is changed. The fields are the account forms' "names"
// fields (several names separated by blanks) and every field marked
// data-verify-extension. The names the field held when the person
// started typing are the account's own and are not checked again.
(function () {
    "use strict";
    var taken = "{lng taken}";
    function check(field, note) {
        var own = (field.getAttribute("data-own-names") || "").split(/\s+/);
        var names = field.value.split(/\s+/).filter(function (n) { return n !== "" && own.indexOf(n) < 0; });
        var pending = names.length, clash = "";
        if (pending === 0) return show(field, note, "");
        names.forEach(function (name) {
            var request = new XMLHttpRequest();
            request.open("GET", "ajax.htm?action=verify_extension&extension=" + encodeURIComponent(name));
            request.onload = function () {
                var xml = request.responseXML;
                var code = xml && xml.getElementsByTagName("code")[0];
                if (code && code.textContent === "200" && !clash) clash = name;
                if (--pending === 0) show(field, note, clash);
            };
            request.onerror = function () { if (--pending === 0) show(field, note, clash); };
            request.send();
        });
    }
    function show(field, note, clash) {
        var text = clash ? taken + " " + clash : "";
        note.textContent = text;
        field.setCustomValidity(text);
        field.setAttribute("aria-invalid", clash ? "true" : "false");
    }
    function attach(field) {
        var note = document.createElement("span");
        note.className = "cError cVerify";
        note.setAttribute("role", "alert");
        field.parentNode.appendChild(note);
        field.addEventListener("focus", function () {
            if (!field.hasAttribute("data-own-names")) field.setAttribute("data-own-names", field.value);
        });
        field.addEventListener("change", function () { check(field, note); });
        field.addEventListener("input", function () { field.setCustomValidity(""); note.textContent = ""; });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("form input[name=names], input[data-verify-extension]"), attach);
    });
})();
