// The conference rooms the user lists, each with the parties in it.
Monitor.conf = {
    show: function () {
        var box = $("rooms");
        box.textContent = "";
        Monitor.data.rooms().forEach(function (room) {
            var section = Monitor.element("div", "cMonRoom");
            section.id = "room_" + room.account;
            section.appendChild(Monitor.element("strong", "", room.account + " " + Monitor.unescaped(room.name)));
            var parties = room.parties.length ? room.parties.join(", ") : Monitor.word("empty_room");
            section.appendChild(Monitor.element("span", "cMonParties", " " + parties));
            box.appendChild(section);
        });
        $("rooms_section").hidden = Monitor.data.rooms().length === 0;
    }
};
