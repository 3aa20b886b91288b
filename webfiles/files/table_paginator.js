// A long list shown a page at a time: a table with data-page-size="N"
// shows N rows of its body and, below it, the buttons to the previous
// and next page with "page x of y". Sorting the table (sorttable.js)
// starts again at the first page.
(function () {
    "use strict";
    var texts = {previous: "{lng previous}", next: "{lng next}", page: "{lng page}", of: "{lng of}"};
    function paginate(table) {
        var size = parseInt(table.getAttribute("data-page-size"), 10);
        var body = table.tBodies[0];
        if (!body || !(size > 0)) return;
        var current = 0;
        var bar = document.createElement("p");
        bar.className = "cButtons cPager";
        var previous = document.createElement("button");
        previous.type = "button";
        previous.textContent = texts.previous;
        var next = document.createElement("button");
        next.type = "button";
        next.textContent = texts.next;
        var where = document.createElement("span");
        where.setAttribute("role", "status");
        bar.appendChild(previous);
        bar.appendChild(where);
        bar.appendChild(next);
        var box = table.parentNode.classList.contains("cTableBox") ? table.parentNode : table;
        box.parentNode.insertBefore(bar, box.nextSibling);
        function show() {
            var rows = body.rows, pages = Math.max(1, Math.ceil(rows.length / size));
            if (current >= pages) current = pages - 1;
            for (var i = 0; i < rows.length; i++)
                rows[i].hidden = Math.floor(i / size) !== current;
            where.textContent = " " + texts.page + " " + (current + 1) + " " + texts.of + " " + pages + " ";
            previous.disabled = current === 0;
            next.disabled = current >= pages - 1;
            bar.hidden = pages < 2;
        }
        previous.addEventListener("click", function () { current--; show(); });
        next.addEventListener("click", function () { current++; show(); });
        table.addEventListener("table-sorted", function () { current = 0; show(); });
        table.addEventListener("rows-changed", show);
        show();
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("table[data-page-size]"), paginate);
    });
})();
