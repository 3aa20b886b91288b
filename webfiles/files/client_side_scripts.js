// Shared by the pages: the cursor starts in the first empty field of a
// form (not in an editor marked data-keep-focus, which opens at its top),
// and a form is not sent twice while the server is still answering (a
// wrong password takes a few seconds).
(function () {
    "use strict";
    function prepare(form) {
        var fields = form.hasAttribute("data-keep-focus") ? []
            : form.querySelectorAll("input[type=text], input[type=password]");
        // On a page of several forms the cursor goes to the first one only.
        if (document.activeElement && document.activeElement !== document.body) fields = [];
        for (var i = 0; i < fields.length; i++) {
            if (fields[i].value === "") {
                fields[i].focus();
                break;
            }
        }
        form.addEventListener("submit", function () {
            var buttons = form.querySelectorAll("input[type=submit]");
            window.setTimeout(function () {
                for (var j = 0; j < buttons.length; j++) buttons[j].disabled = true;
            }, 0);
        });
    }
    // Links of the lists that ask a page for an action ("?da=4",
    // "?editmoh=2") inside an element marked data-post-links: the server runs actions
    // only for a POST with the session's token, which the page gives in
    // <meta name="tarvelo-token">, so such a link is sent as that POST.
    function token() {
        var meta = document.querySelector("meta[name=tarvelo-token]");
        return meta ? meta.getAttribute("content") : "";
    }
    function postLink(link, event) {
        // A link's own onclick that said no (confirm_delete) has the last word.
        if (event.defaultPrevented) return;
        var url = new URL(link.href, window.location.href);
        // Downloads (a message, a calendar file) are fetched as they are.
        if (url.origin !== window.location.origin || url.search === "" || !/\.htm$/.test(url.pathname)) return;
        var question = link.getAttribute("data-confirm");
        if (question && !window.confirm(question)) {
            event.preventDefault();
            return;
        }
        event.preventDefault();
        var form = document.createElement("form");
        form.method = "post";
        form.action = url.pathname;
        var fields = Array.from(url.searchParams.entries()).concat([["token", token()]]);
        fields.forEach(function (pair) {
            var input = document.createElement("input");
            input.type = "hidden";
            input.name = pair[0];
            input.value = pair[1];
            form.appendChild(input);
        });
        document.body.appendChild(form);
        form.submit();
    }
    document.addEventListener("click", function (event) {
        var link = event.target.closest ? event.target.closest("[data-post-links] a[href]") : null;
        // A question of the link's own (onclick) answered "no" has already stopped the click.
        if (link && !event.defaultPrevented) postLink(link, event);
    });
    // The maintenance page's text file: the server takes a file as the
    // field "file:PATH" holding its bytes in Base64.
    function prepareWrite(form) {
        form.addEventListener("submit", function () {
            var bytes = new TextEncoder().encode(document.getElementById("write_text").value), binary = "";
            for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
            var data = document.getElementById("write_data");
            data.name = "file:" + document.getElementById("write_path").value.trim();
            data.value = window.btoa(binary);
        });
    }
    document.addEventListener("DOMContentLoaded", function () {
        var writer = document.getElementById("write_form");
        if (writer) prepareWrite(writer);
        var forms = document.getElementsByTagName("form");
        for (var i = 0; i < forms.length; i++) prepare(forms[i]);
        // A button that asks before it acts (a reboot, a deletion).
        var asking = document.querySelectorAll("input[data-confirm]");
        for (var k = 0; k < asking.length; k++) {
            asking[k].addEventListener("click", function (event) {
                if (!window.confirm(this.getAttribute("data-confirm"))) event.preventDefault();
            });
        }
    });
})();

// The lists' delete and copy links ask first; the texts come from the page
// (data-confirm-delete, data-confirm-copy on the body), in its language.
function confirm_delete() {
    "use strict";
    var body = document.body;
    return window.confirm(body.getAttribute("data-confirm-delete") || body.getAttribute("data-confirm") || "Delete?");
}
// A clear button asks first, with the text of the list it stands in (its
// data-confirm-clear), else of the page.
function confirm_clear() {
    "use strict";
    var holder = document.querySelector("[data-confirm-clear]") || document.body;
    return window.confirm(holder.getAttribute("data-confirm-clear") || "Clear?");
}

// The list of customised pages on the template editors: the edit image
// loads that page's copy into the editor, the revert image removes the copy
// (the editor's own remove button asks first).
function modify_template(name) {
    "use strict";
    var page = document.getElementById("tpl_page"), load = document.getElementById("tpl_load");
    if (page && load) {
        page.value = name;
        load.click();
    }
    return false;
}
function revert_to_default(name) {
    "use strict";
    var page = document.getElementById("tpl_page"), remove = document.getElementById("tpl_remove");
    if (page && remove) {
        page.value = name;
        remove.click();
    }
    return false;
}

// An entry of a phone-sized address book opens its summary page, which the
// list names in data-entry-page.
function load_page(element, id) {
    "use strict";
    var list = element.closest("[data-entry-page]");
    var page = list ? list.getAttribute("data-entry-page") : "pac_adrbook_summary_iphone.htm";
    window.location.href = page + "?adrbook=" + encodeURIComponent(id);
}

