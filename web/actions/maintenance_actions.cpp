#include "web/actions/maintenance_actions.h"

#include <sys/stat.h>

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/log_writer.h"
#include "core/memory_dump.h"
#include "core/str_format.h"
#include "core/syslog_client.h"
#include "db/access_rows.h"
#include "db/config_backup.h"
#include "db/config_pull.h"
#include "db/http_session.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "provisioning/phone_identity.h"
#include "provisioning/software_update.h"
#include "provisioning/web_client.h"
#include "security/cert.h"
#include "settings/settings_registry.h"
#include "web/actions/form_actions.h"
#include "web/actions/form_guards.h"
#include "web/actions/system_control.h"
#include "web/actions/system_settings.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

// A script run lets go of ctrl_run_mutex while it waits, and the session
// may have ended meanwhile: it is looked up again by the connection's id.
void report_script(form_context& c, const script_outcome& outcome) {
    http_session* session = bound_session(c.connection);
    if (!session) return;
    std::vector<str> values{session_message(*session, outcome.action_item, outcome.action_english)};
    values.insert(values.end(), outcome.values.begin(), outcome.values.end());
    report_text(*session, outcome.ok, session_message(*session, outcome.item, outcome.english, values));
}

// The configuration document of a pull is applied only when it came over
// HTTPS from a server whose certificate checked out.
void config_fetched(const str& context, const str& host, const str& path, int status, const str& body,
                    const str& content_type, bool trusted) {
    if (!trusted) {
        log_line(log_webclient, level_error, "Configuration from %s%s is not applied: its server is not trusted", &host,
                 &path);
        return;
    }
    on_config_available(context, host, path, status, body, content_type, trusted);
}

}  // namespace

