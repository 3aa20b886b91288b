// $(...).jScrollPane({height}): the element becomes a box of that height
// (in pixels; 240 unless told) whose content scrolls inside it, with the
// thin scroll bar of jscrollpane.css; a box already made is left as it is.
(function ($) {
    "use strict";

    $.fn.jScrollPane = function (options) {
        var height = (options && options.height) || 240;
        return this.each(function () {
            $(this).addClass("cScrollPane").css("max-height", height + "px").attr("tabindex", "0");
        });
    };
})(jQuery);
