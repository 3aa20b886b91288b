// What the web client knows: the own account, the watched extensions and
// the legs of their calls (a "terminated" leg is gone), kept up to date
// from the feed's answers; and each account's state from its legs.
WAC.data = (function () {
    var me = null, extensions = {}, legs = {};
    var lists = {rooms: [], queues: [], orbits: []};

    function take_leg(l) {
        var key = l.id + " " + l.owner;
        if (l.state === "terminated") delete legs[key];
        else legs[key] = l;
    }

    function all_legs() {
        return Object.keys(legs).sort().map(function (k) { return legs[k]; });
    }

    return {
        take: function (answer) {
            if (answer.full) {
                me = answer.me;
                extensions = {};
                legs = {};
                lists = {rooms: answer.rooms, queues: answer.queues, orbits: answer.orbits};
            }
            answer.extensions.forEach(function (e) {
                if (me && e.account === me.account) me = e;
                else extensions[e.account] = e;
            });
            answer.legs.forEach(take_leg);
        },
        me: function () { return me; },
        extension: function (name) { return extensions[name] || null; },
        names: function () { return Object.keys(extensions).sort(); },
        legs: all_legs,
        list: function (name) { return lists[name]; },
        // busy beats ringing beats calling beats idle.
        state_of: function (name) {
            var rank = {idle: 0, calling: 1, ringing: 2, busy: 3};
            var state = "idle";
            all_legs().forEach(function (l) {
                if (l.owner !== name) return;
                var s = l.state === "connected" ? "busy" : l.state === "alerting" ? "ringing" : "calling";
                if (rank[s] > rank[state]) state = s;
            });
            return state;
        }
    };
})();
