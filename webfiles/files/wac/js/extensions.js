// The watched extensions as tiles: number, name (shortened to fit), the
// state as a colour, a word and the attribute data-state, and marks for
// do-not-disturb, voicemail, registration and forwarding. A ringing tile
// pulses; a click opens its menu (call it, pick up its ringing call); a
// tile can be dragged onto the dial box.
WAC.extensions = {
    tile: function (name) {
        var ex = WAC.data.extension(name), state = WAC.data.state_of(name), word = WAC.utils.word;
        var marks = [];
        if (ex.dnd) marks.push(word("dnd"));
        if (ex.voicemail && ex.voicemail !== "0/0") marks.push(word("voicemail") + " " + ex.voicemail);
        if (!ex.registered) marks.push(word("unregistered"));
        if (ex.forward) marks.push(word("forward") + ": " + ex.forward);
        var $tile = $("<div>").addClass("cTile cState_" + state).attr({id: "ex_" + name, "data-state": state,
                                                                      "data-account": name, tabindex: "0"});
        $("<span>").addClass("cTileNumber").text(name).appendTo($tile);
        $("<span>").addClass("cTileName").text(ex.name).appendTo($tile).threedots(22);
        $("<span>").addClass("cTileState").text(word(state)).appendTo($tile);
        $("<span>").addClass("cTileMarks").text(marks.join(" · ")).appendTo($tile);
        $tile.contextMenu(function () {
            var items = [{label: word("call") + " " + name, run: function () { WAC.csta.make_call(name); }}];
            if (WAC.data.state_of(name) === "ringing")
                items.push({label: word("pickup"), run: function () { WAC.csta.pickup(name); }});
            return items;
        });
        $tile.draggable(function () { return name; });
        return $tile;
    },

    show: function () {
        var $box = $("#wac_extensions").empty();
        WAC.data.names().forEach(function (name) {
            var $tile = WAC.extensions.tile(name).appendTo($box);
            // The pulse runs only while the tile is in the page.
            if ($tile.attr("data-state") === "ringing") $tile.pulse("#ffd089", 450);
        });
        $("#wac_no_extensions").prop("hidden", WAC.data.names().length > 0);
    }
};
