// Receiving instant messages: the long poll wait_for_im answers with the
// next message to the console's account (an empty one after its limit)
// and is asked again at once.
(function () {
    "use strict";

    function show(message) {
        var list = document.getElementById("im_received");
        var item = document.createElement("li");
        item.textContent = new Date().toLocaleTimeString() + "  " + message;
        list.insertBefore(item, list.firstChild);
    }

    function wait() {
        pac.ask("wait_for_im", {}, false, function (xml, text) {
            if (text === "") return;
            var im = xml && xml.documentElement ? pac.text(xml.documentElement, "IM") : "";
            if (im !== "") show(im);
            wait();
        }, function () {
            window.setTimeout(wait, 5000);
        });
    }

    document.addEventListener("DOMContentLoaded", wait);
})();
