// $(...).contextMenu(items): a click or the context menu key on the
// element opens a menu of the entries items(element) returns, each
// {label, run}; choosing one runs it. Escape or a click elsewhere closes
// the menu; only one is open at a time.
(function ($) {
    "use strict";

    var $open = null;

    function close() {
        if ($open) $open.remove();
        $open = null;
    }

    $(document).on("click", close).on("keydown", function (event) { if (event.key === "Escape") close(); });

    function open(element, items, event) {
        close();
        var entries = items(element);
        if (!entries.length) return;
        var $menu = $("<ul>").addClass("cContextMenu").attr("role", "menu");
        entries.forEach(function (entry) {
            $("<li>").append($("<button type=\"button\">").attr("role", "menuitem").text(entry.label)
                .on("click", function (e) {
                    e.stopPropagation();
                    close();
                    entry.run();
                })).appendTo($menu);
        });
        var offset = $(element).offset();
        $menu.css({left: offset.left + "px", top: offset.top + $(element).outerHeight() + "px"}).appendTo(document.body);
        $menu.on("click", function (e) { e.stopPropagation(); });
        $open = $menu;
        $menu.find("button").first().trigger("focus");
        event.preventDefault();
        event.stopPropagation();
    }

    $.fn.contextMenu = function (items) {
        return this.each(function () {
            var element = this;
            $(element).on("click contextmenu", function (event) { open(element, items, event); })
                .on("keydown", function (event) { if (event.key === "Enter") open(element, items, event); });
        });
    };

    $.contextMenu = {close: close};
})(jQuery);
