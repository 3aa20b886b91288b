// A field that names a service flag (marked data-verify-service-flag) is
// checked when it is left: a name that is no service flag of the domain
// is marked, and the form is not sent until it is corrected or emptied.
(function () {
    "use strict";
    var unknown = "{lng unknown}";
    function attach(field) {
        var note = document.createElement("span");
        note.className = "cError cVerify";
        note.setAttribute("role", "alert");
        field.parentNode.appendChild(note);
        function show(text) {
            note.textContent = text;
            field.setCustomValidity(text);
        }
        field.addEventListener("change", function () {
            var name = field.value.trim();
            if (name === "") return show("");
            var request = new XMLHttpRequest();
            request.open("GET", "ajax.htm?action=verify_service_flag&service_flag=" + encodeURIComponent(name));
            request.onload = function () {
                var code = request.responseXML && request.responseXML.getElementsByTagName("code")[0];
                show(code && code.textContent === "200" ? "" : unknown + " " + name);
            };
            request.send();
        });
        field.addEventListener("input", function () { show(""); });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("input[data-verify-service-flag]"), attach);
    });
})();
