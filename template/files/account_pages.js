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
    var form = document.getElementById("import_form");
    if (form) {
        form.addEventListener("submit", function () {
            document.getElementById("csv1").value = document.getElementById("csv").value;
        });
    }
})();
