// A list whose table carries the class "sortable" is sorted by a click on
// a column heading; a second click reverses the order. Numbers sort as
// numbers, everything else as text in the page's language. Only the rows
// of the table's body move; a row of several cells' width (a details row)
// stays with the row above it.
(function () {
    "use strict";
    function cellText(row, column) {
        var cell = row.cells[column];
        return cell ? cell.textContent.trim() : "";
    }
    function compare(a, b) {
        var x = parseFloat(a), y = parseFloat(b);
        if (/^-?\d+(\.\d+)?%?$/.test(a) && /^-?\d+(\.\d+)?%?$/.test(b)) return x - y;
        return a.localeCompare(b, document.documentElement.lang || undefined, {numeric: true, sensitivity: "base"});
    }
    function sortBy(table, heading, column) {
        var body = table.tBodies[0];
        if (!body) return;
        var ascending = heading.getAttribute("aria-sort") !== "ascending";
        var groups = [];
        Array.prototype.forEach.call(body.rows, function (row) {
            if (groups.length && row.cells.length === 1 && row.cells[0].colSpan > 1) {
                groups[groups.length - 1].push(row);
            } else {
                groups.push([row]);
            }
        });
        groups.sort(function (g, h) {
            var order = compare(cellText(g[0], column), cellText(h[0], column));
            return ascending ? order : -order;
        });
        groups.forEach(function (group) {
            group.forEach(function (row) { body.appendChild(row); });
        });
        Array.prototype.forEach.call(heading.parentNode.cells, function (other) { other.removeAttribute("aria-sort"); });
        heading.setAttribute("aria-sort", ascending ? "ascending" : "descending");
        table.dispatchEvent(new CustomEvent("table-sorted", {bubbles: true}));
    }
    function prepare(table) {
        var head = table.tHead ? table.tHead.rows[0] : null;
        if (!head) return;
        Array.prototype.forEach.call(head.cells, function (heading, column) {
            heading.classList.add("cSortable");
            heading.tabIndex = 0;
            heading.addEventListener("click", function () { sortBy(table, heading, column); });
            heading.addEventListener("keydown", function (event) {
                if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    sortBy(table, heading, column);
                }
            });
        });
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("table.sortable"), prepare);
    });
})();
