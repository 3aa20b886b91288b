// The web client's namespace and its small helpers: the page's words and
// token, texts the server escaped for HTML, and call durations.
var WAC = {};

WAC.utils = {
    // A translated word the page carries in a hidden element "txt_<key>".
    word: function (key) {
        var $e = $("#txt_" + key);
        return $e.length ? $e.text() : key;
    },
    token: function () {
        return $("body").attr("data-token") || "";
    },
    // The login's address, "account@domain" when the user typed it so.
    login: function () {
        return $("body").attr("data-account") || "";
    },
    unescaped: function (html) {
        if (String(html).indexOf("&") < 0) return html;
        return new DOMParser().parseFromString("<p>" + html + "</p>", "text/html").body.textContent;
    },
    // "m:ss" (or "h:mm:ss") since a start in seconds since 1970.
    duration: function (start) {
        var began = parseFloat(start);
        if (!(began > 0)) return "";
        var seconds = Math.max(0, Math.floor(Date.now() / 1000 - began));
        var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
        var two = function (n) { return (n < 10 ? "0" : "") + n; };
        return h ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
    }
};
