// The table of the calls of the watched accounts, one row a leg, with
// the time since the call began and a button that hangs the call up; and
// the park orbits with the call each holds.
Monitor.calls = {
    show: function () {
        var body = $("call_rows");
        var rows = document.createDocumentFragment();
        Monitor.data.legs().forEach(function (leg) {
            var row = Monitor.element("tr", "cMon_" + Monitor.util.leg_state(leg.state));
            row.setAttribute("data-call", leg.id);
            row.setAttribute("data-owner", leg.owner);
            [["cFrom", leg.from], ["cTo", leg.to], ["cState", Monitor.word(Monitor.util.leg_state(leg.state))],
             ["cOwner", leg.owner], ["cDuration", Monitor.util.duration(leg.start)]].forEach(function (c) {
                row.appendChild(Monitor.element("td", c[0], c[1]));
            });
            var actions = Monitor.element("td", "cActions");
            actions.appendChild(Monitor.button("hangup", "cMonButton", function () {
                Monitor.csta.clear_call(leg.id);
            }));
            row.appendChild(actions);
            rows.appendChild(row);
        });
        body.textContent = "";
        body.appendChild(rows);
        $("no_calls").hidden = Monitor.data.legs().length > 0;
        Monitor.calls.show_orbits();
    },

    show_orbits: function () {
        var list = $("orbits");
        list.textContent = "";
        Monitor.data.orbits().forEach(function (orbit) {
            list.appendChild(Monitor.element("li", "cMon_" + (orbit.status === "oncall" ? "busy" : "idle"),
                                             orbit.account + ": " + Monitor.word(orbit.status)));
        });
    },

    // The durations move on between the feed's answers.
    tick: function () {
        var legs = Monitor.data.legs();
        var cells = $("call_rows").querySelectorAll(".cDuration");
        for (var i = 0; i < cells.length && i < legs.length; i++)
            cells[i].textContent = Monitor.util.duration(legs[i].start);
    }
};
