// Dragging onto the own phone: an extension's cell or an address book
// entry dropped on the own account's panel is called from the own phone.
Monitor.dragdrop = {
    // Makes an element draggable as the number it stands for.
    source: function (element, number) {
        element.draggable = true;
        element.addEventListener("dragstart", function (event) {
            event.dataTransfer.setData("text/plain", number);
            event.dataTransfer.effectAllowed = "copy";
        });
    },

    bind: function () {
        var target = $("me");
        target.addEventListener("dragover", function (event) {
            event.preventDefault();
            Element.addClassName(target, "cMonDrop");
        });
        target.addEventListener("dragleave", function () { Element.removeClassName(target, "cMonDrop"); });
        target.addEventListener("drop", function (event) {
            event.preventDefault();
            Element.removeClassName(target, "cMonDrop");
            var number = event.dataTransfer.getData("text/plain");
            if (number) Monitor.csta.make_call(number);
        });
    }
};
