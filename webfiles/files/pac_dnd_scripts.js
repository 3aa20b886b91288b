// The console's do-not-disturb page: reads the console account's state
// (pacusers) and switches do-not-disturb with pacdnd, then shows the state
// the server stored, never the one it hoped for.
(function () {
    "use strict";

    function forwarding(me) {
        var forward = pac.child(me, "forward");
        var kinds = [["all", "all"], ["redirect", "redirect"], ["busy", "busy_fwd"], ["unanswered", "unanswered"],
                     ["unregistered", "unregistered"]];
        var parts = [];
        for (var i = 0; i < kinds.length; i++) {
            var value = pac.text(forward, kinds[i][0]);
            if (value !== "") parts.push(pac.word(kinds[i][1]) + " " + value);
        }
        return parts.join(", ");
    }

    function show(xml) {
        if (!xml || !xml.documentElement) return;
        var me = pac.child(xml.documentElement, "Me");
        if (!me) return;
        var on = pac.text(me, "DND") === "true";
        var box = document.getElementById("dnd_box");
        var button = document.getElementById("dnd_toggle");
        box.setAttribute("data-dnd", on ? "true" : "false");
        document.getElementById("dnd_state").textContent = pac.word(on ? "on" : "off");
        document.getElementById("dnd_forward").textContent = forwarding(me);
        button.setAttribute("aria-pressed", on ? "true" : "false");
        button.disabled = false;
        document.getElementById("dnd_status").textContent = "";
    }

    function lost(status) {
        document.getElementById("dnd_status").textContent = pac.word(status === 503 ? "offline" : "lost");
        document.getElementById("dnd_toggle").disabled = false;
    }

    function refresh() {
        pac.ask("pacusers", {}, false, show, lost);
    }

    document.addEventListener("DOMContentLoaded", function () {
        document.getElementById("dnd_toggle").addEventListener("click", function () {
            this.disabled = true;
            pac.ask("pacdnd", {}, true, refresh, lost);
        });
        refresh();
    });
})();
