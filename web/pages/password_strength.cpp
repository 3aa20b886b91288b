// The weak-password and weak-PIN marks. Control side, under ctrl_run_mutex.
#include "web/pages/password_strength.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/db_upgrade.h"
#include "db/extension_settings.h"
#include "db/pin_rule.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "settings/settings_registry.h"

namespace {

const char digits[] = "0123456789";
const char upper_case[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char lower_case[] = "abcdefghijklmnopqrstuvwxyz";
const char punctuation[] = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

}  // namespace

int char_class_score(const str& text, const char* class_characters) {
    int size = static_cast<int>(std::strlen(class_characters));
    int score = 0, previous = 0;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        bool neighbour = i > 0 && std::abs(c - previous) <= 1;
        previous = c;
        if (!neighbour && c != 0 && std::strchr(class_characters, c)) score += size;
    }
    return score;
}

bool check_password_strength(const str& password) {
    str policy = ctrl_read_registry(setting::password_policy);
    int needed = policy == "medium" ? 120 : policy == "high" ? 200 : 0;
    if (needed == 0) return true;
    int score = 0;
    for (const char* characters : {digits, upper_case, lower_case, punctuation})
        score += char_class_score(password, characters);
    return score >= needed;
}

bool password_strength_of_setting(int account, const str& column) {
    return account != 0 && check_password_strength(get_extension_setting(account, column));
}

bool pin_strength_of_setting(int account, const str& column) {
    return account != 0 && check_pin_strength(get_extension_setting(account, column));
}

str secure_extension_credentials(int account) {
    str address = user_address(account);
    if (users.cell_is(account, "disabled", "true")) {
        log_line(log_app, level_error, "User %s is disabled. Not changing the password or the PIN", &address);
        return str();
    }
    struct credential {
        const char* column;
        bool is_pin;
        str value;
    } credentials[] = {{"password", false, str()}, {"web_pass", false, str()}, {"mb_pin", true, str()}};
    bool changed = false;
    for (credential& c : credentials) {
        c.value = get_extension_setting(account, str(c.column));
        if (c.is_pin ? new_pin_fault(account, c.value) == pin_fault::none : check_password_strength(c.value)) continue;
        c.value = c.is_pin ? random_pin() : random_password();
        // A random PIN may by chance be one the rule refuses (a run, say).
        for (int tries = 0; c.is_pin && tries < 20 && new_pin_fault(account, c.value) != pin_fault::none; tries++)
            c.value = random_pin();
        set_extension_value(account, str(c.column), c.value);
        changed = true;
    }
    if (!changed) {
        log_line(log_app, level_event, "User %s already has secure password and PIN", &address);
        return str();
    }
    str body = str_format(
        "The SIP password, the web password or the mailbox PIN of %s was replaced by a stronger one. "
        "Please ask your administrator for the new settings of your phone.",
        &address);
    str email = get_extension_setting(account, "email_address");
    if (!email.empty()) {
        send_text_email(email, str("The security settings for your phone has been updated"), body, str());
    } else {
        log_line(log_app, level_error, "Security: User %s does not have the email address configured", &address);
        str admin = ctrl_read_registry(setting::email_list_performance);
        if (!admin.empty())
            send_text_email(admin, str_format("Security settings for user %s has been updated", &address), body, str());
        else
            log_line(log_app, level_error, str("Security: administrator does not have the email address configured"));
    }
    return str_format("The SIP Password is: %s and Web Password is: %s and Mailbox PIN is: %s", &credentials[0].value,
                      &credentials[1].value, &credentials[2].value);
}
