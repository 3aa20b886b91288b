// The agents of an agent or hunt group are checked when the field is
// left: the first name that is no account of the domain is named, and
// the form is not sent until it is corrected. The fields are those named
// "agents" and every field marked data-verify-agents.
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
            var request = new XMLHttpRequest();
            request.open("GET", "ajax.htm?action=verify_agents&accounts=" + encodeURIComponent(field.value));
            request.onload = function () {
                var xml = request.responseXML;
                var code = xml && xml.getElementsByTagName("code")[0];
                var name = xml && xml.getElementsByTagName("extension")[0];
                show(code && code.textContent === "404" ? unknown + " " + (name ? name.textContent : "") : "");
            };
            request.send();
        });
        field.addEventListener("input", function () { show(""); });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("form input[name=agents], [data-verify-agents]"), attach);
    });
})();
