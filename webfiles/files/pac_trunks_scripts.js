// The trunk board: the rows are fetched again every 15 seconds, so a trunk
// that registers or fails shows without reloading the page. The new rows
// come from the server's own page, parsed without running any script.
(function () {
    "use strict";

    var period = 15000;

    function refresh() {
        var request = new XMLHttpRequest();
        request.open("GET", "pac_trunks.htm", true);
        request.onreadystatechange = function () {
            if (request.readyState !== 4) return;
            var status = document.getElementById("trunk_status");
            if (request.status === 200) {
                var doc = new DOMParser().parseFromString(request.responseText, "text/html");
                var rows = doc.getElementById("trunk_rows");
                var body = document.getElementById("trunk_rows");
                if (rows && body) {
                    body.textContent = "";
                    while (rows.firstChild) body.appendChild(document.adoptNode(rows.firstChild));
                    status.textContent = status.getAttribute("data-refreshed") + " " +
                        new Date().toLocaleTimeString();
                }
            }
            window.setTimeout(refresh, period);
        };
        request.send(null);
    }

    document.addEventListener("DOMContentLoaded", function () {
        window.setTimeout(refresh, period);
    });
})();
