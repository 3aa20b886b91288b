// The attendant console's extension table: the console's own account and
// the extensions it watches, with their call state, do-not-disturb,
// voicemail, forwarding and queues. It asks once for the whole picture
// (pacusers) and then follows the changes through the long poll paccalls,
// whose every answer is the whole picture again.
(function () {
    "use strict";

    // What the calls of an account make of it: busy while one is
    // connected, ringing while one rings, calling while it dials.
    function call_state(account) {
        var calls = pac.children(pac.child(account, "Calls"), "Call");
        var state = "idle";
        for (var i = 0; i < calls.length; i++) {
            var s = pac.text(calls[i], "State");
            if (s === "connected") return "busy";
            if (s === "alerting") state = "ringing";
            else if (state === "idle") state = "calling";
        }
        return state;
    }

    function forwarding(account) {
        var forward = pac.child(account, "forward");
        var parts = [];
        var kinds = [["all", "all"], ["redirect", "redirect"], ["busy", "busy_fwd"], ["unanswered", "unanswered"],
                     ["unregistered", "unregistered"]];
        for (var i = 0; i < kinds.length; i++) {
            var value = pac.text(forward, kinds[i][0]);
            if (value !== "") parts.push(pac.word(kinds[i][1]) + " " + value);
        }
        return parts.join(", ");
    }

    function queues(account) {
        var list = pac.children(pac.child(account, "AS"), "ACD");
        var parts = [];
        for (var i = 0; i < list.length; i++) parts.push(pac.text(list[i], "Q") + " (" + pac.text(list[i], "S") + ")");
        return parts.join(", ");
    }

    function show_me(me) {
        var box = document.getElementById("me");
        if (!me) return;
        var state = call_state(me);
        var dnd = pac.text(me, "DND") === "true";
        box.setAttribute("data-state", state);
        box.setAttribute("data-dnd", dnd ? "true" : "false");
        document.getElementById("me_account").textContent = pac.text(me, "Account");
        document.getElementById("me_name").textContent =
            pac.unescaped(pac.text(me, "F")) + " " + pac.unescaped(pac.text(me, "D"));
        document.getElementById("me_state").textContent = pac.word(state);
        document.getElementById("me_vm").textContent = pac.text(me, "VM");
        document.getElementById("me_credit").textContent = pac.text(me, "Credit");
        document.getElementById("me_dnd").textContent = pac.word(dnd ? "on" : "off");
        document.getElementById("me_forward").textContent = forwarding(me);
        var button = document.getElementById("dnd_button");
        button.disabled = false;
        button.setAttribute("aria-pressed", dnd ? "true" : "false");
    }

    function show_extensions(list) {
        var body = document.getElementById("extension_rows");
        var rows = document.createDocumentFragment();
        for (var i = 0; i < list.length; i++) {
            var ex = list[i];
            var name = pac.text(ex, "Account");
            var state = call_state(ex);
            var dnd = pac.text(ex, "DND") === "true";
            var row = document.createElement("tr");
            row.id = "ex_" + name;
            row.className = "cPacRow cPac_" + state + (dnd ? " cPac_dnd" : "");
            row.setAttribute("data-state", state);
            row.setAttribute("data-registered", pac.text(ex, "R"));
            pac.cell(row, "cName", name);
            pac.cell(row, "cDisplay", (pac.unescaped(pac.text(ex, "F")) + " " + pac.unescaped(pac.text(ex, "D"))).trim());
            pac.cell(row, "cState", pac.word(state));
            pac.cell(row, "cDnd", dnd ? pac.word("on") : "");
            pac.cell(row, "cVm", pac.text(ex, "VM"));
            pac.cell(row, "cForward", forwarding(ex));
            pac.cell(row, "cQueues", queues(ex));
            rows.appendChild(row);
        }
        body.textContent = "";
        body.appendChild(rows);
    }

    function show(xml) {
        if (!xml || !xml.documentElement || xml.documentElement.tagName !== "ResultSet") return false;
        var root = xml.documentElement;
        show_me(pac.child(root, "Me"));
        show_extensions(pac.children(root, "Ex"));
        document.getElementById("feed_status").textContent = "";
        return true;
    }

    function lost(status) {
        document.getElementById("feed_status").textContent = pac.word(status === 503 ? "offline" : "lost");
    }

    // Each answer is followed at once by the next poll; after a failure
    // the console tries again a little later.
    function poll() {
        pac.ask("paccalls", {}, false, function (xml, text) {
            if (text === "") return lost(0);
            show(xml);
            poll();
        }, function (status) {
            lost(status);
            if (status !== 403) window.setTimeout(poll, 5000);
        });
    }

    function toggle_dnd() {
        var button = document.getElementById("dnd_button");
        button.disabled = true;
        pac.ask("pacdnd", {}, true, function () {
            pac.ask("pacusers", {}, false, function (xml) {
                show(xml);
            });
        }, function (status) {
            button.disabled = false;
            lost(status);
        });
    }

    document.addEventListener("DOMContentLoaded", function () {
        document.getElementById("dnd_button").addEventListener("click", toggle_dnd);
        pac.ask("pacusers", {}, false, function (xml) {
            show(xml);
            poll();
        }, lost);
    });
})();
