// $(...).mousewheel(handler): calls handler(event, steps) for a turn of
// the wheel, steps +1 for up and -1 for down, whatever the device's
// units; the page does not scroll meanwhile.
(function ($) {
    "use strict";

    $.fn.mousewheel = function (handler) {
        return this.each(function () {
            this.addEventListener("wheel", function (event) {
                if (!event.deltaY) return;
                event.preventDefault();
                handler.call(this, event, event.deltaY < 0 ? 1 : -1);
            }, {passive: false});
        });
    };
})(jQuery);
