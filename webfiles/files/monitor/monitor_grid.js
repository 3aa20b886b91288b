// The grid of the watched extensions, in name order; drawn anew from the
// records whenever the feed brings a change (the lists are short).
Monitor.grid = {
    show: function () {
        var grid = $("extension_grid");
        var cells = document.createDocumentFragment();
        var names = Monitor.extensions.names();
        names.forEach(function (name) { cells.appendChild(Monitor.cell(name)); });
        grid.textContent = "";
        grid.appendChild(cells);
        $("no_extensions").hidden = names.length > 0;
    }
};
