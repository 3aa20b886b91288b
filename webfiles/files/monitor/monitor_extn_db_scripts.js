// The monitor's record of the accounts it shows: the own account ("me")
// and the watched extensions, each as the feed's last <extension> (or
// <me>) element, read into a plain object.
Monitor.extensions = (function () {
    var x = Monitor.xml;
    var records = {};  // account name -> record
    var own = null;

    function forwarding(node) {
        var parts = [];
        var forward = x.child(node, "forward");
        for (var c = forward ? forward.firstElementChild : null; c; c = c.nextElementSibling)
            parts.push(Monitor.word("fw_" + c.tagName) + " " + c.textContent);
        return parts.join(", ");
    }

    function record(node) {
        return {
            account: x.text(node, "account"),
            name: (Monitor.unescaped(x.text(node, "firstName")) + " " +
                   Monitor.unescaped(x.text(node, "lastName"))).trim(),
            dnd: x.text(node, "doNotDisturb") === "true",
            voicemail: x.text(node, "voicemail"),
            registered: x.text(node, "registered") === "true",
            forward: forwarding(node),
            queues: x.children(x.child(node, "acd"), "queue").map(function (q) { return q.textContent; })
        };
    }

    return {
        // A full answer: everything anew.
        reset: function (me, list) {
            records = {};
            own = me ? record(me) : null;
            list.forEach(function (node) {
                var r = record(node);
                records[r.account] = r;
            });
        },
        // A changed account of a partial answer (the own one included).
        take: function (node) {
            var r = record(node);
            if (own && r.account === own.account) own = r;
            else records[r.account] = r;
        },
        me: function () { return own; },
        get: function (name) { return records[name] || (own && own.account === name ? own : null); },
        names: function () { return Object.keys(records).sort(); }
    };
})();