bool is_confined_path(const str& path) {
    if (path.empty() || path.at(0) == '/') return false;
    for (int i = 0; i < path.length(); i++)
        if (path.at(i) == '\\' || path.at(i) == 0) return false;
    int start = 0;
    while (true) {
        int end = start;
        while (end < path.length() && path.at(end) != '/') end++;
        str part = path.substr(start, end - start);
        // "a//b" and a trailing "/" name no file.
        if (part.empty() || part == "." || part == "..") return false;
        struct stat info {};
        // A link on the way could lead the write out of the root directory.
        if (lstat(path.left(end).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
        if (end == path.length()) return true;
        start = end + 1;
    }
}

void run_dump(form_context& c) {
    str who = session_user_name(c.session);
    log_line(log_webserver, level_info, "Memory dump requested by %s", &who);
    dump_everything();
}
const form_action dump_action{"dump", form_test::any, guard_admin, run_dump, 190};

void run_quickdump(form_context& c) {
    str who = session_user_name(c.session);
    log_line(log_webserver, level_info, "Quick memory dump requested by %s", &who);
    quick_dump();
}
const form_action quickdump_action{"quickdump", form_test::any, guard_admin, run_quickdump, 200};

void run_clearlog(form_context&) { clear_log(); }
const form_action clearlog_action{"clearlog", form_test::exact, guard_admin, run_clearlog, 530};

void run_addreg(form_context& c) {
    str contact = c.argument("contact").trim(str::lws);
    if (contact.empty()) return;
    str scheme = contact.field(0, ':').to_lower();
    add_web_registration(c.session, contact, str(scheme == "http" || scheme == "https" ? "dialog" : ""));
}
const form_action addreg_action{"addreg", form_test::any, guard_admin_or_domain, run_addreg, 510};

void run_save_settings(form_context& c) {
    save_system_settings(c.arguments, c.session);
    str error = c.session.get(str("settings_error"));
    if (error.empty())
        report_result(c.session, "res_settings_saved", "The settings were saved.");
    else
        report_text(c.session, false, error);
}
const form_action save_action{"save", form_test::any, guard_admin, run_save_settings, 10};

void run_savetar(form_context& c) {
    str tar = c.argument("tar");
    if (tar.empty()) {
        report_error(c.session, "res_choose_backup_file_pbx", "Choose a backup file (pbx.tar) to restore.");
        return;
    }
    str who = session_user_name(c.session);
    write_system_log(str_format("Restore config (%d bytes, session=%s)", tar.length(), &who));
    if (restore_config(tar))
        report_result(c.session, "res_configuration_restored", "The configuration was restored.");
    else
        report_error(c.session, "res_file_configuration_backup_could",
                     "The file is no configuration backup that could be restored; see the log.");
}
const form_action savetar_action{"savetar", form_test::any, guard_admin, run_savetar, 30};

void run_savepnp(form_context& c) {
    for (const auto& [name, value] : c.arguments) {
        int row = pnp_parms.find("name", name);
        if (row > 0) pnp_parms.set(row, "value", value, db_table::to_file, db_table::notify);
    }
    report_result(c.session, "res_parameters_saved", "The parameters were saved.");
}
const form_action savepnp_action{"savepnp", form_test::any, guard_admin, run_savepnp, 40};

void run_approvephone(form_context& c) {
    str mac = c.argument("approvephone"), who = session_user_name(c.session);
    if (!approve_pending_phone(mac)) {
        report_error(c.session, "res_phone_longer_waits_list",
                     "That phone no longer waits; the list shows the phones that do.");
        return;
    }
    // The marks may have gone while the phone waited: say what it got.
    bool bound = !macs.search("adr", mac, 1, 0, false).empty() || lent_extensions.count(mac) != 0;
    log_line(log_tftp, level_notice, "TFTP: %s approved the binding of MAC %s", &who, &mac);
    if (bound)
        report_result(c.session, "res_phone_given_extension_gets",
                      "The phone {0} was given its extension; it gets its file at its next request.", {mac});
    else
        report_error(c.session, "res_extension_marked_take_phone",
                     "No extension is marked to take the phone {0} any more; nothing was bound.", {mac});
}
const form_action approvephone_action{"approvephone", form_test::exact, guard_admin, run_approvephone, 45};

void run_importcert(form_context& c) {
    str key = c.argument("private"), chain = c.argument("public"), type = c.argument("type");
    certificate parsed;
    parsed.read_pem(str("default"), chain, key);
    str name = get_common_name(parsed.subject);
    if (name.empty()) {
        report_error(c.session, "res_certificate_names_common_name",
                     "The certificate names no common name or unit; nothing was stored.");
        return;
    }
    int row = certificates.find("subject", name, "type", type);
    if (row <= 0) {
        row = certificates.new_row(true);
        certificates.set(row, "subject", name, db_table::in_memory, db_table::silently);
    }
    certificates.set(row, "private", key, db_table::in_memory, db_table::silently);
    certificates.set(row, "public", chain, db_table::in_memory, db_table::silently);
    certificates.set(row, "type", type, db_table::to_file, db_table::notify);
    certificate::import(type, name, chain, key);
    report_result(c.session, "res_certificate_stored", "The certificate of {0} was stored.", {name});
}
const form_action importcert_action{"importcert", form_test::any, guard_admin, run_importcert, 50};

void run_deletecert(form_context& c) {
    int row = c.argument("deletecert").to_int();
    if (row <= 0 || !certificates.has_row(row)) return;
    str subject = certificates.get(row, "subject"), type = certificates.get(row, "type");
    if (subject.empty()) return;
    certificate::remove(type, subject);
    certificates.delete_row(row);
    report_result(c.session, "res_certificate_deleted", "The certificate of {0} was deleted.", {subject});
}
const form_action deletecert_action{"deletecert", form_test::any, guard_admin, run_deletecert, 410};

void run_restart(form_context& c) {
    reboot_system();
    report_result(c.session, "res_machine_reboots_seconds", "The machine reboots in 10 seconds.");
}
const form_action restart_action{"restart", form_test::any, guard_admin, run_restart, 100};

void run_shutdown(form_context& c) {
    shutdown_system();
    report_result(c.session, "res_machine_powers_off_seconds", "The machine powers off in 10 seconds.");
}
const form_action shutdown_action{"shutdown", form_test::any, guard_admin, run_shutdown, 110};

void run_pbxstop(form_context& c) { report_script(c, stop_pbx()); }
const form_action pbxstop_action{"pbxstop", form_test::any, guard_admin, run_pbxstop, 120};

void run_pbxrestart(form_context& c) { report_script(c, restart_pbx()); }
const form_action pbxrestart_action{"pbxrestart", form_test::any, guard_admin, run_pbxrestart, 130};

void run_upgradepbx(form_context& c) { report_script(c, upgrade_pbx()); }
const form_action upgradepbx_action{"upgradepbx", form_test::any, guard_admin, run_upgradepbx, 140};

void run_restartsysservice(form_context& c) { report_script(c, restart_system_services()); }
const form_action restartsysservice_action{"restartsysservice", form_test::any, guard_admin, run_restartsysservice,
                                           150};

void run_swupdate(form_context& c) {
    str url = c.argument("url").trim(str::lws), who = session_user_name(c.session);
    if (url.left(8).to_lower() != "https://") {
        report_error(c.session, "res_update_list_fetched_over",
                     "The update list is fetched over HTTPS only: give an address that begins with https://.");
        return;
    }
    write_system_log(str_format("Request software update (session=%s)", &who));
    start_software_update(url);
    report_result(c.session, "res_software_update_started_log",
                  "The software update was started; the log tells how it goes.");
}
const form_action swupdate_action{"swupdate", form_test::any, guard_admin, run_swupdate, 160};

void run_restore(form_context& c) {
    if (default_config_file_name.empty()) {
        report_error(c.session, "res_default_configuration_set_up",
                     "No default configuration is set up on this system.");
        return;
    }
    str who = session_user_name(c.session);
    write_system_log(str_format("Restore default config (session=%s)", &who));
    restore_default_config();
    report_result(c.session, "res_default_configuration_restored", "The default configuration was restored.");
}
const form_action restore_action{"restore", form_test::any, guard_admin, run_restore, 170};

void run_upload(form_context& c) {
    str name = c.argument("name"), file = c.argument("file");
    if (file.empty()) {
        report_error(c.session, "res_choose_file_upload", "Choose a file to upload.");
        return;
    }
    if (!is_confined_path(name)) {
        log_line(log_webserver, level_warning, "Upload refused: %s is no path inside the root directory", &name);
        report_error(c.session, "res_file_name_must_path",
                     "The file name must be a path inside the program's folder, without \"..\"; nothing was written.");
        return;
    }
    bool written = write_file(file, name);
    log_line(log_general, level_always, "Uploaded file %s (%d bytes)", &name, file.length());
    if (written)
        report_result(c.session, "res_written_bytes", "{0} was written ({1} bytes).", {name, str(file.length(), 0)});
    else
        report_error(c.session, "res_could_not_written_see", "{0} could not be written; see the log.", {name});
}
const form_action upload_action{"upload", form_test::any, guard_admin, run_upload, 180};

void run_getconfig(form_context& c) {
    str uri = c.argument("pnp_uri").trim(str::lws), who = session_user_name(c.session);
    if (uri.left(8).to_lower() != "https://") {
        report_error(c.session, "res_configuration_fetched_over_https",
                     "The configuration is fetched over HTTPS only: give an address that begins with https://.");
        return;
    }
    write_system_log(str_format("Request config from %s (session=%s)", &uri, &who));
    http_get_url(str("config"), uri, config_fetched);
    report_result(c.session, "res_configuration_being_fetched_log",
                  "The configuration is being fetched; the log tells how it goes.");
}
const form_action getconfig_action{"getconfig", form_test::any, guard_admin, run_getconfig, 240};

void run_clear_wavcache(form_context& c) {
    clear_wav_cache_file(c.argument("file"));
    report_result(c.session, "res_file_dropped_from_wav", "The file was dropped from the WAV cache.");
}
const form_action clear_wavcache_action{"clear_wavcache", form_test::any, guard_admin, run_clear_wavcache, 350};

void run_clear_callport(form_context& c) {
    int port = c.argument("port").to_int();
    clear_call_port(port);
    if (port < 0)
        report_error(c.session, "res_call_port_number_more", "A call port number is 0 or more.");
    else
        report_result(c.session, "res_call_port_being_cleared", "Call port {0} is being cleared.", {str(port, 0)});
}
const form_action clear_callport_action{"clear_callport", form_test::any, guard_admin, run_clear_callport, 360};

void run_write_file(form_context& c) {
    int written = 0, refused = 0;
    for (const auto& [name, value] : c.arguments) {
        if (name.field(0, ':') != "file" || name.find(":") < 0) continue;
        str path = name.substr(name.find(":") + 1);
        if (!may_access_file(&c.session, path) || !is_confined_path(path)) {
            log_line(log_webserver, level_warning, "write_file: refused %s, which is no path inside the root directory",
                     &path);
            refused++;
            continue;
        }
        if (write_file(base64_decode(value), path)) written++;
    }
    if (refused)
        report_error(c.session, "res_file_s_written_refused",
                     "{0} file(s) written; {1} refused: a path must stay inside the program's folder.",
                     {str(written, 0), str(refused, 0)});
    else
        report_result(c.session, "res_file_s_written", "{0} file(s) written.", {str(written, 0)});
}
const form_action write_file_action{"write_file", form_test::any, guard_admin, run_write_file, 390, true};

void run_testemail(form_context& c) {
    str to = ctrl_read_registry(setting::email_list_performance);
    if (to.empty()) {
        report_error(c.session, "res_set_performance_report_addresses",
                     "Set the performance report addresses first: the test mail goes to them.");
        return;
    }
    send_test_email();
    report_result(c.session, "res_test_mail_queued", "A test mail was queued for {0}.", {to});
}
const form_action testemail_action{"testemail", form_test::exact, guard_admin, run_testemail, 560};

void run_addaccess(form_context& c) {
    str typed = c.argument("ip").trim(str::lws);
    // A typed name is no address (the parser would read it as 0.0.0.0).
    str address = typed.empty() || is_dns_name(typed) ? str() : parse_ip_adr(typed);
    str mask_text = c.argument("netmask").trim(str::lws);
    int mask = mask_text.to_int();
    bool allow = c.argument("type") == "true";
    // The lists hold these prefix lengths only; another one would be stored
    // and shown but never take effect.
    bool valid = false;
    if (address.length() == 4)
        for (int length : {32, 30, 29, 28, 27, 26, 25, 24, 20, 16, 8, 0}) valid = valid || length == mask;
    if (address.length() == 16)
        for (int length : {128, 64, 0}) valid = valid || length == mask;
    if (mask_text.empty() || str(mask, 0) != mask_text) valid = false;
    if (!valid) {
        report_error(c.session, "res_give_ipv_address_with",
                     "Give an IPv4 address with a netmask of 32, 24 to 30, 20, 16, 8 or 0, or an IPv6 address with "
                     "128, 64 or 0.");
        return;
    }
    str text = ip_adr_to_text(address, true), mask_cell(mask, 0);
    int row = accesslist.find("adr", text, "mask", mask_cell);
    if (row <= 0) {
        row = accesslist.new_row(true);
        accesslist.set(row, "adr", text, db_table::in_memory, db_table::silently);
        accesslist.set(row, "mask", mask_cell, db_table::in_memory, db_table::silently);
    }
    bw_add_source(address, mask, allow, true);
    bw_add_source(address, mask, allow, false);
    accesslist.set(row, "reason", str(), db_table::in_memory, db_table::silently);
    accesslist.set(row, "expires", str(), db_table::in_memory, db_table::silently);
    accesslist.set(row, "comment", c.argument("comment"), db_table::in_memory, db_table::silently);
    accesslist.set(row, "type", str(allow ? "true" : "false"), db_table::to_file, db_table::notify);
    if (allow)
        report_result(c.session, "res_access_allowed", "{0}/{1} is allowed.", {text, str(mask, 0)});
    else
        report_result(c.session, "res_access_blocked", "{0}/{1} is blocked.", {text, str(mask, 0)});
}
const form_action addaccess_action{"addaccess", form_test::exact, guard_admin, run_addaccess, 700};

void run_delete_access(form_context& c) {
    int row = c.argument("da").to_int();
    if (row <= 0 || !accesslist.has_row(row)) return;
    // The row's reason says which lists an automatic block is in; an
    // account's block is lifted as such.
    apply_access_row(row, false);
    accesslist.delete_row(row);
    report_result(c.session, "res_entry_removed", "The entry was removed.");
}
const form_action da_action{"da", form_test::exact, guard_admin, run_delete_access, 710};
