// The weak-password and weak-PIN marks. Control side, under ctrl_run_mutex.
#include "web/pages/password_strength.h"

#include <cstdlib>
#include <cstring>

#include "db/account_settings.h"
#include "settings/settings_registry.h"

namespace {

const char punctuation[] = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

int class_size(int c) {
    if (c >= '0' && c <= '9') return 10;
    if (c >= 'A' && c <= 'Z') return 26;
    if (c >= 'a' && c <= 'z') return 26;
    if (c != 0 && std::strchr(punctuation, c)) return 28;
    return 0;
}

}  // namespace

bool password_is_strong(const str& password) {
    str policy = ctrl_read_registry(setting::password_policy);
    int needed = policy == "medium" ? 120 : policy == "high" ? 200 : 0;
    if (needed == 0) return true;
    int score = 0;
    for (int i = 0; i < password.length(); i++) {
        int c = password.at(i);
        if (i == 0 || std::abs(c - password.at(i - 1)) > 1) score += class_size(c);
    }
    return score >= needed;
}

bool pin_is_strong(const str& pin) {
    str policy = ctrl_read_registry(setting::password_policy);
    int needed = policy == "medium" ? 4 : policy == "high" ? 6 : 0;
    if (needed == 0) return true;
    int score = 0;
    for (int i = 1; i < pin.length(); i++) {
        int step = std::abs(pin.at(i) - pin.at(i - 1));
        score += step > 1 ? 2 : step == 1 ? 1 : 0;
    }
    return pin.length() >= needed && score >= needed;
}

bool password_strength_of_setting(int account, const str& column) {
    return account != 0 && password_is_strong(get_extension_setting(account, column));
}

bool pin_strength_of_setting(int account, const str& column) {
    return account != 0 && pin_is_strong(get_extension_setting(account, column));
}
