// Loading "dialplans.xml", the look-up of a plan's text for a phone vendor
// and the plans' select box. Called at start-up, by the provisioning
// templates and by the web pages, under ctrl_run_mutex; the select box
// escapes every text of the file before it goes into the page.
#include "db/dialplans.h"

#include "core/html_text.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/db_hooks.h"
#include "db/http_session.h"
#include "db/table_references.h"
#include "db/tables.h"

std::map<str, dialplan_def> dialplan_defs;
str default_dialplan_name;
int dialplan_load_counter = 0;

namespace {

// The dictionary text of an item of the area, empty when it has none (and
// without a dictionary).
str dictionary_text_if_present(const str& area, const str& item, const str& language) {
    return db_hooks.translate_if_present ? db_hooks.translate_if_present(area, item, language) : str();
}

// Attribute values: quotes escaped as well as markup.
str attribute_text(const str& text) { return xml_escape(text); }

}  // namespace

void load_dialplans(const str& text) {
    str body = text;
    if (body.length() >= 3 && body.left(3) == "\xEF\xBB\xBF") body = body.substr(3);
    xml_element root(body, xml_element::document);
    if (root.tag() != "dialplans") return;
    default_dialplan_name = root.attribute(str("default"));
    str rest = root.body();
    while (!rest.empty()) {
        xml_element plan(xml_cut_element(rest), xml_element::fragment);
        if (plan.tag() != "plan") continue;
        str name = plan.attribute(str("name")).to_lower();
        if (name.empty()) continue;
        dialplan_def& def = dialplan_defs[name];
        def.vendors.clear();
        def.index = dialplan_load_counter++;
        str children = plan.body();
        while (!children.empty()) {
            xml_element vendor(xml_cut_element(children), xml_element::fragment);
            if (vendor.tag() != "vendor") continue;
            def.vendors.emplace_back(vendor.attribute(str("pattern")), vendor.text());
        }
    }
}

str get_dialplan(const str& plan, const str& vendor) {
    auto it = dialplan_defs.find(plan);
    if (it == dialplan_defs.end()) it = dialplan_defs.find(default_dialplan_name);
    if (it == dialplan_defs.end()) return str();
    for (const auto& entry : it->second.vendors) {
        if (!entry.first.equals_nocase(vendor)) continue;
        log_line(log_general, level_trace, "get_dialplan: Vendor %s, plan name %s, string %s", &vendor, &plan,
                 &entry.second);
        return entry.second;
    }
    log_line(log_tftp, level_verbose, "Could not find a dial plan for vendor %s", &vendor);
    return str();
}

str html_select_dialplan(const http_session& session, const str& reference, const str& empty_label,
                         const str& language) {
    const str area("dialplans.xml");
    str current = read_table_reference(session, reference);
    str name = attribute_text(reference.word(1, str(":\r\n")));
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", &name, &name);
    if (!empty_label.empty()) {
        str label = html_escape(dictionary_text_if_present(area, empty_label, language));
        out += str_format("<option value=\"\">%s</option>\r\n", &label);
    }
    std::map<int, str> options;
    for (const auto& plan : dialplan_defs) {
        str label = dictionary_text_if_present(area, plan.first, language);
        if (label.empty()) label = plan.first;
        str shown = html_escape(label);
        str value = attribute_text(plan.first);
        const char* selected = current == plan.first ? " selected=\"selected\"" : "";
        options[plan.second.index] = str_format("<option value=\"%s\"%S>%s</option>\r\n", &value, selected, &shown);
    }
    for (const auto& option : options) out += option.second;
    out += "</select>";
    return out;
}