function confirm_copy() {
    "use strict";
    return window.confirm(document.body.getAttribute("data-confirm-copy") || "Copy?");
}

// A dial plan entry asks for a client matter code or for a PIN, not both.
function click_cmc(row) {
    "use strict";
    var cmc = document.getElementById("dpe" + row), pin = document.getElementById("dpf" + row);
    if (cmc && pin && cmc.checked) pin.checked = false;
}
function click_pin(row) {
    "use strict";
    var cmc = document.getElementById("dpe" + row), pin = document.getElementById("dpf" + row);
    if (cmc && pin && pin.checked) cmc.checked = false;
}

// A key number is 1 to 138 or "dnd"; an empty one deletes the key.
function validate_name(field) {
    "use strict";
    var value = field.value.trim();
    field.value = value;
    var good = value === "" || value === "dnd" || (/^[0-9]+$/.test(value) && +value >= 1 && +value <= 138);
    field.setCustomValidity(good ? "" : (document.body.getAttribute("data-bad-key") || "1-138 or dnd"));
    field.reportValidity();
}

// On a page that names the text (data-pass-mismatch), the two password
// fields must agree, or the form does not go.
document.addEventListener("DOMContentLoaded", function () {
    "use strict";
    var first = document.getElementById("pass1"), second = document.getElementById("pass2");
    var text = document.body.getAttribute("data-pass-mismatch");
    if (!first || !second || !text) return;
    function check() {
        second.setCustomValidity(first.value === second.value ? "" : text);
    }
    first.addEventListener("input", check);
    second.addEventListener("input", check);
});

// A form marked data-prefill takes the values of its fields from the
// page's address, as the call log's "add to address book" links give them.
document.addEventListener("DOMContentLoaded", function () {
    "use strict";
    var params = new URLSearchParams(window.location.search);
    var forms = document.querySelectorAll("form[data-prefill]");
    for (var i = 0; i < forms.length; i++) {
        var fields = forms[i].querySelectorAll("input[type=text]");
        for (var j = 0; j < fields.length; j++) {
            if (params.has(fields[j].name)) fields[j].value = params.get(fields[j].name);
        }
    }
});

// The hidden details row of a list row (the conference list's arrow).
function show_details(id) {
    "use strict";
    var row = document.getElementById(id);
    if (row) row.style.display = row.style.display === "none" ? "" : "none";
    return false;
}

// A box marked data-pushed-page="PAGE" shows a page that the server pushes: the
// answer is a stream of parts (multipart/x-mixed-replace), each the whole
// box anew, sent when what it shows changes. Each complete part replaces
// the box; when the stream ends the box says so (data-lost) and asks again
// after a pause, until the answer is no stream (the session is gone).
document.addEventListener("DOMContentLoaded", function () {
    "use strict";
    var box = document.querySelector("[data-pushed-page]");
    if (!box || !window.fetch || !window.TextDecoder) return;
    var status = document.getElementById("live_status");
    var decoder = new TextDecoder();
    function find(bytes, text, from) {
        var pattern = new TextEncoder().encode(text);
        outer: for (var i = from; i + pattern.length <= bytes.length; i++) {
            for (var j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
            return i;
        }
        return -1;
    }
    function show(html) {
        var doc = new DOMParser().parseFromString(html, "text/html");
        box.textContent = "";
        while (doc.body.firstChild) box.appendChild(document.adoptNode(doc.body.firstChild));
        if (status) status.textContent = "";
        box.dispatchEvent(new CustomEvent("live-part"));
    }
    function follow() {
        fetch(box.getAttribute("data-pushed-page"), {credentials: "same-origin", cache: "no-store"}).then(function (answer) {
            var type = answer.headers.get("Content-Type") || "";
            var boundary = /boundary=([^;\s]+)/.exec(type);
            // No stream (the session has ended and the login page came):
            // nothing to follow any more.
            if (!answer.ok || !boundary || !answer.body) return "gone";
            var reader = answer.body.getReader(), held = new Uint8Array(0), delimiter = "--" + boundary[1];
            function take() {
                // A part: the delimiter, its header lines, a blank line and
                // Content-Length bytes.
                for (;;) {
                    var at = find(held, delimiter, 0);
                    if (at < 0) return;
                    var end = find(held, "\r\n\r\n", at);
                    if (end < 0) return;
                    var head = decoder.decode(held.subarray(at, end));
                    var length = /Content-Length:\s*(\d+)/i.exec(head);
                    if (!length) return;
                    var start = end + 4, stop = start + parseInt(length[1], 10);
                    if (held.length < stop) return;
                    show(decoder.decode(held.subarray(start, stop)));
                    held = held.slice(stop);
                }
            }
            function pump() {
                return reader.read().then(function (chunk) {
                    if (chunk.done) return null;
                    var joined = new Uint8Array(held.length + chunk.value.length);
                    joined.set(held);
                    joined.set(chunk.value, held.length);
                    held = joined;
                    take();
                    return pump();
                });
            }
            return pump();
        }).catch(function () { return null; }).then(function (how) {
            if (status) status.textContent = box.getAttribute("data-lost");
            if (how !== "gone") window.setTimeout(follow, 5000);
        });
    }
    follow();
});
