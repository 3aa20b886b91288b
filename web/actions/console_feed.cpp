// The web consoles' feed of account changes, posted to the consoles of the
// account's domain that wait in a long poll.
#include "web/actions/console_feed.h"

#include "db/account_identity.h"
#include "presence/notification_sessions.h"
#include "settings/settings_registry.h"
#include "web/actions/leg_content.h"

namespace {

bool consoles_disabled() { return ctrl_read_registry(setting::web_console_disabled).equals("true"); }

// The account's `extension` element for the setting, when there is one.
void post_extension(int account, const str& setting) {
    // Made only for a console that waits for it: a registration's feed is
    // otherwise a few table look-ups and an XML text for nobody.
    int domain = user_domain(account);
    if (!state_change_awaited(account, domain)) return;
    str content = make_extension_content(account, setting);
    if (!content.empty()) post_state_change(account, domain, content, str("extensions"));
}

}  // namespace

void console_setting_changed(int account, const str& setting, const str& old_value, const str& value) {
    // Do-not-disturb and call forwarding show on the consoles.
    bool shown = false;
    for (const char* s : {"dnd", "cfa", "cfb", "cfn", "cfn_timeout"})
        if (setting.equals(s)) shown = true;
    if (old_value == value || consoles_disabled()) return;
    // The message-waiting count travels as the whole state, as after a
    // registration.
    if (setting.equals("vm_indicator")) return post_extension(account, str("REGISTER"));
    if (shown) post_extension(account, setting);
}

void console_mailbox_changed(int account) {
    if (account == 0 || consoles_disabled()) return;
    post_extension(account, str("REGISTER"));
}

void console_leg_changed(const leg_change& change) {
    if (!change.extension || change.moment == leg_moment::removed || consoles_disabled()) return;
    // As for an extension's element: every state of every call would make
    // the leg's element for nobody.
    int domain = user_domain(change.extension);
    if (!state_change_awaited(change.extension, domain)) return;
    str content = make_leg_content(change.extension, change.call_object, change.leg, change.inbound, change.state);
    post_state_change(change.extension, domain, content, str("calls"));
}

void console_registration_changed(const registration_change& change) {
    if (!change.package.empty() || consoles_disabled()) return;
    post_extension(change.account, str("REGISTER"));
}
