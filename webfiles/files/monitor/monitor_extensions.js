// The panel of the own account: its state, do-not-disturb (with the
// button that switches it), voicemail and registration; and the dial box
// that calls a number from the own phone.
Monitor.me = {
    show: function () {
        var me = Monitor.extensions.me();
        if (!me) return;
        var state = Monitor.data.state_of(me.account);
        var panel = $("me");
        panel.setAttribute("data-state", state);
        panel.setAttribute("data-dnd", me.dnd ? "true" : "false");
        panel.className = "cMonMe cMon_" + state;
        Element.update("me_account", me.account);
        Element.update("me_name", me.name);
        Element.update("me_state", Monitor.word(state));
        Element.update("me_dnd", Monitor.word(me.dnd ? "on" : "off"));
        Element.update("me_vm", me.voicemail || "0/0");
        Element.update("me_registered", Monitor.word(me.registered ? "yes" : "no"));
        Element.update("me_forward", me.forward ? "· " + Monitor.word("forward") + ": " + me.forward : "");
    },

    bind: function () {
        Event.observe("dnd_button", "click", function () {
            Monitor.server.change("pacdnd", {}, undefined, null, function () {
                Monitor.server.status("csta_failed");
            });
        });
        Event.observe("dial_form", "submit", function (event) {
            event.preventDefault();
            Monitor.csta.make_call($("dial_number").value, function () { $("dial_number").value = ""; });
        });
    }
};
