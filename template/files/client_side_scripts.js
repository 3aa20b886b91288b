// Shared by the pages: the cursor starts in the first empty field of a
// form, and a form is not sent twice while the server is still answering
// (a wrong password takes a few seconds).
(function () {
    "use strict";
    function prepare(form) {
        var fields = form.querySelectorAll("input[type=text], input[type=password]");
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

// The lists' delete links ask first; the text comes from the page.
function confirm_delete() {
    "use strict";
    return window.confirm(document.body.getAttribute("data-confirm") || "Delete?");
}

// A link of a list that asks the page itself for an action ("page?name=
// value": a row's delete link, a calendar or recording download) is sent
// as a form with the page's token, since the server runs actions for
// forms only. Other links are followed as they are.
(function () {
    "use strict";
    document.addEventListener("click", function (event) {
        if (event.defaultPrevented || event.button !== 0) return;
        var link = event.target.closest ? event.target.closest("a[href]") : null;
        if (!link || !link.closest("[data-post-links]")) return;
        var url = new URL(link.href, window.location.href);
        var pairs = url.search.replace(/^\?/, "").split("&");
        if (url.pathname !== window.location.pathname || pairs.length !== 1 || pairs[0].indexOf("=") < 1) return;
        var token = document.querySelector("meta[name=form-token]");
        if (!token) return;
        event.preventDefault();
        var form = document.createElement("form");
        form.method = "post";
        form.action = url.pathname;
        var fields = [pairs[0].split("="), ["token", token.getAttribute("content")]];
        for (var i = 0; i < fields.length; i++) {
            var input = document.createElement("input");
            input.type = "hidden";
            input.name = decodeURIComponent(fields[i][0]);
            input.value = decodeURIComponent(fields[i].slice(1).join("="));
            form.appendChild(input);
        }
        document.body.appendChild(form);
        form.submit();
    });
})();

// A form marked data-prefill takes the values of its fields from the
// page's address, as the call log's "add to address book" links give them.
document.addEventListener("DOMContentLoaded", function () {
    "use strict";
    var params = new URLSearchParams(window.location.search);
    var forms = document.querySelectorAll("form[data-prefill]");
    for (var i = 0; i < forms.length; i++) {
        var fields = forms[i].querySelectorAll("input[type=text]");
        for (var j = 0; j < fields.length; j++) {
            if (params.has(fields[j].name)) fields[j].value = params.get(fields[j].name);
        }
    }
});

// The hidden details row of a list row (the conference list's arrow).
function show_details(id) {
    "use strict";
    var row = document.getElementById(id);
    if (row) row.style.display = row.style.display === "none" ? "" : "none";
    return false;
}
