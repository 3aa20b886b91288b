// Drops on the dial box: a tile (or any text with a number) dropped there
// is called from the own phone at once.
WAC.dragdrop = {
    bind: function () {
        $("#wac_dial").droppable(function (text) {
            $("#dial_number").val(text);
            WAC.csta.make_call(text);
        });
    }
};
