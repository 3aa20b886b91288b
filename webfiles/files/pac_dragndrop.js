// The console's monitor: a tile for every watched extension, kept up to
// date by the long poll paccalls. A tile dragged onto "my phone" calls the
// extension, or picks its call up while it rings; the buttons of a tile and
// of the own calls do the same without dragging.
(function () {
    "use strict";

    var own = "";

    function call_state(account) {
        var calls = pac.children(pac.child(account, "Calls"), "Call");
        var state = "idle";
        for (var i = 0; i < calls.length; i++) {
            var s = pac.text(calls[i], "State");
            if (s === "connected") return "busy";
            if (s === "alerting") state = "ringing";
            else if (state === "idle") state = "calling";
        }
        return state;
    }

    function status(key) {
        document.getElementById("feed_status").textContent = key ? pac.word(key) : "";
    }

    function answered(ok, code) {
        status(ok ? "sent" : code === 503 ? "offline" : "failed");
    }

    function act(name, state) {
        if (name === "" || own === "") return;
        if (state === "ringing")
            pac_csta.pickup(own, name, answered);
        else
            pac_csta.make_call(own, name, answered);
    }

    function button(key, handler) {
        var b = document.createElement("button");
        b.type = "button";
        b.className = "cPacButton";
        b.textContent = pac.word(key);
        b.addEventListener("click", handler);
        return b;
    }

    function tile(ex) {
        var name = pac.text(ex, "Account");
        var state = call_state(ex);
        var dnd = pac.text(ex, "DND") === "true";
        var t = document.createElement("div");
        t.id = "tile_" + name;
        t.className = "cPacTile cPac_" + state + (dnd ? " cPac_dnd" : "");
        t.setAttribute("draggable", "true");
        t.setAttribute("data-account", name);
        t.setAttribute("data-state", state);
        var title = document.createElement("strong");
        title.textContent = name;
        t.appendChild(title);
        var who = document.createElement("span");
        who.className = "cDisplay";
        who.textContent = (pac.unescaped(pac.text(ex, "F")) + " " + pac.unescaped(pac.text(ex, "D"))).trim();
        t.appendChild(who);
        var what = document.createElement("span");
        what.className = "cState";
        what.textContent = pac.word(state) + (dnd ? " · " + pac.word("dnd") : "");
        t.appendChild(what);
        t.appendChild(button(state === "ringing" ? "pickup" : "call", function () { act(name, state); }));
        t.addEventListener("dragstart", function (event) {
            event.dataTransfer.setData("text/plain", name);
            event.dataTransfer.effectAllowed = "copy";
        });
        return t;
    }

    function show_me(me) {
        var box = document.getElementById("me");
        own = pac.text(me, "Account");
        var state = call_state(me);
        box.setAttribute("data-state", state);
        document.getElementById("me_account").textContent = own;
        document.getElementById("me_state").textContent = pac.word(state);
        var list = document.getElementById("me_calls");
        list.textContent = "";
        var calls = pac.children(pac.child(me, "Calls"), "Call");
        for (var i = 0; i < calls.length; i++) {
            var id = pac.text(calls[i], "Id");
            var item = document.createElement("li");
            item.textContent = pac.text(calls[i], "To") + " (" + pac.word(pac.text(calls[i], "State") === "connected"
                ? "busy" : "ringing") + ") ";
            if (id !== "")
                item.appendChild(button("hangup", (function (call_id) {
                    return function () { pac_csta.clear_call(call_id, answered); };
                })(id)));
            list.appendChild(item);
        }
    }

    function show(xml) {
        if (!xml || !xml.documentElement || xml.documentElement.tagName !== "ResultSet") return;
        var root = xml.documentElement;
        var me = pac.child(root, "Me");
        if (me) show_me(me);
        var tiles = document.getElementById("tiles");
        var list = pac.children(root, "Ex");
        var fragment = document.createDocumentFragment();
        for (var i = 0; i < list.length; i++) fragment.appendChild(tile(list[i]));
        tiles.textContent = "";
        tiles.appendChild(fragment);
    }

    function lost(code) {
        status(code === 503 ? "offline" : "lost");
    }

    function poll() {
        pac.ask("paccalls", {}, false, function (xml, text) {
            if (text === "") return lost(0);
            show(xml);
            poll();
        }, function (code) {
            lost(code);
            if (code !== 403) window.setTimeout(poll, 5000);
        });
    }

    document.addEventListener("DOMContentLoaded", function () {
        var me = document.getElementById("me");
        me.addEventListener("dragover", function (event) {
            event.preventDefault();
            me.classList.add("cPacOver");
        });
        me.addEventListener("dragleave", function () { me.classList.remove("cPacOver"); });
        me.addEventListener("drop", function (event) {
            event.preventDefault();
            me.classList.remove("cPacOver");
            var name = event.dataTransfer.getData("text/plain");
            var t = document.getElementById("tile_" + name);
            act(name, t ? t.getAttribute("data-state") : "idle");
        });
        document.getElementById("dial_form").addEventListener("submit", function (event) {
            event.preventDefault();
            var number = document.getElementById("dial_number").value.trim();
            if (number !== "") pac_csta.make_call(own, number, answered);
        });
        pac.ask("pacusers", {}, false, function (xml) {
            show(xml);
            poll();
        }, lost);
    });
})();
