// $(list).tabs(): a list of links to panels ("#id") becomes a tab bar;
// a click shows the panel of its link and hides the others. The first tab
// is shown at the start; $(list).tabs("select", index) chooses one.
(function ($) {
    "use strict";

    function select($list, index) {
        var $links = $list.find("a");
        index = Math.max(0, Math.min($links.length - 1, index));
        $links.each(function (i) {
            var on = i === index;
            $(this).attr("aria-selected", on ? "true" : "false").toggleClass("cTabOn", on);
            $($(this).attr("href")).prop("hidden", !on);
        });
        $list.data("tab", index);
    }

    $.fn.tabs = function (command, index) {
        return this.each(function () {
            var $list = $(this);
            if (command === "select") return select($list, index);
            $list.attr("role", "tablist").find("a").attr("role", "tab").each(function (i) {
                $(this).on("click", function (event) {
                    event.preventDefault();
                    select($list, i);
                });
            });
            select($list, 0);
        });
    };
})(jQuery);
