// The monitor's talk with the server: AJAX requests to "ajax.htm" (state
// changes as POSTs with the session's token), and the long poll of the
// web console feed: "waccalls" with the token "start" for the whole
// picture, then "waccalls" again and again for what changed since.
Monitor.server = (function () {
    function status(key) {
        Element.update("feed_status", key ? Monitor.word(key) : "");
    }

    // done(xml, text) on a 200 answer, failed(status) on any other.
    function ask(action, parameters, done, failed) {
        new Ajax.Request("ajax.htm", {
            parameters: Object.extend({action: action}, parameters || {}),
            onSuccess: function (t) { done(t.responseXML, t.responseText); },
            onFailure: function (t) { if (failed) failed(t.status); }
        });
    }

    // A state change: a POST that carries the token, its arguments in the
    // query (where the server reads the action); the body is the token as
    // a form, or the text given (sent as plain text, which the server
    // hands on as it is).
    function change(action, parameters, body, done, failed) {
        var text = body !== undefined;
        new Ajax.Request("ajax.htm", {
            method: "post",
            parameters: Object.extend({action: action}, parameters || {}),
            postBody: text ? body : "token=" + encodeURIComponent(Monitor.token()),
            contentType: text ? "text/plain; charset=utf-8" : "application/x-www-form-urlencoded",
            requestHeaders: {"X-Tarvelo-Token": Monitor.token()},
            onSuccess: function (t) { if (done) done(t.responseXML, t.responseText); },
            onFailure: function (t) { if (failed) failed(t.status); }
        });
    }

    // 503: the administrator switched the consoles off; 403: the session
    // is gone. Neither gets better by asking at once.
    function lost(code, again) {
        status(code === 503 ? "offline" : "lost");
        if (code !== 403) window.setTimeout(again, code === 503 ? 15000 : 5000);
    }

    function poll() {
        ask("waccalls", {token: "next"}, function (xml, text) {
            if (text === "" || !Monitor.data.take(xml)) return lost(0, start);
            status("");
            poll();
        }, function (code) { lost(code, start); });
    }

    function start() {
        ask("waccalls", {token: "start"}, function (xml, text) {
            if (text === "" || !Monitor.data.take(xml)) return lost(0, start);
            status("");
            poll();
        }, function (code) { lost(code, start); });
    }

    return {ask: ask, change: change, start: start, status: status};
})();
