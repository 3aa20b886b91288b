// The monitor page: binds its controls, draws every panel anew whenever
// the feed brings a change, moves the call durations on every second and
// starts the feed.
Event.observe(document, "dom:loaded", function () {
    Monitor.me.bind();
    Monitor.dragdrop.bind();
    Monitor.addressbook.bind();
    Monitor.data.changed(function () {
        Monitor.me.show();
        Monitor.grid.show();
        Monitor.calls.show();
        Monitor.conf.show();
        Monitor.acd.show();
    });
    window.setInterval(Monitor.calls.tick, 1000);
    Monitor.server.start();
});
