// The button profile of an account. Control side, under ctrl_run_mutex.
#include "presence/button_profiles.h"

#include "db/account_settings.h"
#include "db/tables.h"

int get_user_button_profile(int account) {
    if (account <= 0) return 0;
    int own = button_lists.find("user", str(account, 0));
    if (own > 0) return own;
    int named = get_extension_setting(account, "profile").to_int();
    return named > 0 && button_lists.has_row(named) ? named : 0;
}
