// Small cookie helpers of the pages: a page remembers a choice of the
// person in front of it (the size of a list's pages, an open section)
// in a cookie of its own. The session cookie is the server's and is never
// touched here.
function get_cookie(name) {
    "use strict";
    var parts = document.cookie ? document.cookie.split("; ") : [];
    for (var i = 0; i < parts.length; i++) {
        var at = parts[i].indexOf("=");
        if (at > 0 && decodeURIComponent(parts[i].substring(0, at)) === name)
            return decodeURIComponent(parts[i].substring(at + 1));
    }
    return "";
}

function set_cookie(name, value, days) {
    "use strict";
    if (name === "session") return;
    var text = encodeURIComponent(name) + "=" + encodeURIComponent(value) + "; path=/; SameSite=Strict";
    if (days) text += "; max-age=" + Math.round(days * 86400);
    document.cookie = text;
}

function delete_cookie(name) {
    "use strict";
    if (name === "session") return;
    document.cookie = encodeURIComponent(name) + "=; path=/; max-age=0; SameSite=Strict";
}
