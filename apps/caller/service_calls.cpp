#include "apps/caller/service_calls.h"

#include "apps/caller/caller_cobj.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "routing/trunk_calls.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"
#include "webfiles/dictionary.h"

namespace {

// "<sip:user@domain>" with the display name.
str called_name_addr(const str& display, const str& user, int domain) {
    sip_uri uri(str("sip:x@") + domain_name(domain));
    uri.set_user(user);
    name_addr party(uri);
    party.set_display_name(display);
    return party.text();
}

}  // namespace

bool start_camp_on_call(int account, const str& from, const str& to, const str& first_number, int seconds) {
    int row = caller_cobj::create(account, from, to);
    if (!row) return false;
    caller_cobj view(row, 0);
    return view.start_camp(first_number, true, seconds);
}

void start_wakeup_call(int account) {
    // The called party's name, in the account's web language.
    str display = translate(str(), str("wakeup"), user_web_language(account));
    int row = caller_cobj::create(account, user_name_addr(account, str()),
                                  called_name_addr(display, str("wakeup"), user_domain(account)));
    if (!row) return;
    caller_cobj view(row, 0);
    str alias = user_name(account);
    view.start_wakeup(alias, alias, 60);
}

void start_callback_call(int account, const str& number, const str& text) {
    int domain = user_domain(account);
    int row = caller_cobj::create(account, user_name_addr(account, str()), called_name_addr(number, number, domain));
    if (!row) return;
    caller_cobj view(row, 0);
    view.start_callback(number, text, str(account, 0), str(), 20);
}

void start_conference_join_call(int account, const str& number, const str& schedule) {
    int domain = user_domain(account);
    int row = caller_cobj::create(account, user_name_addr(account, str()), called_name_addr(number, number, domain));
    if (!row) return;
    caller_cobj view(row, 0);
    view.start_join_conference(number, str(account, 0), schedule, 30);
}

namespace {

str start_click_to_dial(int account, const str& own_number, const str& destination, const str& tapi, bool auto_answer) {
    int domain = user_domain(account);
    int row = caller_cobj::create(account, sip_address_of(destination, domain), sip_address_of(own_number, domain));
    if (!row) return str();
    bool started = false;
    {
        caller_cobj view(row, 0);
        started = auto_answer ? view.start_click_to_dial_auto_answer(own_number, destination, tapi, 20)
                              : view.start_click_to_dial(own_number, destination, tapi, 20);
    }
    if (!started) return str();
    // The Call-ID of this call's first leg, whatever other click-to-dial
    // calls of the same parties exist.
    int first = 0;
    for (int l : legs.search("ref", str(row, 0), db_table::no_limit, 0, false))
        if (!first || l < first) first = l;
    return first ? legs.get(first, "cid") : str();
}

}  // namespace

str click_to_dial(int account, const str& own_number, const str& destination, const str& tapi) {
    return start_click_to_dial(account, own_number, destination, tapi, false);
}

str click_to_dial_auto_answer(int account, const str& own_number, const str& destination, const str& tapi) {
    return start_click_to_dial(account, own_number, destination, tapi, true);
}

bool start_click_to_dial_call(int account, const str& source, const str& destination, bool auto_answer) {
    return !start_click_to_dial(account, source, destination, str(), auto_answer).empty();
}

void start_cell_phone_mwi(int account) {
    if (!(get_extension_setting(account, "cell_mwi") == "true")) return;
    int domain = user_domain(account);
    // Each cell phone rings for the set time at most; a time that is no
    // positive number means the default.
    int seconds = ctrl_read_registry(setting::cellphone_timeout).to_int();
    if (seconds <= 0) seconds = 20;
    for (int cell : cells.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        str number = cells.get(cell, "number");
        if (number.empty()) continue;
        name_addr to{sip_uri(make_sip_uri(number, domain))};
        int row = caller_cobj::create(account, user_name_addr(account, str()), to.text());
        if (!row) return;
        caller_cobj view(row, 0);
        view.start_mwi(number, seconds);
    }
}
