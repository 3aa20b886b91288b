// One watched extension as a cell of the grid: its number, its name, its
// state (as a colour, a word and the attribute data-state), and the marks
// for do-not-disturb, voicemail, registration and forwarding. A click
// opens the cell's menu; the cell can be dragged onto the own phone.
Monitor.cell = function (name) {
    var ex = Monitor.extensions.get(name);
    var state = Monitor.data.state_of(name);
    var cell = Monitor.element("div", "cMonCell cMon_" + state);
    cell.id = "ex_" + name;
    cell.setAttribute("data-state", state);
    cell.setAttribute("data-account", name);
    cell.tabIndex = 0;
    cell.appendChild(Monitor.element("span", "cMonNumber", name));
    cell.appendChild(Monitor.element("span", "cMonName", ex ? ex.name : ""));
    cell.appendChild(Monitor.element("span", "cState", Monitor.word(state)));
    var marks = [];
    if (ex && ex.dnd) marks.push(Monitor.word("dnd"));
    if (ex && ex.voicemail && ex.voicemail !== "0/0") marks.push(Monitor.word("voicemail") + " " + ex.voicemail);
    if (ex && !ex.registered) marks.push(Monitor.word("unregistered"));
    if (ex && ex.forward) marks.push(Monitor.word("forward") + ": " + ex.forward);
    cell.appendChild(Monitor.element("span", "cMonMarks", marks.join(" · ")));
    cell.title = ex && ex.name ? name + " " + ex.name : name;
    cell.addEventListener("click", function (event) {
        event.stopPropagation();  // the document's click closes menus
        Monitor.menu.open(cell, name);
    });
    cell.addEventListener("keydown", function (event) {
        if (event.key === "Enter") Monitor.menu.open(cell, name);
    });
    Monitor.dragdrop.source(cell, name);
    return cell;
};
