// Colour fades for jQuery, our own small version of the colour plugin:
// jQuery.Color parses "#rgb", "#rrggbb" and "rgb()/rgba()" texts, and
// $(...).fadeColor(property, to, ms, done) moves a colour property there
// step by step (the web client's ringing pulse uses it).
(function ($) {
    "use strict";

    $.Color = function (text) {
        var t = String(text || "").trim(), m;
        if ((m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t)))
            return [parseInt(m[1] + m[1], 16), parseInt(m[2] + m[2], 16), parseInt(m[3] + m[3], 16), 1];
        if ((m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(t)))
            return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), 1];
        if ((m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(t)))
            return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
        return [255, 255, 255, 0];  // "transparent" and what is not understood
    };

    $.Color.mix = function (from, to, share) {
        var c = from.map(function (v, i) { return v + (to[i] - v) * share; });
        return "rgba(" + Math.round(c[0]) + ", " + Math.round(c[1]) + ", " + Math.round(c[2]) + ", " +
               c[3].toFixed(2) + ")";
    };

    $.fn.fadeColor = function (property, to, ms, done) {
        return this.each(function () {
            var element = this;
            var from = $.Color($(element).css(property));
            var target = $.Color(to);
            var began = null;
            function step(now) {
                if (began === null) began = now;
                var share = ms > 0 ? Math.min(1, (now - began) / ms) : 1;
                element.style[property] = $.Color.mix(from, target, share);
                if (share < 1) window.requestAnimationFrame(step);
                else if (done) done.call(element);
            }
            window.requestAnimationFrame(step);
        });
    };
})(jQuery);
