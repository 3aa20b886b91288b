// A small base library of our own for the monitor page, named and shaped
// after the classic one but holding only what the monitor's scripts call:
// $() by id, Object.extend, Ajax.Request, Element.update with the class
// name helpers, and Event.observe with the document's "dom:loaded".
(function () {
    "use strict";

    window.$ = function (id) {
        return typeof id === "string" ? document.getElementById(id) : id;
    };

    Object.extend = function (target, source) {
        for (var name in source)
            if (Object.prototype.hasOwnProperty.call(source, name)) target[name] = source[name];
        return target;
    };

    function query(parameters) {
        var parts = [];
        for (var name in parameters || {})
            if (Object.prototype.hasOwnProperty.call(parameters, name))
                parts.push(encodeURIComponent(name) + "=" + encodeURIComponent(parameters[name]));
        return parts.join("&");
    }

    // new Ajax.Request(url, {method, parameters, postBody, contentType,
    // requestHeaders, onSuccess(transport), onFailure(transport)}): the
    // parameters go into the query; a POST sends postBody (or the
    // parameters when there is none).
    window.Ajax = {
        Request: function (url, options) {
            var o = Object.extend({method: "get", contentType: "application/x-www-form-urlencoded"}, options || {});
            var method = o.method.toUpperCase();
            var q = query(o.parameters);
            var body = null;
            if (method === "POST") body = o.postBody !== undefined ? o.postBody : q;
            if (q && (method !== "POST" || o.postBody !== undefined)) url += (url.indexOf("?") < 0 ? "?" : "&") + q;
            var transport = new XMLHttpRequest();
            transport.open(method, url, true);
            if (method === "POST") transport.setRequestHeader("Content-Type", o.contentType);
            for (var h in o.requestHeaders || {})
                if (Object.prototype.hasOwnProperty.call(o.requestHeaders, h))
                    transport.setRequestHeader(h, o.requestHeaders[h]);
            transport.onreadystatechange = function () {
                if (transport.readyState !== 4) return;
                var ok = transport.status >= 200 && transport.status < 300;
                var handler = ok ? o.onSuccess : o.onFailure;
                if (handler) handler(transport);
            };
            transport.send(body);
            this.transport = transport;
        }
    };

    window.Element = window.Element || {};
    Object.extend(window.Element, {
        // Replaces the content by a text (never markup).
        update: function (element, text) {
            element = $(element);
            element.textContent = text === undefined || text === null ? "" : String(text);
            return element;
        },
        addClassName: function (element, name) {
            $(element).classList.add(name);
            return element;
        },
        removeClassName: function (element, name) {
            $(element).classList.remove(name);
            return element;
        }
    });

    window.Event = window.Event || {};
    window.Event.observe = function (element, name, handler) {
        if (element === document && name === "dom:loaded") {
            if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", handler);
            else window.setTimeout(handler, 0);
            return;
        }
        $(element).addEventListener(name, handler);
    };
})();
