// Draws the rest of the web client: the own account's bar, the calls
// with their hang-up buttons, the queues, rooms and park orbits, and the
// status line of the feed.
WAC.display = {
    me: function () {
        var me = WAC.data.me(), word = WAC.utils.word;
        if (!me) return;
        var state = WAC.data.state_of(me.account);
        $("#me").attr({"data-state": state, "data-dnd": me.dnd ? "true" : "false"})
            .removeClass("cState_idle cState_calling cState_ringing cState_busy").addClass("cState_" + state);
        $("#me_account").text(me.account);
        $("#me_name").text(me.name);
        $("#me_state").text(word(state));
        $("#me_dnd").text(word(me.dnd ? "on" : "off"));
        $("#me_vm").text(me.voicemail || "0/0");
        $("#me_forward").text(me.forward ? word("forward") + ": " + me.forward : "");
    },

    calls: function () {
        var $rows = $("#call_rows").empty(), word = WAC.utils.word;
        WAC.data.legs().forEach(function (leg) {
            var state = leg.state === "connected" ? "busy" : leg.state === "alerting" ? "ringing" : "calling";
            var $row = $("<tr>").addClass("cState_" + state).attr({"data-call": leg.id, "data-owner": leg.owner});
            [leg.from, leg.to, word(state), leg.owner].forEach(function (v) { $("<td>").text(v).appendTo($row); });
            $("<td>").addClass("cDuration").attr("data-start", leg.start).text(WAC.utils.duration(leg.start))
                .appendTo($row);
            $("<td>").append($("<button type=\"button\">").addClass("cButton").text(word("hangup"))
                .on("click", function () { WAC.csta.clear_call(leg.id); })).appendTo($row);
            $rows.append($row);
        });
        $("#wac_no_calls").prop("hidden", WAC.data.legs().length > 0);
    },

    lists: function () {
        var word = WAC.utils.word;
        var $queues = $("#queues").empty();
        WAC.data.list("queues").forEach(function (q) {
            var $q = $("<div>").addClass("cGroup").attr("id", "queue_" + q.account);
            $("<strong>").text(q.account).appendTo($q);
            var $agents = $("<ul>").appendTo($q);
            q.agents.forEach(function (a) {
                $("<li>").attr("data-agent", a.account).text(a.account + " (" + a.status + ")").appendTo($agents);
            });
            $("<p>").text(word("waiting") + ": " + (q.waiting.length ? q.waiting.join(", ") : word("nobody_waits")))
                .appendTo($q);
            $queues.append($q);
        });
        var $rooms = $("#rooms").empty();
        WAC.data.list("rooms").forEach(function (r) {
            $("<p>").addClass("cGroup").attr("id", "room_" + r.account)
                .text(r.account + " " + WAC.utils.unescaped(r.name) + ": " +
                      (r.parties.length ? r.parties.join(", ") : word("empty_room"))).appendTo($rooms);
        });
        var $orbits = $("#orbits").empty();
        WAC.data.list("orbits").forEach(function (o) {
            $("<li>").addClass("cState_" + (o.status === "oncall" ? "busy" : "idle"))
                .text(o.account + ": " + word(o.status)).appendTo($orbits);
        });
    },

    status: function (key) {
        $("#feed_status").text(key ? WAC.utils.word(key) : "");
    },

    // Call durations move on between the feed's answers.
    tick: function () {
        $("#call_rows .cDuration").each(function () {
            $(this).text(WAC.utils.duration($(this).attr("data-start")));
        });
    }
};
