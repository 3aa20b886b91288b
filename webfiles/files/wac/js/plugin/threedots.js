// $(...).threedots(max): a text longer than max characters is cut to
// max - 1 and ends with "…"; the whole text stays in the title.
(function ($) {
    "use strict";

    $.fn.threedots = function (max) {
        return this.each(function () {
            var text = $(this).text();
            if (text.length <= max) return;
            $(this).attr("title", text).text(text.substring(0, max - 1) + "\u2026");
        });
    };
})(jQuery);
