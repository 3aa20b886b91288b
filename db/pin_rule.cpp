#include "db/pin_rule.h"

#include <algorithm>
#include <cstdlib>

#include "db/account_identity.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

int policy_length() {
    str policy = ctrl_read_registry(setting::password_policy);
    return policy == "medium" ? 4 : policy == "high" ? 6 : 0;
}

}  // namespace

bool check_pin_strength(const str& pin) {
    int needed = policy_length();
    if (needed == 0) return true;
    int score = 0;
    for (int i = 1; i < pin.length(); i++) {
        int step = std::abs(pin.at(i) - pin.at(i - 1));
        score += step > 1 ? 2 : step == 1 ? 1 : 0;
    }
    return pin.length() >= needed && score >= needed;
}

bool trivial_pin(const str& pin, const str& extension) {
    if (pin.empty() || pin == extension) return true;
    bool same = true, up = true, down = true;
    for (int i = 1; i < pin.length(); i++) {
        int step = pin.at(i) - pin.at(i - 1);
        same &= step == 0;
        up &= step == 1 || (pin.at(i - 1) == '9' && pin.at(i) == '0');
        down &= step == -1 || (pin.at(i - 1) == '0' && pin.at(i) == '9');
    }
    return same || up || down;
}

int new_pin_length(int account) {
    int size = domains.get_int(user_domain(account), "mb_pinsize");
    return std::max(size > 0 ? size : 4, policy_length());
}

pin_fault new_pin_fault(int account, const str& pin) {
    if (pin.length() < new_pin_length(account)) return pin_fault::too_short;
    if (trivial_pin(pin, user_name(account))) return pin_fault::trivial;
    if (!check_pin_strength(pin)) return pin_fault::weak;
    return pin_fault::none;
}

const char* pin_fault_word(pin_fault fault) {
    switch (fault) {
    case pin_fault::too_short: return "pin_short";
    case pin_fault::trivial: return "pin_trivial";
    case pin_fault::weak: return "pin_weak";
    case pin_fault::none: break;
    }
    return "";
}

bool pin_matches(const str& typed, const str& stored) { return !stored.empty() && typed == stored; }
