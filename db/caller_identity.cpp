// The caller number of trunk calls and the endpoint ids. Called by the trunk
// call code and the web forms under ctrl_run_mutex; it writes only the
// `epid` of an account that needs one.
#include "db/caller_identity.h"

#include "core/log.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "net/bytes.h"

str adrbook_entry_name(int entry) {
    str first = adrbook.get(entry, "first");
    str name = adrbook.get(entry, "name");
    if (!first.empty() && !name.empty()) return first + str(" ") + name;
    return first + name;
}

str new_epid() {
    for (;;) {
        str epid;
        for (int i = 0; i < 10; i++) {
            unsigned r = static_cast<unsigned>(get_random());
            epid += static_cast<char>('0' + r % 10);
        }
        if (users.find("epid", epid) == 0) return epid;
    }
}

str outbound_caller_id(int account, int trunk, bool emergency) {
    int domain = user_domain(account);
    if (emergency) {
        if (trunk != 0 && trunks.get(trunk, "use_epid").equals("true")) {
            str epid = users.get(account, "epid");
            if (epid.empty()) {
                epid = new_epid();
                users.set(account, "epid", epid, db_table::to_file, db_table::notify);
                if (log_enabled(log_general, level_event)) {
                    str name = user_name(account);
                    log_add_message(log_general, level_event, str_format("Generated EPID %s for user %s", &epid, &name),
                                    str::null);
                }
            }
            return epid;
        }
        if (is_extension(account)) {
            str eani = normalize_number(domain, get_extension_setting(account, "eani"));
            if (!eani.empty()) return eani;
        }
    }
    str list = users.get(account, "ani");
    if (list.empty()) list = domains.get(domain, "ani");
    if (list.empty()) list = trunks.get(trunk, "remote_party");
    str trunk_name = trunk != 0 ? trunks.get(trunk, "name") : str();
    str fallback;
    for (int i = 0;; i++) {
        str word = list.field(i, ' ');
        if (word.empty()) break;
        str number = word.field(1, ':');
        if (number.empty()) {
            if (fallback.empty()) fallback = normalize_number(domain, word);
            continue;
        }
        if (trunk != 0 && !trunk_name.empty() && word.field(0, ':').equals_nocase(trunk_name) && word.at(0) != ':')
            return normalize_number(domain, number);
    }
    return fallback;
}
