// A field that names service flags (marked data-verify-service-flag; several
// names separated by blanks) is checked when it is left: the first name
// that is no service flag of the domain is shown, and the form is not sent
// until it is corrected or emptied.
(function () {
    "use strict";
    var unknown = "{lng unknown}", fix = "{lng fix}";
    function attach(field) {
        var note = document.createElement("span");
        note.className = "cVerify";
        note.setAttribute("role", "alert");
        field.parentNode.appendChild(note);
        // The note is an error only while it says something.
        function show(text) {
            note.textContent = text;
            note.className = text ? "cError cVerify" : "cVerify";
            field.setCustomValidity(text);
        }
        var asked = 0;
        field.addEventListener("change", function () {
            var names = field.value.split(/\s+/).filter(function (name) { return name !== ""; });
            var mine = ++asked;
            show("");
            // The names are asked one after the other; the first unknown one
            // is shown, and a newer change makes older answers void.
            (function next(i) {
                if (i >= names.length || mine !== asked) return;
                var request = new XMLHttpRequest();
                request.open("GET", "ajax.htm?action=verify_service_flag&service_flag=" +
                    encodeURIComponent(names[i]));
                request.onload = function () {
                    if (mine !== asked) return;
                    var code = request.responseXML && request.responseXML.getElementsByTagName("code")[0];
                    if (code && code.textContent === "200") next(i + 1);
                    else show(unknown + " " + names[i] + ". " + fix);
                };
                request.send();
            })(0);
        });
        field.addEventListener("input", function () { show(""); });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("input[data-verify-service-flag]"), attach);
    });
})();
