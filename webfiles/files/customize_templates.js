// The page and translation editors: the buttons load a page's template or
// a page's texts into the text area through ajax.htm, and the form's own
// submit button stores them. Removing a customised copy changes state, so
// it goes as a POST with the page's token.
(function () {
    "use strict";
    function token() {
        var meta = document.querySelector("meta[name=tarvelo-token]");
        return meta ? meta.getAttribute("content") : "";
    }
    function field(id) {
        return document.getElementById(id);
    }
    function say(status, text) {
        status.textContent = text;
    }
    function load(form, query, post, status, area) {
        var options = { credentials: "same-origin" };
        if (post) options = { method: "POST", credentials: "same-origin", headers: { "X-Tarvelo-Token": token() } };
        fetch("ajax.htm?" + query.toString(), options)
            .then(function (answer) {
                if (!answer.ok) throw new Error(String(answer.status));
                return answer.text();
            })
            .then(function (text) {
                var xml = new DOMParser().parseFromString(text, "text/xml");
                var content = xml.getElementsByTagName("content")[0];
                if (!content) {
                    say(status, form.getAttribute("data-not-found"));
                    return;
                }
                area.value = content.textContent;
                say(status, form.getAttribute("data-loaded"));
            })
            .catch(function () {
                say(status, form.getAttribute("data-failed"));
            });
    }
    function templateEditor(form) {
        var status = field("tpl_status"), area = field("tpl_content");
        function query(isDefault, remove) {
            var q = new URLSearchParams();
            q.set("action", "load_template");
            q.set("page", field("tpl_page").value.trim());
            // A domain administrator's editor has no domain field: the
            // session's domain is the one.
            if (field("tpl_domain")) q.set("domain", field("tpl_domain").value.trim() || "0");
            q.set("user", field("tpl_user") ? field("tpl_user").value.trim() || "0" : "0");
            if (isDefault) q.set("default", "true");
            if (remove) q.set("remove", "true");
            return q;
        }
        field("tpl_load").addEventListener("click", function () { load(form, query(false, false), false, status, area); });
        field("tpl_default").addEventListener("click", function () { load(form, query(true, false), false, status, area); });
        field("tpl_remove").addEventListener("click", function () {
            if (!window.confirm(this.getAttribute("data-confirm"))) return;
            load(form, query(true, true), true, status, area);
        });
    }
    function translationEditor(form) {
        var status = field("tr_status"), area = field("tr_content");
        function query(isDefault) {
            var q = new URLSearchParams();
            q.set("action", "load_translation");
            q.set("page", field("tr_page").value.trim());
            q.set("lang", field("tr_lang").value);
            if (isDefault) q.set("default", "true");
            return q;
        }
        field("tr_load").addEventListener("click", function () { load(form, query(false), false, status, area); });
        field("tr_default").addEventListener("click", function () { load(form, query(true), false, status, area); });
    }
    document.addEventListener("DOMContentLoaded", function () {
        var forms = document.querySelectorAll("form[data-editor]");
        for (var i = 0; i < forms.length; i++) {
            if (forms[i].getAttribute("data-editor") === "template") templateEditor(forms[i]);
            else translationEditor(forms[i]);
        }
    });
})();
