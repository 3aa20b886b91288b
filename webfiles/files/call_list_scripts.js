// The list of calls in progress follows the calls by itself: the server
// answers the request "call_list" as soon as a call changes (or after two
// minutes), and the rows are drawn anew from its answer. A table marked
// data-call-list="domain" shows the session's domain only, "all" every
// call. Each row's end link is posted by the shared page script and asks
// first with the table's data-confirm text.
(function () {
    "use strict";
    var failures = 0;
    function text(parent, name) {
        var element = parent.getElementsByTagName(name)[0];
        return element ? element.textContent : "";
    }
    function cell(row, content) {
        var td = document.createElement("td");
        td.textContent = content;
        row.appendChild(td);
        return td;
    }
    function markLinks(table) {
        var question = table.getAttribute("data-confirm");
        if (!question) return;
        Array.prototype.forEach.call(table.querySelectorAll("a[href*='delete_call=']"), function (link) {
            link.setAttribute("data-confirm", question);
        });
    }
    function draw(table, xml) {
        var body = table.tBodies[0], page = window.location.pathname.replace(/^.*\//, "");
        var calls = xml.getElementsByTagName("Call");
        body.innerHTML = "";
        for (var i = 0; i < calls.length; i++) {
            var row = document.createElement("tr");
            cell(row, text(calls[i], "Start"));
            cell(row, text(calls[i], "From"));
            cell(row, text(calls[i], "To"));
            var state = text(calls[i], "State"), trunk = text(calls[i], "Trunk"), codec = text(calls[i], "Codec");
            cell(row, [state, trunk, codec].filter(function (t) { return t; }).join(" / "));
            var end = document.createElement("td"), link = document.createElement("a"), icon = document.createElement("img");
            link.href = page + "?delete_call=" + encodeURIComponent(text(calls[i], "Index"));
            icon.src = "img/delete.gif";
            icon.alt = table.getAttribute("data-confirm") || "";
            link.appendChild(icon);
            end.appendChild(link);
            row.appendChild(end);
            body.appendChild(row);
        }
        markLinks(table);
        table.dispatchEvent(new CustomEvent("rows-changed", {bubbles: true, detail: calls.length}));
    }
    function follow(table, token) {
        var state = document.getElementById("call_list_state");
        var request = new XMLHttpRequest();
        var domain = table.getAttribute("data-call-list") === "domain" ? "true" : "false";
        request.open("GET", "ajax.htm?action=call_list&domain=" + domain + "&token=" + encodeURIComponent(token));
        request.onload = function () {
            var xml = request.status === 200 ? request.responseXML : null;
            if (!xml) return retry(table, token, state);
            failures = 0;
            draw(table, xml);
            if (state) state.textContent = state.getAttribute("data-live") || "";
            follow(table, text(xml, "Token"));
        };
        request.onerror = function () { retry(table, token, state); };
        request.send();
    }
    function retry(table, token, state) {
        failures++;
        if (state && failures > 2) state.textContent = state.getAttribute("data-stale") || "";
        if (failures < 10) window.setTimeout(function () { follow(table, token); }, 5000 * failures);
    }
    document.addEventListener("DOMContentLoaded", function () {
        var table = document.querySelector("table[data-call-list]");
        if (!table) return;
        markLinks(table);
        follow(table, "");
    });
})();

