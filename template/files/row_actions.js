// The list and editor pages of trunks, dial plans and button profiles.
// Their lists carry links such as "page?bc=7" (copy) or "page?trunkreg=3"
// (register now); the server changes nothing for a plain link, so a click
// on such a link sends it as a form, with the session's token that the
// page names in <meta name="tarvelo-token">. The texts of the questions
// come from the page (data-confirm-delete and data-confirm-copy on the
// body), in its language.
(function () {
    "use strict";
    var actions = ["trunkreg", "trunkdel", "bc", "bd", "dialentrydel", "dialplandel"];

    function token() {
        var meta = document.querySelector("meta[name=tarvelo-token]");
        return meta ? meta.getAttribute("content") : "";
    }

    function hidden(form, name, value) {
        var field = document.createElement("input");
        field.type = "hidden";
        field.name = name;
        field.value = value;
        form.appendChild(field);
    }

    // The link's action as a POST of its arguments to its page.
    function post_link(link) {
        var url = new URL(link.href, window.location.href);
        var form = document.createElement("form");
        form.method = "post";
        form.action = url.pathname;
        url.searchParams.forEach(function (value, name) {
            hidden(form, name, value);
        });
        hidden(form, "token", token());
        document.body.appendChild(form);
        form.submit();
    }

    function is_action_link(link) {
        if (!link.href || link.origin !== window.location.origin) return false;
        var url = new URL(link.href);
        for (var i = 0; i < actions.length; i++) {
            if (url.searchParams.has(actions[i])) return true;
        }
        return false;
    }

    document.addEventListener("click", function (event) {
        var link = event.target.closest ? event.target.closest("a") : null;
        // A question answered "no" has already stopped the click.
        if (!link || event.defaultPrevented || !is_action_link(link)) return;
        event.preventDefault();
        post_link(link);
    });

    function ask(name, fallback) {
        var text = document.body.getAttribute(name) || fallback;
        return window.confirm(text);
    }

    window.confirm_delete = function () {
        return ask("data-confirm-delete", "Delete?");
    };
    window.confirm_copy = function () {
        return ask("data-confirm-copy", "Copy?");
    };

    // A dial plan entry asks for a client matter code or for a PIN, not both.
    window.click_cmc = function (row) {
        var cmc = document.getElementById("dpe" + row), pin = document.getElementById("dpf" + row);
        if (cmc && pin && cmc.checked) pin.checked = false;
    };
    window.click_pin = function (row) {
        var cmc = document.getElementById("dpe" + row), pin = document.getElementById("dpf" + row);
        if (cmc && pin && pin.checked) cmc.checked = false;
    };

    // A key number is 1 to 138 or "dnd"; an empty one deletes the key.
    window.validate_name = function (field) {
        var value = field.value.trim();
        field.value = value;
        var good = value === "" || value === "dnd" || (/^[0-9]+$/.test(value) && +value >= 1 && +value <= 138);
        field.setCustomValidity(good ? "" : (document.body.getAttribute("data-bad-key") || "1-138 or dnd"));
        field.reportValidity();
    };

    // The two password fields must agree, or the form does not go.
    document.addEventListener("DOMContentLoaded", function () {
        var first = document.getElementById("pass1"), second = document.getElementById("pass2");
        if (!first || !second) return;
        function check() {
            var text = document.body.getAttribute("data-pass-mismatch") || "The passwords differ";
            second.setCustomValidity(first.value === second.value ? "" : text);
        }
        first.addEventListener("input", check);
        second.addEventListener("input", check);
    });
})();
