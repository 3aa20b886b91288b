// The dial plan test: a form marked data-dialplan-test sends the plan's
// name and a number to the server, which answers what the plan would make
// of it (the destination, the trunk and the entry's preference) without
// calling anybody; the answer is shown below the form.
(function () {
    "use strict";
    var texts = {none: "{lng none}", disabled: "{lng disabled}", output: "{lng output}", trunk: "{lng trunk}",
                 pref: "{lng pref}", failed: "{lng failed}"};
    function line(list, term, value) {
        var dt = document.createElement("dt"), dd = document.createElement("dd");
        dt.textContent = term;
        dd.textContent = value;
        list.appendChild(dt);
        list.appendChild(dd);
    }
    function show(result, xml) {
        result.innerHTML = "";
        var output = xml.getElementsByTagName("output")[0];
        if (!output) {
            result.textContent = texts.none;
            return;
        }
        if (output.textContent === "") {
            result.textContent = texts.disabled;
            return;
        }
        var list = document.createElement("dl");
        list.className = "cFacts";
        line(list, texts.output, output.textContent);
        ["trunk", "pref"].forEach(function (name) {
            var element = xml.getElementsByTagName(name)[0];
            if (element) line(list, texts[name], element.textContent);
        });
        result.appendChild(list);
    }
    document.addEventListener("DOMContentLoaded", function () {
        var form = document.querySelector("form[data-dialplan-test]");
        if (!form) return;
        var result = document.getElementById(form.getAttribute("data-dialplan-test"));
        form.addEventListener("submit", function (event) {
            event.preventDefault();
            var request = new XMLHttpRequest();
            request.open("GET", "ajax.htm?action=dialplan_test&dialplan=" + encodeURIComponent(form.elements.dialplan_name.value) +
                         "&input=" + encodeURIComponent(form.elements.input.value));
            request.onload = function () {
                if (request.status === 200 && request.responseXML) show(result, request.responseXML);
                else result.textContent = texts.failed;
                Array.prototype.forEach.call(form.querySelectorAll("button, input[type=submit]"), function (b) {
                    b.disabled = false;
                });
            };
            request.onerror = function () { result.textContent = texts.failed; };
            request.send();
        });
    });
})();
