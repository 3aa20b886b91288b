// Writing and reading the settings file, building the configuration export
// and restoring the default configuration. Runs on the control side; must
// never leave a half-written settings file in place of the previous one.
#include "db/settings_file.h"

#include "core/file.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/config_pull.h"
#include "db/db_hooks.h"
#include "db/db_table.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

const char config_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
const char export_declaration[] = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n";

void log_general_0(const char* message) {
    if (log_enabled(log_general, level_always)) log_add_message(log_general, level_always, str(message), str::null);
}

// The configuration tables in the order of the export document.
db_table* const exported_tables[] = {
    &domains,         &domain_alias, &users,    &user_alias, &extensions, &attendants,  &callingcards,
    &hunts,           &hoots,        &srvflags, &ivrnodes,   &acds,       &conferences, &dial_plan,
    &dial_plan_entry, &adrbook,      &trunks,   &colines,    &mohs,
};

}  // namespace

str build_config_file_text() {
    mutex_hold hold(registry_mutex, "build_config_file_text", __LINE__);
    str out(config_declaration);
    out += "<pbx-config>";
    for (int id = 0; id < setting_count; id++) {
        const str& name = setting_names[id];
        if (name.empty()) continue;
        out += '<';
        out += name;
        if (setting_values[id].empty()) {
            out += "/>";
            continue;
        }
        out += '>';
        out += xml_escape(setting_values[id]);
        out += "</";
        out += name;
        out += '>';
    }
    out += "</pbx-config>";
    return out;
}

bool save_config() {
    mutex_hold hold(registry_mutex, "save_config", __LINE__);
    str text = build_config_file_text();
    // A start saves the settings several times, mostly unchanged: a file
    // that already holds the text is not written and synced again.
    if (load_file(config_file_name, 1) == text) return true;
    return write_file(text, config_file_name, true);
}

void apply_config_file_text(const str& text) {
    xml_element root(text, xml_element::document);
    if (!root.tag().equals("pbx-config")) return;
    mutex_hold hold(registry_mutex, "read_config_file", __LINE__);
    str rest = root.body();
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), xml_element::fragment);
        const str& name = child.tag_;
        if (name.empty()) continue;  // text, comments, declarations
        int id = find_setting(name);
        if (id != no_setting) {
            setting_values[id] = child.text();
        } else if (name.equals("record_start")) {
            legacy_record_start = child.text();
            legacy_record_flag = true;
        } else if (name.equals("record_end")) {
            legacy_record_end = child.text();
            legacy_record_flag = true;
        } else if (name.equals("mailbox_call")) {
            legacy_mailbox_call = child.text();
        }
    }
    settings_changed();
}

void read_config_file() { apply_config_file_text(load_file(config_file_name)); }

str serialize_config() {
    str out(export_declaration);
    out += "<Config>";
    {
        mutex_hold hold(registry_mutex, "serialize_config", __LINE__);
        for (int id = 0; id < setting_count; id++) {
            out += "<SetSetting name=";
            out += xml_quote_attribute(setting_names[id]);
            out += '>';
            out += xml_escape(setting_values[id]);
            out += "</SetSetting>";
        }
    }
    for (db_table* table : exported_tables) out += table->serialize_table();
    out += "</Config>";
    return out;
}

void restore_default_config() {
    if (default_config_file_name.empty()) {
        log_general_0("Cannot restore default configuration because there is no filename for this.");
        return;
    }
    str content = load_file(default_config_file_name);
    if (content.empty()) {
        str last_modified;
        if (db_hooks.get_web_file) content = db_hooks.get_web_file(default_config_file_name, last_modified, 0, 0);
    }
    if (content.empty()) {
        log_general_0("Cannot restore default configuration because the default configuration cannot be found.");
        return;
    }
    log_general_0("Restoring default configuration");
    // Both places are ours (the root directory or the built-in files), so the
    // document may set credentials like the administrator does.
    if (content.left(5).equals("<?xml"))
        on_config_available(str(), str(), str(), 200, content, str(), true);
    else
        restore_config_archive(content);
    save_config();
}
