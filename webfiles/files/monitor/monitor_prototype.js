// The monitor page's own base on top of prototype.js: the Monitor
// namespace, reading the feed's XML, building elements and the page's
// translated words.
var Monitor = {};

Monitor.xml = {
    // The first child element of that name; null when there is none.
    child: function (node, name) {
        if (!node) return null;
        for (var c = node.firstElementChild; c; c = c.nextElementSibling)
            if (c.tagName === name) return c;
        return null;
    },
    children: function (node, name) {
        var out = [];
        for (var c = node ? node.firstElementChild : null; c; c = c.nextElementSibling)
            if (c.tagName === name) out.push(c);
        return out;
    },
    text: function (node, name) {
        var c = Monitor.xml.child(node, name);
        return c ? c.textContent : "";
    }
};

// An element with a class and a text (never markup).
Monitor.element = function (tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
};

// A button that runs an action; the label is a translated word.
Monitor.button = function (key, className, action) {
    var b = Monitor.element("button", className, Monitor.word(key));
    b.type = "button";
    b.addEventListener("click", function (event) {
        event.stopPropagation();
        action();
    });
    return b;
};

// A translated word the page carries in a hidden element "txt_<key>".
Monitor.word = function (key) {
    var e = $("txt_" + key);
    return e ? e.textContent : key;
};

// The session's token, which every state change must carry.
Monitor.token = function () {
    return document.body.getAttribute("data-token") || "";
};

// A text the server escaped for HTML, as plain text (DOMParser runs no
// script).
Monitor.unescaped = function (html) {
    if (html.indexOf("&") < 0) return html;
    return new DOMParser().parseFromString("<p>" + html + "</p>", "text/html").body.textContent;
};
