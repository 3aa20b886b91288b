// The charging step, CO lines, the address book of callers and client
// matter codes. Control side, under ctrl_run_mutex.
#include "callcontrol/call_charging.h"

#include <set>

#include "bus/notify_messages.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording.h"
#include "callcontrol/call_recording_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "net/bytes.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

std::set<int> legs_of(int call_object) { return legs.search("ref", number(call_object), db_table::no_limit, 0, false); }

void publish_co_line(int line) {
    int account = users.find("type", str("colines"), "id", number(line));
    if (account) account_state_listeners.notify(account);
}

// Codes longer than this are cut to it: a rule is configuration, but a
// huge digit count would only make huge names.
constexpr int max_cmc_digits = 20;

int rule_digits(const str& rule) {
    int n = rule.substr(1).to_int();
    if (n < 0) return 0;
    return n > max_cmc_digits ? max_cmc_digits : n;
}

str random_digits(int n) {
    str code;
    for (int i = 0; i < n; i++) code += static_cast<char>('0' + random_below(10));
    return code;
}

bool domain_holds_cmc(int domain, const str& code) {
    for (int row : adrbook.search("cmc", code, db_table::no_limit, 0, false))
        if (adrbook.get_int(row, "domain") == domain) return true;
    return false;
}

}  // namespace

void charging_step(int call_object, int timer_leg, const str& port, const str& extra, bool first_step) {
    int charged = 0;
    for (int leg : legs_of(call_object))
        if (leg != timer_leg) {
            charged = leg;
            break;
        }
    if (!charged) return;
    // An interval of no seconds would re-arm at once and drain the credit
    // in a loop; such a leg is not charged by steps.
    int interval = legs.get_int(charged, "cd");
    if (interval <= 0) return;
    int account = legs.get_int(charged, "cu");
    str price_text = legs.get(charged, "cp");
    str price = price_text.field(0, ' ');
    str currency = price_text.field(1, ' ');
    if (!extra.empty()) call_hook(call_hooks.charge_credit, account, extra);
    if (!ask_hook(call_hooks.credit_covers, account, price)) {
        hangup_all_legs(call_object, 486, c_busy);
        return;
    }
    call_hook(call_hooks.charge_credit, account, price);
    str cost = ask_hook(call_hooks.add_decimal_amounts, legs.get(charged, "cc"), price);
    legs.set(charged, "cc", cost, db_table::to_file, db_table::notify);
    post_set_dialog_timeout(port, number(interval * 1000), str(c_charging_timer), str());
    if (!first_step) {
        str beep = domains.get(cobjs.get_int(call_object, "domain"), "charge_beep");
        if (beep != "never") {
            if (!ask_hook(call_hooks.credit_covers, account, price))
                post_set_playfile(port, str("$m/bi_charge3.wav"), true, false, str());
            else if (beep == "always")
                post_set_playfile(port, str("$m/bi_charge1.wav"), true, false, str());
        }
    }
    post_send_aoc(port, ask_hook(call_hooks.aoc_d_body, cost, currency));
}

void attach_co_line_to_leg(int line, int leg) {
    if (!colines.has_row(line)) return;
    colines.set(line, "user", str(), db_table::in_memory, db_table::silently);
    colines.set(line, "ts", str(), db_table::in_memory, db_table::silently);
    colines.set(line, "leg", number(leg), db_table::to_file, db_table::notify);
    publish_co_line(line);
}

void release_coline(int line) {
    if (!colines.has_row(line)) return;
    colines.set(line, "user", str(), db_table::in_memory, db_table::silently);
    colines.set(line, "ts", str(), db_table::to_file, db_table::notify);
    publish_co_line(line);
}

void detach_co_line_from_leg(int leg) {
    if (leg <= 0) return;
    int line = colines.find("leg", number(leg));
    if (!line) return;
    colines.set(line, "leg", str(), db_table::to_file, db_table::notify);
    publish_co_line(line);
}

int add_caller_to_adrbook(int call_object, int owner, int domain, int days) {
    name_addr from(cobjs.get(call_object, "from"));
    const sip_uri& uri = from.get_uri();
    if (!uri.get_param(str("user")).equals("phone")) return 0;
    str user = uri.get_user();
    if (user.empty()) return 0;
    str key = to_global_number(domain, user);
    str owner_text = owner ? number(owner) : str();
    for (int row : adrbook.search("number", key, db_table::no_limit, 0, false))
        if (adrbook.get_int(row, "domain") == domain && adrbook.get(row, "user") == owner_text) return row;
    str expires;
    if (days > 0) {
        int64_t when = static_cast<int64_t>(ms_timestamp().seconds()) + static_cast<int64_t>(days) * 86400;
        local_time t = get_localtime3(when, system_timezone());
        expires = str(t.year, 4) + str(t.month, 2) + str(t.day, 2);
    }
    int row = adrbook.new_row(false);
    if (!row) return 0;
    adrbook.set(row, "domain", number(domain), db_table::in_memory, db_table::silently);
    if (owner) adrbook.set(row, "user", owner_text, db_table::in_memory, db_table::silently);
    adrbook.set(row, "number", key, db_table::in_memory, db_table::silently);
    adrbook.set(row, "display_number", user, db_table::in_memory, db_table::silently);
    adrbook.set(row, "expires", expires, db_table::in_memory, db_table::silently);
    adrbook.write_row(row, true);
    return row;
}

str generate_cmc(int call_object, int domain, const str& rule) {
    if (rule.empty()) return str();
    str code;
    if (rule.at(0) == 'R') {
        int n = rule_digits(rule);
        for (int attempt = 0; attempt < 20; attempt++) {
            code = random_digits(n);
            if (!domain_holds_cmc(domain, code)) break;
        }
    } else if (rule.at(0) == 'A') {
        int n = rule_digits(rule);
        code = number(domains.get_int(domain, "last_cmc") + 1);
        while (code.length() < n) code = str("0") + code;
        domains.set(domain, "last_cmc", code, db_table::to_file, db_table::notify);
    }
    set_call_cmc(call_object, code);
    return code;
}

void set_call_cmc(int call_object, const str& code) {
    cobjs.set(call_object, "cmc", code, db_table::to_file, db_table::notify);
    // The code comes from the caller's phone: in a file name it keeps only
    // the characters every recording name part is limited to.
    str name_part = recording_name_part(code);
    const str mark("%cmc%");
    for (int leg : legs_of(call_object)) {
        str files = legs.get(leg, "rec");
        int at = files.find(mark);
        if (at < 0) continue;
        str renamed = files.left(at) + name_part + files.substr(at + mark.length());
        post_change_record_filename(legs.get(leg, "id"), str(c_tape), renamed);
    }
}
