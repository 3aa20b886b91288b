// The queue page of an agent group keeps its figures fresh: an element
// marked data-acd-agents gets the table of the group's agents, elements
// marked data-acd-stat="RedirectWaiting" (and the other figures of the
// answer) their numbers, and an element marked data-acd-calls the calls
// waiting, shown with the state words of its data-connected, data-ringing
// and data-waiting, asked for every data-interval seconds (5 unless
// given). The group is the one the session watches (data-queue on the
// page's main element); without one nothing is asked. An element marked
// data-acd-rows gets the rows that the page carries in that attribute.
(function () {
    "use strict";
    function poll(action, apply, seconds) {
        var request = new XMLHttpRequest();
        request.open("GET", "ajax.htm?action=" + action);
        request.onload = function () {
            if (request.status === 200 && request.responseXML) apply(request.responseXML);
            window.setTimeout(function () { poll(action, apply, seconds); }, seconds * 1000);
        };
        request.onerror = function () {
            window.setTimeout(function () { poll(action, apply, seconds); }, seconds * 4000);
        };
        request.send();
    }
    function textOf(xml, name) {
        var element = xml.getElementsByTagName(name)[0];
        return element ? element.textContent : null;
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("[data-acd-rows]"), function (element) {
            element.innerHTML = element.getAttribute("data-acd-rows");
        });
        var main = document.querySelector("[data-queue]");
        var queue = main ? parseInt(main.getAttribute("data-queue"), 10) : 0;
        if (!queue) return;
        var agents = document.querySelector("[data-acd-agents]");
        var stats = document.querySelectorAll("[data-acd-stat]");
        var calls = document.querySelector("[data-acd-calls]");
        var holder = agents || calls || stats[0];
        if (!holder) return;
        var seconds = parseInt(holder.getAttribute("data-interval"), 10) || 5;
        if (agents || stats.length) {
            poll("acd_agents", function (xml) {
                // The tables are the server's own markup, sent escaped.
                var table = textOf(xml, "Agents");
                if (agents && table !== null) agents.innerHTML = table;
                Array.prototype.forEach.call(stats, function (element) {
                    var value = textOf(xml, element.getAttribute("data-acd-stat"));
                    if (value !== null) element.textContent = value;
                });
            }, seconds);
        }
        if (calls) {
            var words = ["c", "connected", "r", "ringing", "w", "waiting"], query = "";
            for (var i = 0; i < words.length; i += 2)
                query += "&" + words[i] + "=" + encodeURIComponent(calls.getAttribute("data-" + words[i + 1]) || "");
            poll("acd_calls" + query, function (xml) {
                var rows = textOf(xml, "Calls");
                if (rows !== null) calls.innerHTML = rows;
            }, seconds);
        }
    });
})();
