// $.alerts.show(text, kind): a message in the page's alert box (the
// element #wac_alerts), not a blocking dialog; "error" messages stay
// until closed, others go after six seconds.
(function ($) {
    "use strict";

    $.alerts = {
        show: function (text, kind) {
            var $box = $("#wac_alerts");
            var $alert = $("<div>").addClass("cAlert cAlert_" + (kind || "info")).attr("role", "alert");
            $("<span>").text(text).appendTo($alert);
            $("<button type=\"button\">").addClass("cAlertClose").attr("aria-label", $box.attr("data-close") || "x")
                .text("\u00d7").on("click", function () { $alert.remove(); }).appendTo($alert);
            $box.append($alert);
            if (kind !== "error") window.setTimeout(function () { $alert.remove(); }, 6000);
            return $alert;
        }
    };
})(jQuery);
