// The end of a mailbox call and the storing of the caller's message.
#include "apps/voicemail/mailbox_cobj.h"

#include <set>
#include "apps/voicemail/extension_information.h"
#include "apps/voicemail/mwi_notifications.h"
#include "apps/voicemail/voice_messages.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "settings/settings_registry.h"

namespace {

// One copy per extension named, however often the list names it, and none
// for the owner, whose mailbox holds the message already.
void copy_to_list(mailbox_cobj& view, int row, const char* setting, bool keep_call_id, bool mail) {
    str list = get_extension_setting(view.user, str(setting));
    std::set<int> served{view.user};
    str blanks(" ");
    for (int i = 0;; i++) {
        str name = list.word(i, blanks);
        if (name.empty()) return;
        int account = find_user(view.domain(), name, false, false);
        if (!account || !is_extension(account) || !served.insert(account).second) continue;
        int copy = copy_message(account, row, keep_call_id);
        if (mail) call_hook(voicemail_hooks.send_voicemail_email, copy);
        update_mwi(account);
    }
}

}  // namespace

void mailbox_cobj::end_recording(int minimum_seconds) {
    post_set_recording(leg_id, str("mailbox"), str(), false, false, str());
    int row = last_message;
    if (!messages.has_row(row)) return;
    int elapsed = ms_timestamp().ms_since(ms_timestamp(messages.get(row, "start")));
    if (minimum_seconds > 0 && elapsed < minimum_seconds * 1000) {
        str from = messages.get(row, "from");
        str owner = user_name(messages.get_int(row, "user"));
        log_line(log_app, level_event, "Voicemail from %s to %s too short, discarding it", &from, &owner);
        delete_message(row);
        return;
    }
    messages.set(row, "type", str(message_type::vmail), db_table::in_memory, db_table::silently);
    messages.set(row, "callid", legs.get(leg, "cid"), db_table::in_memory, db_table::silently);
    messages.set(row, "duration", str(elapsed / 1000, 0), db_table::in_memory, db_table::silently);
    messages.write_row(row, true);
    bool has_address = !get_extension_setting(user, "email_address").empty();
    copy_to_list(*this, row, "mailbox_access", true, !has_address);
    copy_to_list(*this, row, "mailbox_group", false, !has_address);
}

void deliver_new_message(mailbox_cobj& view, int row) {
    (void)view;
    if (!messages.has_row(row)) {
        log_line(log_app, level_event, "Voice mail message %d may be too short, not sending MWI", row);
        return;
    }
    int owner = messages.get_int(row, "user");
    call_hook(voicemail_hooks.send_voicemail_email, row);
    update_mwi(owner);
    if (messages.has_row(row)) call_hook(voicemail_hooks.start_cell_phone_mwi, owner);
}

void mailbox_cobj::on_hangup() {
    if (state == "record") {
        end_recording(1);
        deliver_new_message(*this, last_message);
    } else if (state == "announcement" || state == "announcement2" || state == "announcement3" || state == "anorec" ||
               state == "full") {
        send_missed_call_email(user, cobj);
    } else if (state == "after_recording") {
        deliver_new_message(*this, last_message);
    }
    // A caller who hangs up after wrong PINs has failed as well: otherwise
    // hanging up before the limit would guess without end.
    if (wrong_pins > 0) count_failed_mailbox_call(user, mailbox_caller(*this));
    if (get_extension_setting(user, "mwi") != "false") {
        send_mwi(user, 0);
        send_extended_mwi(user, 0);
    }
    delete_unsent_messages(user);
    set_call_segment(cobj, str());
    if (ctrl_read_registry(setting::web_console_disabled) != "true")
        call_hook(voicemail_hooks.web_console_update, user);
}
