// The account pages' small behaviour: a question before a button that
// deletes, and the import box sent under the name the chosen mode reads.
(function () {
    "use strict";
    document.addEventListener("click", function (event) {
        var button = event.target.closest ? event.target.closest("[data-confirm]") : null;
        if (button && !window.confirm(button.getAttribute("data-confirm"))) event.preventDefault();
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
    var form = document.getElementById("import_form");
    if (form) {
        form.addEventListener("submit", function () {
            document.getElementById("csv1").value = document.getElementById("csv").value;
        });
    }
})();
