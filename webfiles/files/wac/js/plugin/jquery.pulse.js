// $(...).pulse(color, ms): the background fades to the colour and back
// again and again while the element keeps the class "cPulse"; removing
// the class (or the element) ends it. The web client marks ringing
// extensions with it.
(function ($) {
    "use strict";

    $.fn.pulse = function (color, ms) {
        return this.each(function () {
            var $e = $(this);
            if ($e.hasClass("cPulse")) return;
            $e.addClass("cPulse");
            var rest = $e.css("background-color");
            (function round() {
                if (!$e.hasClass("cPulse") || !document.body.contains($e[0])) {
                    $e[0].style.backgroundColor = "";
                    return;
                }
                $e.fadeColor("backgroundColor", color, ms, function () {
                    $e.fadeColor("backgroundColor", rest, ms, round);
                });
            })();
        });
    };
})(jQuery);
