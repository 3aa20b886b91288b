// The menu of an extension's cell: call it from the own phone, and pick
// up its call while it rings. One menu is open at a time; Escape or a
// click elsewhere closes it.
Monitor.menu = (function () {
    var open_menu = null;

    function close() {
        if (open_menu) open_menu.parentNode.removeChild(open_menu);
        open_menu = null;
    }

    function item(key, action) {
        var li = Monitor.element("li");
        li.appendChild(Monitor.button(key, "cMonMenuItem", function () {
            close();
            action();
        }));
        return li;
    }

    document.addEventListener("click", close);
    document.addEventListener("keydown", function (event) { if (event.key === "Escape") close(); });

    return {
        open: function (cell, name) {
            close();
            var menu = Monitor.element("ul", "cMonMenu");
            menu.id = "menu_" + name;
            menu.appendChild(item("call", function () { Monitor.csta.make_call(name); }));
            if (Monitor.data.state_of(name) === "ringing")
                menu.appendChild(item("pickup", function () { Monitor.csta.pickup(name); }));
            menu.addEventListener("click", function (event) { event.stopPropagation(); });
            cell.appendChild(menu);
            open_menu = menu;
            window.setTimeout(function () { if (open_menu === menu) menu.querySelector("button").focus(); }, 0);
        },
        close: close
    };
})();
