// The trunk editor: the trunk's password is typed twice, and the form is
// not sent while the two differ, so that a typing error does not become
// the password the trunk sends to its provider.
(function () {
    "use strict";
    var differ = "{lng differ}";
    document.addEventListener("DOMContentLoaded", function () {
        var first = document.getElementById("pass1"), second = document.getElementById("pass2");
        if (!first || !second) return;
        function compare() {
            second.setCustomValidity(first.value === second.value ? "" : differ);
        }
        first.addEventListener("input", compare);
        second.addEventListener("input", compare);
    });
})();
