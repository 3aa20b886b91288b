// The web console: asks waccalls with the token "start" for the whole
// picture (the console's account, the calls of the extensions it
// watches, their states, queues and park orbits), then keeps asking
// waccalls, which answers only what changed since the last answer: legs
// (a "terminated" one is gone) and extension states.
(function () {
    "use strict";

    var extensions = {};  // name -> its <extension> element
    var legs = {};        // Call-ID and owner -> its <Leg> element
    var me = null;

    function leg_key(leg) {
        return pac.text(leg, "id") + " " + pac.text(leg, "owner");
    }

    function take_leg(leg) {
        if (pac.text(leg, "state") === "terminated") delete legs[leg_key(leg)];
        else legs[leg_key(leg)] = leg;
    }

    // The account's state from the legs it owns.
    function state_of(name) {
        var state = "idle";
        for (var key in legs) {
            if (!Object.prototype.hasOwnProperty.call(legs, key)) continue;
            var leg = legs[key];
            if (pac.text(leg, "owner") !== name) continue;
            var s = pac.text(leg, "state");
            if (s === "connected") return "busy";
            if (s === "alerting") state = "ringing";
            else if (state === "idle") state = "calling";
        }
        return state;
    }

    function forwarding(node) {
        var forward = pac.child(node, "forward");
        var parts = [];
        for (var c = forward ? forward.firstElementChild : null; c; c = c.nextElementSibling)
            parts.push(c.tagName + " " + c.textContent);
        return parts.join(", ");
    }

    function names(node) {
        return (pac.unescaped(pac.text(node, "firstName")) + " " + pac.unescaped(pac.text(node, "lastName"))).trim();
    }

    function show() {
        if (me) {
            var own = pac.text(me, "account");
            var state = state_of(own);
            document.getElementById("me").setAttribute("data-state", state);
            document.getElementById("me_account").textContent = own;
            document.getElementById("me_name").textContent = names(me);
            document.getElementById("me_state").textContent = pac.word(state);
            document.getElementById("me_dnd").textContent = pac.text(me, "doNotDisturb") === "true" ? pac.word("on") : "";
            document.getElementById("me_vm").textContent = pac.text(me, "voicemail");
        }
        var body = document.getElementById("extension_rows");
        var rows = document.createDocumentFragment();
        Object.keys(extensions).sort().forEach(function (name) {
            var ex = extensions[name];
            var state = state_of(name);
            var row = document.createElement("tr");
            row.id = "ex_" + name;
            row.className = "cMon_" + state;
            row.setAttribute("data-state", state);
            pac.cell(row, "cName", name);
            pac.cell(row, "cDisplay", names(ex));
            pac.cell(row, "cState", pac.word(state));
            pac.cell(row, "cDnd", pac.text(ex, "doNotDisturb") === "true" ? pac.word("on") : "");
            pac.cell(row, "cVm", pac.text(ex, "voicemail"));
            pac.cell(row, "cRegistered", pac.text(ex, "registered") === "true" ? pac.word("yes") : "");
            pac.cell(row, "cForward", forwarding(ex));
            rows.appendChild(row);
        });
        body.textContent = "";
        body.appendChild(rows);
        var calls = document.getElementById("call_rows");
        var lines = document.createDocumentFragment();
        Object.keys(legs).sort().forEach(function (key) {
            var leg = legs[key];
            var row = document.createElement("tr");
            pac.cell(row, "cFrom", pac.text(leg, "from"));
            pac.cell(row, "cTo", pac.text(leg, "to"));
            pac.cell(row, "cState", pac.text(leg, "state"));
            pac.cell(row, "cOwner", pac.text(leg, "owner"));
            lines.appendChild(row);
        });
        calls.textContent = "";
        calls.appendChild(lines);
    }

    function show_queues(root) {
        var box = document.getElementById("queues");
        box.textContent = "";
        pac.children(pac.child(root, "queues"), "queue").forEach(function (queue) {
            var p = document.createElement("p");
            var agents = pac.children(pac.child(queue, "agents"), "agent").map(function (a) {
                return pac.text(a, "account") + " (" + pac.text(a, "status") + ")";
            });
            var waiting = pac.children(pac.child(queue, "waitingCalls"), "call").map(function (c) {
                return c.textContent;
            });
            p.textContent = pac.text(queue, "account") + ": " + agents.join(", ") +
                (waiting.length ? " · " + waiting.join(", ") : "");
            box.appendChild(p);
        });
        var orbits = document.getElementById("orbits");
        orbits.textContent = "";
        pac.children(pac.child(root, "parkOrbits"), "orbit").forEach(function (orbit) {
            var li = document.createElement("li");
            li.textContent = pac.text(orbit, "account") + ": " + pac.word(pac.text(orbit, "status"));
            orbits.appendChild(li);
        });
    }

    function take(xml) {
        var root = xml && xml.documentElement;
        if (!root || root.tagName !== "resultSet") return false;
        if (pac.text(root, "responseType") === "full") {
            extensions = {};
            legs = {};
            me = pac.child(root, "me");
            pac.children(pac.child(root, "extensions"), "extension").forEach(function (ex) {
                extensions[pac.text(ex, "account")] = ex;
            });
            pac.children(pac.child(root, "Calls"), "Leg").forEach(take_leg);
            show_queues(root);
        } else {
            pac.children(pac.child(root, "Calls"), "Leg").forEach(take_leg);
            pac.children(pac.child(root, "Extensions"), "extension").forEach(function (ex) {
                var name = pac.text(ex, "account");
                if (me && name === pac.text(me, "account")) me = ex;
                else extensions[name] = ex;
            });
        }
        show();
        document.getElementById("feed_status").textContent = "";
        return true;
    }

    function lost(status) {
        document.getElementById("feed_status").textContent = pac.word(status === 503 ? "offline" : "lost");
    }

    function poll() {
        pac.ask("waccalls", {token: "next"}, false, function (xml, text) {
            if (text === "") return lost(0);
            take(xml);
            poll();
        }, function (status) {
            lost(status);
            if (status !== 403) window.setTimeout(start, 5000);
        });
    }

    function start() {
        pac.ask("waccalls", {token: "start"}, false, function (xml, text) {
            if (text === "") return lost(0);
            take(xml);
            poll();
        }, function (status) {
            lost(status);
            if (status !== 403) window.setTimeout(start, 15000);
        });
    }

    document.addEventListener("DOMContentLoaded", start);
})();
