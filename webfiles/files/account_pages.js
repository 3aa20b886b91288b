// The account pages' small behaviour: a question before a button that
// deletes, and the import box sent under the name the chosen mode reads.
(function () {
    "use strict";
    document.addEventListener("click", function (event) {
        var button = event.target.closest ? event.target.closest("[data-confirm]") : null;
        if (button && !window.confirm(button.getAttribute("data-confirm"))) event.preventDefault();
        // The account list's "Run" asks first when the chosen operation
        // removes data (its option carries the question).
        var run = event.target.closest ? event.target.closest("#run_action") : null;
        var menu = document.getElementById("acc_action");
        if (run && menu && menu.selectedIndex >= 0) {
            var question = menu.options[menu.selectedIndex].getAttribute("data-confirm");
            if (question && !window.confirm(question)) event.preventDefault();
        }
    });
    // The editor's names come as a script string ("\x" escapes).
    var names = document.getElementById("extension_names");
    if (names) {
        var text = names.getAttribute("data-names").replace(/\\x([0-9a-fA-F]{2})/g, function (all, hex) {
            return String.fromCharCode(parseInt(hex, 16));
        });
        names.textContent = text;
        var field = document.getElementById("names");
        if (field && !field.value) field.value = text;
    }
    // The account search asks the server for the domain's accounts that
    // begin with the typed text and lists them; every value is set as text.
    var search = document.getElementById("account_search");
    if (search) {
        var typed = document.getElementById("account_search_text");
        var results = document.getElementById("account_search_results");
        var status = document.getElementById("account_search_status");
        var asked = 0;
        var find = function () {
            var text = typed.value.trim();
            var mine = ++asked;
            results.textContent = "";
            status.textContent = "";
            if (!text) return;
            fetch("ajax.htm?action=search_suggest&accounts=" + encodeURIComponent(text), {credentials: "same-origin"})
                .then(function (answer) { return answer.text(); })
                .then(function (body) {
                    if (mine !== asked) return;
                    var xml = new DOMParser().parseFromString(body, "text/xml");
                    var items = xml.getElementsByTagName("L");
                    for (var i = 0; i < items.length; i++) {
                        var row = document.createElement("tr");
                        ["N", "F", "D", "T"].forEach(function (tag) {
                            var cell = document.createElement("td");
                            var value = items[i].getElementsByTagName(tag)[0];
                            cell.textContent = value ? value.textContent : "";
                            row.appendChild(cell);
                        });
                        results.appendChild(row);
                    }
                    if (!items.length) status.textContent = search.getAttribute("data-none");
                })
                .catch(function () {
                    if (mine === asked) status.textContent = search.getAttribute("data-failed");
                });
        };
        search.addEventListener("submit", function (event) {
            event.preventDefault();
            find();
        });
        typed.addEventListener("input", find);
    }
    // An account opened by its name: the server tells the account's kind
    // and number (get_user_type, get_user_id), and the settings page of
    // that kind opens for it.
    var editors = {
        extensions: "dom_ext.htm", attendants: "dom_att.htm", callingcards: "dom_callcard.htm",
        hunts: "dom_hunt.htm", hoots: "dom_ptt.htm", srvflags: "dom_srvflag.htm", ivrnodes: "dom_ivrnode.htm",
        acds: "dom_acd.htm", conferences: "dom_conf.htm", orbits: "dom_orbit.htm", colines: "dom_colines.htm"
    };
    var opener = document.getElementById("account_open");
    if (opener) {
        var error = document.getElementById("account_open_error");
        var ask = function (question, name) {
            return fetch(question + encodeURIComponent(name), {credentials: "same-origin"})
                .then(function (answer) { return answer.text(); })
                .then(function (text) { return text.trim(); });
        };
        var open = function (name) {
            error.textContent = "";
            Promise.all([ask("ajax.htm?action=get_user_type&user=", name),
                ask("ajax.htm?action=get_user_id&user=", name)]).then(function (found) {
                var page = editors[found[0]];
                if (!page || !/^[0-9]+$/.test(found[1])) {
                    error.textContent = opener.getAttribute("data-unknown") + " " + name;
                    return;
                }
                window.location.href = page + "?id=" + found[1];
            }).catch(function () {
                error.textContent = opener.getAttribute("data-failed");
            });
        };
        opener.addEventListener("submit", function (event) {
            event.preventDefault();
            var name = document.getElementById("account_open_name").value.trim();
            if (name) open(name);
        });
    }
    var form = document.getElementById("import_form");
    if (form) {
        form.addEventListener("submit", function () {
            document.getElementById("csv1").value = document.getElementById("csv").value;
        });
    }
})();
