// Loads the pictures a page shows only later (a hover state, an icon that
// a refresh puts in) before they are needed, so they appear at once. The
// names come from the page: <body data-preload="img/a.gif img/b.gif">, or
// a script calls preload_images with a list.
function preload_images(names) {
    "use strict";
    var list = typeof names === "string" ? names.split(/\s+/) : names || [];
    var loaded = [];
    for (var i = 0; i < list.length; i++) {
        if (!list[i]) continue;
        var picture = new Image();
        picture.src = list[i];
        loaded.push(picture);
    }
    return loaded;
}

document.addEventListener("DOMContentLoaded", function () {
    "use strict";
    var names = document.body.getAttribute("data-preload");
    if (names) preload_images(names);
});
