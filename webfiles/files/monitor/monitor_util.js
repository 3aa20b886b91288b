// Small helpers of the monitor page: how long a call has lasted, and the
// words of the states.
Monitor.util = {
    // "m:ss" (or "h:mm:ss") since a start given in seconds since 1970,
    // possibly with a fraction; empty when there is no start.
    duration: function (start, now) {
        var began = parseFloat(start);
        if (!(began > 0)) return "";
        var seconds = Math.max(0, Math.floor((now || Date.now()) / 1000 - began));
        var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
        var two = function (n) { return (n < 10 ? "0" : "") + n; };
        return h ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
    },

    // The state of a leg as the page shows it.
    leg_state: function (state) {
        if (state === "connected") return "busy";
        if (state === "alerting") return "ringing";
        return "calling";
    },

    // A number a person typed, as the server dials it: blanks, dashes,
    // dots, slashes and brackets of the number go; what is left must be
    // digits, letters or * # +, optionally with "@" and a domain.
    number: function (text) {
        var parts = String(text || "").trim().replace(/^sips?:/i, "").split("@");
        if (parts.length > 2) return "";
        var user = parts[0].replace(/[\s\-.\/()]/g, "");
        if (!/^[0-9A-Za-z*#+_]+$/.test(user)) return "";
        if (parts.length === 1) return user;
        return /^[0-9A-Za-z.\-]+$/.test(parts[1]) ? user + "@" + parts[1] : "";
    }
};
