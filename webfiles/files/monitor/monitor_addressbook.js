// The address book search: what the user types is looked up in the own
// and the domain's address book (search_suggest with "adrbook"); each
// entry found can be called, by its button or by dragging it onto the
// own phone.
Monitor.addressbook = (function () {
    var x = Monitor.xml;
    var pending = null;

    function show(xml) {
        var list = $("adr_results");
        list.textContent = "";
        var root = xml && xml.documentElement;
        x.children(root, "L").forEach(function (entry) {
            var number = x.text(entry, "N");
            var li = Monitor.element("li", "cMonEntry");
            li.appendChild(Monitor.element("span", "cMonEntryName", Monitor.unescaped(x.text(entry, "D"))));
            li.appendChild(Monitor.element("span", "cMonEntryNumber", number));
            li.appendChild(Monitor.button("call", "cMonButton", function () { Monitor.csta.make_call(number); }));
            Monitor.dragdrop.source(li, number);
            list.appendChild(li);
        });
        $("adr_none").hidden = list.childNodes.length > 0 || !$("adr_search").value;
    }

    function search() {
        var text = $("adr_search").value.trim();
        if (!text) return show(null);
        Monitor.server.ask("search_suggest", {adrbook: text}, show, function () { show(null); });
    }

    return {
        bind: function () {
            // Asks once the typing pauses.
            Event.observe("adr_search", "input", function () {
                window.clearTimeout(pending);
                pending = window.setTimeout(search, 300);
            });
            Event.observe("adr_form", "submit", function (event) {
                event.preventDefault();
                search();
            });
        }
    };
})();
