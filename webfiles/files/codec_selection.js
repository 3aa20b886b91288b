// The order of the codecs, chosen with buttons instead of typed numbers:
// a field marked data-codec-order holds the payload numbers separated by
// blanks ("0 8 9 18 2 3"); below it each codec of the system gets a row
// with its name, a box that takes it in or leaves it out, and buttons
// that move it up or down. Every click writes the field anew, so the form
// sends the same text as if it had been typed.
(function () {
    "use strict";
    var names = {"0": "G.711 \u00b5-law (PCMU)", "8": "G.711 A-law (PCMA)", "9": "G.722", "18": "G.729",
                 "2": "G.726-32", "3": "GSM"};
    var texts = {up: "{lng up}", down: "{lng down}", use: "{lng use}"};
    function attach(field) {
        var box = document.createElement("ol");
        box.className = "cCodecs";
        field.parentNode.appendChild(box);
        function order() {
            var chosen = field.value.split(/\s+/).filter(function (n) { return names[n]; });
            Object.keys(names).forEach(function (n) { if (chosen.indexOf(n) < 0) chosen.push("-" + n); });
            return chosen;
        }
        function write(list) {
            field.value = list.filter(function (n) { return n.charAt(0) !== "-"; }).join(" ");
            draw();
        }
        function button(text, action) {
            var b = document.createElement("button");
            b.type = "button";
            b.textContent = text;
            b.addEventListener("click", action);
            return b;
        }
        function draw() {
            var list = order();
            box.innerHTML = "";
            list.forEach(function (entry, i) {
                var number = entry.replace("-", ""), used = entry.charAt(0) !== "-";
                var item = document.createElement("li");
                item.setAttribute("data-codec", number);
                var label = document.createElement("label");
                var check = document.createElement("input");
                check.type = "checkbox";
                check.checked = used;
                check.title = texts.use;
                check.addEventListener("change", function () {
                    list[i] = check.checked ? number : "-" + number;
                    write(list);
                });
                label.appendChild(check);
                label.appendChild(document.createTextNode(" " + names[number]));
                item.appendChild(label);
                item.appendChild(button(texts.up, function () {
                    if (i === 0) return;
                    list.splice(i - 1, 0, list.splice(i, 1)[0]);
                    write(list);
                }));
                item.appendChild(button(texts.down, function () {
                    if (i === list.length - 1) return;
                    list.splice(i + 1, 0, list.splice(i, 1)[0]);
                    write(list);
                }));
                box.appendChild(item);
            });
        }
        field.addEventListener("change", draw);
        draw();
    }
    document.addEventListener("DOMContentLoaded", function () {
        Array.prototype.forEach.call(document.querySelectorAll("input[data-codec-order]"), attach);
    });
})();
