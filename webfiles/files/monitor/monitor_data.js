// The calls the monitor knows of, from the feed's <Leg> elements (a leg in
// the state "terminated" is gone), with the conference rooms, queues and
// park orbits of the last full answer; and what follows from them: the
// state of each account.
Monitor.data = (function () {
    var x = Monitor.xml;
    var legs = {};  // Call-ID and owner -> leg
    var rooms = [], queues = [], orbits = [];
    var listeners = [];

    function leg(node) {
        return {
            id: x.text(node, "id"),
            type: x.text(node, "type"),
            agent: x.text(node, "agent"),
            owner: x.text(node, "owner"),
            from: x.text(node, "from"),
            to: x.text(node, "to"),
            state: x.text(node, "state"),
            start: x.text(node, "start"),
            trunk: x.text(node, "trunk")
        };
    }

    function take_leg(node) {
        var l = leg(node);
        var key = l.id + " " + l.owner;
        if (l.state === "terminated") delete legs[key];
        else legs[key] = l;
    }

    function take_lists(root) {
        rooms = x.children(x.child(root, "conferences"), "conference").map(function (c) {
            return {
                account: x.text(c, "account"),
                name: x.text(c, "displayName"),
                parties: x.children(x.child(c, "list"), "participant").map(function (p) { return p.textContent; })
            };
        });
        queues = x.children(x.child(root, "queues"), "queue").map(function (q) {
            return {
                account: x.text(q, "account"),
                agents: x.children(x.child(q, "agents"), "agent").map(function (a) {
                    return {account: x.text(a, "account"), status: x.text(a, "status")};
                }),
                waiting: x.children(x.child(q, "waitingCalls"), "call").map(function (c) { return c.textContent; })
            };
        });
        orbits = x.children(x.child(root, "parkOrbits"), "orbit").map(function (o) {
            return {account: x.text(o, "account"), status: x.text(o, "status"), call: x.text(o, "call")};
        });
    }

    function sorted_legs() {
        return Object.keys(legs).sort().map(function (k) { return legs[k]; });
    }

    return {
        // Takes one answer of the feed; false when it is not one.
        take: function (xml) {
            var root = xml && xml.documentElement;
            if (!root || root.tagName !== "resultSet") return false;
            if (x.text(root, "responseType") === "full") {
                legs = {};
                Monitor.extensions.reset(x.child(root, "me"), x.children(x.child(root, "extensions"), "extension"));
                x.children(x.child(root, "Calls"), "Leg").forEach(take_leg);
                take_lists(root);
            } else {
                x.children(x.child(root, "Calls"), "Leg").forEach(take_leg);
                x.children(x.child(root, "Extensions"), "extension").forEach(Monitor.extensions.take);
            }
            listeners.forEach(function (f) { f(); });
            return true;
        },
        changed: function (listener) { listeners.push(listener); },
        legs: sorted_legs,
        legs_of: function (name) {
            return sorted_legs().filter(function (l) { return l.owner === name; });
        },
        // An account's state from the legs it owns: busy beats ringing
        // beats calling beats idle.
        state_of: function (name) {
            var rank = {idle: 0, calling: 1, ringing: 2, busy: 3};
            var state = "idle";
            sorted_legs().forEach(function (l) {
                if (l.owner !== name) return;
                var s = Monitor.util.leg_state(l.state);
                if (rank[s] > rank[state]) state = s;
            });
            return state;
        },
        rooms: function () { return rooms; },
        queues: function () { return queues; },
        orbits: function () { return orbits; }
    };
})();
