"""The contrast of a page's texts in Chromium, as WCAG 2 reckons it: the
computed colour of the text against its effective background (the
backgrounds of the element and its ancestors laid over each other, over
white), at least 4.5:1 for normal text.

measure(driver) reads the result message of the last form (the messages of
form_result.htm where the page shows one, else those messages laid into
the place that form_result.htm keeps for them, so that every page that
can show one is measured)
and every table heading of the open page; measure(driver, True) every
other element that shows text of its own as well, but a disabled
control."""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
FORM_RESULT = os.path.join(HERE, "..", "..", "webfiles", "files", "form_result.htm")
LEAST = 4.5


def result_markup():
    """The message paragraphs of form_result.htm, with a sample text for
    each dictionary entry."""
    with open(FORM_RESULT, encoding="utf-8") as f:
        text = f.read()
    paragraphs = re.findall(r"<p [^>]*>\{lng [^}]+\}</p>", text)
    return [re.sub(r"\{lng [^}]+\}", "The changes were saved.", p) for p in paragraphs]


SCRIPT = r"""
const probes = arguments[0];
function rgba(text) {
    const m = text.match(/rgba?\(([^)]*)\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[\s,\/]+/).filter(x => x.length).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
}
function over(top, bottom) {
    const a = top[3];
    return [0, 1, 2].map(i => top[i] * a + bottom[i] * (1 - a)).concat([1]);
}
function background(element) {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
    }
    let colour = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; i--) colour = over(layers[i], colour);
    return colour;
}
function luminance(c) {
    const l = c.slice(0, 3).map(v => {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}
function ratio(element) {
    const back = background(element);
    const fore = over(rgba(getComputedStyle(element).color), back);
    const a = luminance(fore), b = luminance(back);
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}
function describe(what, element) {
    return {what: what, text: element.textContent.trim().slice(0, 60), ratio: ratio(element),
            colour: getComputedStyle(element).color, background: background(element).slice(0, 3).join(",")};
}
const found = [];
const shown = document.querySelectorAll("#form_saved, #form_error, #action_result");
for (const e of shown)
    if (e.textContent.trim() && e.offsetParent !== null) found.push(describe("result message", e));
const place = document.getElementById("form_result");
if (place && !document.querySelector("#form_saved, #form_error")) {
    for (const markup of probes) {
        const holder = document.createElement("div");
        holder.innerHTML = markup;
        const p = holder.firstElementChild;
        p.removeAttribute("id");
        place.appendChild(p);
        found.push(describe("result message (" + p.className + ")", p));
        p.remove();
    }
}
for (const th of document.querySelectorAll("th"))
    if (th.textContent.trim() && th.offsetParent !== null) found.push(describe("table heading", th));
if (arguments[1]) {
    // Every other element that shows text of its own.
    for (const e of document.body.querySelectorAll("*")) {
        if (e.tagName === "TH" || e.tagName === "SCRIPT" || e.tagName === "STYLE" || e.tagName === "OPTION") continue;
        if (e.offsetParent === null) continue;
        // A disabled control has no contrast to keep (WCAG exempts
        // inactive components); the page's script may not have enabled
        // it yet when a slow machine is measured.
        if (e.closest(":disabled")) continue;
        const own = Array.from(e.childNodes).some(n => n.nodeType === 3 && n.textContent.trim());
        if (own) found.push(describe("text", e));
    }
}
return found;
"""


def measure(driver, every_text=False):
    """(what, text, ratio, colour, background) of each measured text; with
    every_text also of every other element that shows text of its own."""
    return [(m["what"], m["text"], m["ratio"], m["colour"], m["background"])
            for m in driver.execute_script(SCRIPT, result_markup(), every_text)]


def too_faint(driver, every_text=False):
    """The measured texts below 4.5:1, described."""
    return ["%s %r: %.2f:1 (%s on rgb(%s))" % (what, text, ratio, colour, back)
            for what, text, ratio, colour, back in measure(driver, every_text) if ratio < LEAST]
