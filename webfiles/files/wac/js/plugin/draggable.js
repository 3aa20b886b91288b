// $(...).draggable(value): the element can be dragged, carrying the text
// value(element) (a number to call). $(...).droppable(drop): the element
// takes such drops, marked with the class "cDropHover" while one hovers,
// and calls drop(text).
(function ($) {
    "use strict";

    $.fn.draggable = function (value) {
        return this.each(function () {
            var element = this;
            element.draggable = true;
            element.addEventListener("dragstart", function (event) {
                event.dataTransfer.setData("text/plain", value(element));
                event.dataTransfer.effectAllowed = "copy";
            });
        });
    };

    $.fn.droppable = function (drop) {
        return this.each(function () {
            var $e = $(this);
            this.addEventListener("dragover", function (event) {
                event.preventDefault();
                $e.addClass("cDropHover");
            });
            this.addEventListener("dragleave", function () { $e.removeClass("cDropHover"); });
            this.addEventListener("drop", function (event) {
                event.preventDefault();
                $e.removeClass("cDropHover");
                var text = event.dataTransfer.getData("text/plain");
                if (text) drop(text);
            });
        });
    };
})(jQuery);
