// Generating a phone's file from its template and keeping a copy.
#include "provisioning/pnp_files.h"

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "provisioning/definitions.h"
#include "provisioning/pnp_template.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

namespace {

// A name taken from the tables may not add folders to the copy's path.
bool is_plain_component(const str& name) { return !name.empty() && !name.contains('/') && is_safe_file_name(name); }

void keep_copies(const std::vector<int>& accounts, const str& template_name, const std::map<str, str>& arguments,
                 const str& text) {
    if (text.length() > max_generated_copy) {
        log_line(log_tftp, level_event, "Did not write file %s because size %d is too big:", &template_name,
                 text.length());
        return;
    }
    if (accounts.empty()) {
        log_line(log_tftp, level_event,
                 "Did not write %s to file system because there is no user associated with this file", &template_name);
        return;
    }
    auto requested = arguments.find("filename");
    str file = requested != arguments.end() && !requested->second.empty() && is_safe_file_name(requested->second)
                   ? requested->second
                   : template_name;
    for (int account : accounts) {
        str domain = domain_name(user_domain(account)), name = user_name(account);
        if (!is_plain_component(domain) || !is_plain_component(name)) continue;
        // The copy may hold the account's passwords: readable by the system only.
        write_file(text, str_format("generated/%s/%s/%s", &domain, &name, &file), true);
    }
}

}  // namespace

str generate_pnp_file(const std::vector<int>& accounts, const str& template_name, const std::map<str, str>& arguments,
                      bool with_credentials) {
    auto entry = pnp_entries.find(template_name);
    if (entry == pnp_entries.end()) return str();
    int account = accounts.empty() ? 0 : accounts.front();
    int domain = account ? user_domain(account) : 0;
    if (account) {
        str name = user_name(account), domain_text = domain_name(domain);
        log_line(log_tftp, level_trace, "PnP: Using the credentials of %s@%s for file %s", &name, &domain_text,
                 &template_name);
    }
    str last_modified;
    str text = get_web_file(template_name, last_modified, domain, account);
    str generated =
        expand_pnp_template(text, template_name, entry->second.encoding, accounts, arguments, 1, with_credentials);
    if (ctrl_read_registry(setting::tftp_log) == "true") {
        keep_copies(accounts, template_name, arguments, generated);
    } else if (log_enabled(log_tftp, level_trace)) {
        // The log is read by more people than the phones' passwords are for.
        if (with_credentials)
            log_add_message(log_tftp, level_trace, str("Generated PnP file:"),
                            str_format("%d bytes, not shown: it carries credentials", generated.length()));
        else if (generated.length() > 2047)
            log_add_message(log_tftp, level_trace, str("Generated PnP file (first 2K):"), generated.left(2048));
        else
            log_add_message(log_tftp, level_trace, str("Generated PnP file:"), generated);
    }
    return generated;
}
