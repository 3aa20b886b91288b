// The web client: binds the page, then follows the web console feed: the
// token "start" brings the whole picture, every later request only what
// changed; each answer redraws the page. While the server is switched off
// for consoles (503) or unreachable it asks again later; a refused session
// (403) ends it.
$(function () {
    function redraw() {
        WAC.display.me();
        WAC.extensions.show();
        WAC.display.calls();
        WAC.display.lists();
    }

    function lost(xhr) {
        WAC.display.status(xhr && xhr.status === 503 ? "offline" : "lost");
        if (!xhr || xhr.status !== 403) window.setTimeout(start, xhr && xhr.status === 503 ? 15000 : 5000);
    }

    function answered(xml) {
        var answer = WAC.responses.read(xml);
        if (!answer) return lost(null);
        WAC.data.take(answer);
        WAC.display.status("");
        redraw();
        poll();
    }

    function poll() {
        WAC.ajax.ask("waccalls", {token: "next"}).done(answered).fail(lost);
    }

    function start() {
        WAC.ajax.ask("waccalls", {token: "start"}).done(answered).fail(lost);
    }

    WAC.framework.bind();
    WAC.dragdrop.bind();
    $("#wac_dial").on("submit", function (event) {
        event.preventDefault();
        WAC.csta.make_call($("#dial_number").val()).done(function () { $("#dial_number").val(""); });
    });
    $("#dnd_button").on("click", function () {
        WAC.ajax.change("pacdnd").fail(function () { $.alerts.show(WAC.utils.word("csta_failed"), "error"); });
    });
    window.setInterval(WAC.display.tick, 1000);
    start();
});
