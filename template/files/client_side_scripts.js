// Shared by the pages: the cursor starts in the first empty field of a
// form (not in an editor marked data-keep-focus, which opens at its top),
// and a form is not sent twice while the server is still answering (a
// wrong password takes a few seconds).
(function () {
    "use strict";
    function prepare(form) {
        var fields = form.hasAttribute("data-keep-focus") ? []
            : form.querySelectorAll("input[type=text], input[type=password]");
        for (var i = 0; i < fields.length; i++) {
            if (fields[i].value === "") {
                fields[i].focus();
                break;
            }
        }
        form.addEventListener("submit", function () {
            var buttons = form.querySelectorAll("input[type=submit]");
            window.setTimeout(function () {
                for (var j = 0; j < buttons.length; j++) buttons[j].disabled = true;
            }, 0);
        });
    }
    document.addEventListener("DOMContentLoaded", function () {
        var forms = document.getElementsByTagName("form");
        for (var i = 0; i < forms.length; i++) prepare(forms[i]);
    });
})();
