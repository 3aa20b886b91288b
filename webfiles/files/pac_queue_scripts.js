// The console's queues (pacqueue): each watched agent group with its
// waiting callers and its agents' states, refreshed every few seconds.
(function () {
    "use strict";

    function show(xml) {
        var box = document.getElementById("queues");
        var groups = pac.children(xml && xml.documentElement, "Acd");
        var out = document.createDocumentFragment();
        for (var i = 0; i < groups.length; i++) {
            var name = pac.text(groups[i], "N");
            var section = document.createElement("section");
            section.id = "queue_" + name;
            var heading = document.createElement("h2");
            heading.textContent = name;
            section.appendChild(heading);
            var callers = pac.children(pac.child(groups[i], "Waiting"), "C");
            var waiting = document.createElement("p");
            waiting.className = "cWaiting";
            waiting.textContent = pac.word("waiting") + ": " + callers.map(function (c) {
                return c.textContent;
            }).join(", ");
            section.appendChild(waiting);
            var table = document.createElement("table");
            table.className = "cPacTable";
            var head = document.createElement("tr");
            pac.cell(head, "", pac.word("agent"));
            pac.cell(head, "", pac.word("state"));
            table.appendChild(head);
            var agents = pac.children(groups[i], "Agent");
            for (var j = 0; j < agents.length; j++) {
                var row = document.createElement("tr");
                row.setAttribute("data-agent", pac.text(agents[j], "A"));
                pac.cell(row, "cName", pac.text(agents[j], "A"));
                pac.cell(row, "cState", pac.text(agents[j], "S"));
                table.appendChild(row);
            }
            section.appendChild(table);
            out.appendChild(section);
        }
        box.textContent = "";
        box.appendChild(out);
        document.getElementById("no_queues").hidden = groups.length > 0;
    }

    function refresh() {
        pac.ask("pacqueue", {}, false, function (xml) {
            show(xml);
            window.setTimeout(refresh, 5000);
        }, function () {
            window.setTimeout(refresh, 15000);
        });
    }

    document.addEventListener("DOMContentLoaded", refresh);
})();
