// The console's conference rooms (pacconf): each watched room with the
// parties of its calls, refreshed every few seconds.
(function () {
    "use strict";

    function show(xml) {
        var box = document.getElementById("rooms");
        var rooms = pac.children(xml && xml.documentElement, "Conf");
        var out = document.createDocumentFragment();
        for (var i = 0; i < rooms.length; i++) {
            var section = document.createElement("section");
            section.id = "room_" + pac.text(rooms[i], "N");
            var heading = document.createElement("h2");
            heading.textContent = pac.text(rooms[i], "N") + " " + pac.text(rooms[i], "D");
            section.appendChild(heading);
            var list = document.createElement("ul");
            list.className = "cParticipants";
            var parties = pac.children(pac.child(rooms[i], "List"), "P");
            for (var j = 0; j < parties.length; j++) {
                var item = document.createElement("li");
                item.textContent = parties[j].textContent;
                list.appendChild(item);
            }
            section.appendChild(list);
            out.appendChild(section);
        }
        box.textContent = "";
        box.appendChild(out);
        document.getElementById("no_rooms").hidden = rooms.length > 0;
    }

    function refresh() {
        pac.ask("pacconf", {}, false, function (xml) {
            show(xml);
            window.setTimeout(refresh, 5000);
        }, function () {
            window.setTimeout(refresh, 15000);
        });
    }

    document.addEventListener("DOMContentLoaded", refresh);
})();
