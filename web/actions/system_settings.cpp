#include "web/actions/system_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/syslog_client.h"
#include "db/http_session.h"
#include "db/settings_file.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"
#include "web/actions/form_actions.h"
#include "web/server/remembered_logins.h"
#include "web/server/web_sessions.h"

str shadow_text_with_hash(const str& text, const str& account, const str& hash) {
    str out, rest = text;
    while (!rest.empty()) {
        int end = rest.find("\n");
        str line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? str() : rest.substr(end + 1);
        if (line.right(1) == "\r") line = line.left(line.length() - 1);
        int first = line.find(":");
        if (first > 0 && line.left(first) == account) {
            str after = line.substr(first + 1);
            int second = after.find(":");
            line = account + str(":") + hash + (second < 0 ? str() : after.substr(second));
        }
        out += line;
        out += "\n";
    }
    return out;
}

bool set_shadow_password(const str& file, const str& account, const str& password) {
    str text = load_file(file, 1);
    if (text.empty()) {
        log_line(log_app, level_error, "Shadow file %s could not be read; the host password is unchanged", &file);
        return false;
    }
    str hash = shadow_password_hash(password);
    if (hash.empty()) {
        log_line(log_app, level_error, str("No password hash could be made for the shadow file"));
        return false;
    }
    str updated = shadow_text_with_hash(text, account, hash);
    if (updated.find(str("\n") + account + str(":") + hash) < 0 &&
        updated.left(account.length() + 1 + hash.length()) != account + str(":") + hash) {
        log_line(log_app, level_warning, "Shadow file %s has no line for %s", &file, &account);
        return false;
    }
    str target = file;
    struct stat old {};
    if (stat(target.c_str(), &old) != 0) return false;
    str temporary = file + str(".tarvelo-new");
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, old.st_mode & 07777);
    if (fd < 0) {
        log_line(log_app, level_error, "Could not write %s", &temporary);
        return false;
    }
    bool ok = fchmod(fd, old.st_mode & 07777) == 0;
    // The owner matters to the host's tools (root:shadow); only root may
    // change it, and only root could have read the file.
    if (ok && getuid() == 0) ok = fchown(fd, old.st_uid, old.st_gid) == 0;
    ok = ok && write(fd, updated.data(), static_cast<size_t>(updated.length())) == updated.length();
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        log_line(log_app, level_error, "Could not replace the shadow file %s", &file);
    }
    return ok;
}

namespace {

// Fields of the form that are no settings, and the settings that the form
// never writes directly: the stored password hash comes only from the two
// typed fields, and which host file holds the host's passwords is for the
// host's administrator to say in the settings file.
bool skipped_field(const str& name) {
    for (const char* skipped : {"pw_pass2", "email_pass2", "save", "session", "token", "pw_pass", "shadow_file"})
        if (name.to_lower() == skipped) return true;
    return false;
}

}  // namespace

void save_system_settings(const std::map<str, str>& fields, http_session& session) {
    auto field = [&](const char* name) {
        auto found = fields.find(str(name));
        return found == fields.end() ? str() : found->second;
    };
    str who = session_user_name(session), ip = session.get(str("ip"));
    session.erase(str("settings_error"));
    for (const auto& [name, value] : fields) {
        if (name == "pw_pass1") {
            if (value != field("pw_pass2")) {
                session.set(str("settings_error"),
                            session_message(session, "res_admin_passwords_differ",
                                            "The two administrator passwords differ; the password was not changed. "
                                            "Type the new password twice alike."));
                continue;
            }
            // Two empty fields mean: keep the password.
            if (value.empty()) continue;
            str hash = password_hash(value);
            if (hash.empty()) {
                session.set(str("settings_error"),
                            session_message(session, "res_admin_password_not_stored",
                                            "The new administrator password could not be stored."));
                continue;
            }
            ctrl_write_registry(setting::pw_pass, hash, false);
            forget_remembered_logins_of(ctrl_read_registry(setting::pw_user));
            log_line(log_app, level_always, "%s@%s has changed the admin password", &who, &ip);
            write_system_log(str_format("%s@%s has changed the admin password", &who, &ip));
            str shadow = ctrl_read_registry(setting::shadow_file);
            if (!shadow.empty()) set_shadow_password(shadow, str("root"), value);
            continue;
        }
        if (name == "email_pass") {
            if (value != field("email_pass2")) {
                session.set(str("settings_error"),
                            session_message(session, "res_email_passwords_differ",
                                            "The two e-mail passwords differ; the e-mail password was not changed."));
                continue;
            }
            if (!value.empty()) ctrl_write_registry(setting::email_pass, value, false);
            continue;
        }
        if (skipped_field(name)) continue;
        int id = find_setting(name);
        if (id == no_setting || setting_name(id).empty()) continue;
        if (id == setting::pw_user) {
            int at = value.find("@");
            if (value.empty() || (at >= 0 && !value.substr(at + 1).empty())) {
                session.set(
                    str("settings_error"),
                    session_message(session, "res_admin_login_name",
                                    "The administrator's login name must not be empty or name a domain after \"@\"."));
                continue;
            }
        }
        ctrl_write_registry(id, value, false);
    }
    if (!save_config())
        session.set(str("settings_error"), session_message(session, "res_settings_file_not_written",
                                                           "The settings file could not be written."));
    session.set(str("settings_saved"), "true");
}
