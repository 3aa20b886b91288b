// Shared by the pages: the cursor starts in the first empty field of a
// form (not in an editor marked data-keep-focus, which opens at its top),
// and a form is not sent twice while the server is still answering (a
// wrong password takes a few seconds).
(function () {
    "use strict";
    function prepare(form) {
        var fields = form.hasAttribute("data-keep-focus") ? []
            : form.querySelectorAll("input[type=text], input[type=password]");
        // On a page of several forms the cursor goes to the first one only.
        if (document.activeElement && document.activeElement !== document.body) fields = [];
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
    // Links of the lists that ask for an action ("?da=4", "?editmoh=2")
    // inside an element marked data-post-links: the server runs actions
    // only for a POST with the session's token, which the page gives in
    // <meta name="tarvelo-token">, so such a link is sent as that POST.
    function token() {
        var meta = document.querySelector("meta[name=tarvelo-token]");
        return meta ? meta.getAttribute("content") : "";
    }
    function postLink(link, event) {
        var url = new URL(link.href, window.location.href);
        if (url.origin !== window.location.origin || url.search === "") return;
        var question = link.getAttribute("data-confirm");
        if (question && !window.confirm(question)) {
            event.preventDefault();
            return;
        }
        event.preventDefault();
        var form = document.createElement("form");
        form.method = "post";
        form.action = url.pathname;
        var fields = Array.from(url.searchParams.entries()).concat([["token", token()]]);
        fields.forEach(function (pair) {
            var input = document.createElement("input");
            input.type = "hidden";
            input.name = pair[0];
            input.value = pair[1];
            form.appendChild(input);
        });
        document.body.appendChild(form);
        form.submit();
    }
    document.addEventListener("click", function (event) {
        var link = event.target.closest ? event.target.closest("[data-post-links] a[href]") : null;
        if (link) postLink(link, event);
    });
    document.addEventListener("DOMContentLoaded", function () {
        var forms = document.getElementsByTagName("form");
        for (var i = 0; i < forms.length; i++) prepare(forms[i]);
        // A button that asks before it acts (a reboot, a deletion).
        var asking = document.querySelectorAll("input[data-confirm]");
        for (var k = 0; k < asking.length; k++) {
            asking[k].addEventListener("click", function (event) {
                if (!window.confirm(this.getAttribute("data-confirm"))) event.preventDefault();
            });
        }
    });
})();
