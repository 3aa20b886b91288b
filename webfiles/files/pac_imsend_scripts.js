// Sending an instant message from the console (sendim, a POST with the
// page's token) to an account of the domain.
(function () {
    "use strict";

    document.addEventListener("DOMContentLoaded", function () {
        var form = document.getElementById("im_form");
        form.addEventListener("submit", function (event) {
            event.preventDefault();
            var status = document.getElementById("im_status");
            var text = document.getElementById("im_msg");
            var args = {im_dest: document.getElementById("im_dest").value, im_msg: text.value};
            pac.ask("sendim", args, true, function () {
                status.textContent = pac.word("sent");
                text.value = "";
            }, function (code) {
                status.textContent = pac.word(code === 404 ? "unknown" : "lost");
            });
        });
    });
})();
