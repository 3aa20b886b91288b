// The attendant console's talk with the server, shared by its pages: AJAX
// requests to "ajax.htm" (state changes as POSTs with the page's token),
// reading the XML answers, and texts that the server escaped for HTML.
var pac = (function () {
    "use strict";

    function token() {
        return document.body.getAttribute("data-token") || "";
    }

    // Calls done(xml) with the parsed answer of a 200, else failed(status).
    function ask(action, args, post, done, failed) {
        var url = "ajax.htm?action=" + encodeURIComponent(action);
        var name;
        for (name in args) {
            if (Object.prototype.hasOwnProperty.call(args, name))
                url += "&" + encodeURIComponent(name) + "=" + encodeURIComponent(args[name]);
        }
        var request = new XMLHttpRequest();
        request.open(post ? "POST" : "GET", url, true);
        if (post) {
            request.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
            request.setRequestHeader("X-Tarvelo-Token", token());
        }
        request.onreadystatechange = function () {
            if (request.readyState !== 4) return;
            if (request.status === 200) {
                done(request.responseXML, request.responseText);
            } else if (failed) {
                failed(request.status);
            }
        };
        request.send(post ? "token=" + encodeURIComponent(token()) : null);
    }

    // The first child element of that name; null when there is none.
    function child(node, name) {
        if (!node) return null;
        for (var c = node.firstElementChild; c; c = c.nextElementSibling)
            if (c.tagName === name) return c;
        return null;
    }

    function children(node, name) {
        var out = [];
        if (!node) return out;
        for (var c = node.firstElementChild; c; c = c.nextElementSibling)
            if (c.tagName === name) out.push(c);
        return out;
    }

    function text(node, name) {
        var c = child(node, name);
        return c ? c.textContent : "";
    }

    // A text the server escaped for HTML, as plain text (DOMParser runs no
    // script).
    function unescaped(html) {
        var doc = new DOMParser().parseFromString("<p>" + html + "</p>", "text/html");
        return doc.body.textContent;
    }

    // A translated word the page carries in a hidden element "txt_<key>".
    function word(key) {
        var e = document.getElementById("txt_" + key);
        return e ? e.textContent : key;
    }

    function cell(row, className, value) {
        var td = document.createElement("td");
        td.className = className;
        td.textContent = value;
        row.appendChild(td);
        return td;
    }

    return {
        ask: ask,
        child: child,
        children: children,
        text: text,
        unescaped: unescaped,
        word: word,
        cell: cell
    };
})();
