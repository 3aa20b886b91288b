#include "apps/voicemail/mailbox.h"

#include "apps/common/view_entries.h"
#include "apps/voicemail/mailbox_cobj.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

void mailbox_cobj::on_eof() { mailbox_on_eof(*this); }

void mailbox_cobj::on_dtmf(const str& key) { mailbox_on_dtmf(*this, key); }

void mailbox_cobj::on_timeout(const str& name, const str& argument) { mailbox_on_timeout(*this, name, argument); }

void mailbox_start(int call_object, bool owner) {
    mailbox_cobj view(call_object, 0);
    view.start(owner);
}

namespace {

using entries = view_entries<mailbox_cobj>;

}  // namespace

// A hang-up ends the whole call once the view has let go of it; a caller
// of the mailbox is always connected.
const call_app mailbox_app = {
    .type = "mailbox",
    .start = [](int call_object, const str&, int extension, const str&) { mailbox_start(call_object, extension != 0); },
    .hangup = entries::closing_hangup<&mailbox_cobj::on_hangup>,
    .eof = entries::caller_eof<&mailbox_cobj::on_eof>,
    .key = entries::caller_key<&mailbox_cobj::on_dtmf>,
    .timeout = entries::leg_timeout<&mailbox_cobj::on_timeout>,
    .connected = [](int, const str&) { return true; },
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::alone,
};

void set_call_diversion(int call_object, int account, const str& reason) {
    str value;
    if (ctrl_read_registry(setting::diversion_style) == c_sip) {
        str name_addr = user_name_addr(account, str());
        value = str_format("%s;reason=%s;screen=no;privacy=off", &name_addr, &reason);
    } else {
        str name = user_name(account);
        value = str_format("<tel:%s>;reason=%s;screen=no;privacy=off", &name, &reason);
    }
    cobjs.set(call_object, "diversion", value, db_table::to_file, db_table::notify);
}

void mailbox_take_call(int call_object, int owner, mailbox_entry entry, const str& message) {
    set_cobj_account(call_object, owner, str(c_type_mailbox));
    if (entry == mailbox_entry::leave_message) set_call_diversion(call_object, owner, str("unconditional"));
    mailbox_cobj mailbox(call_object, 0);
    switch (entry) {
    case mailbox_entry::leave_message: mailbox.start(false); break;
    case mailbox_entry::record_greeting: mailbox.start_greeting_recording(); break;
    case mailbox_entry::open_message: mailbox.read_message(message); break;
    case mailbox_entry::record_name: mailbox.start_name_recording(); break;
    case mailbox_entry::record_message: mailbox.start_message_recording(); break;
    }
}

str get_mailbox_escape(int domain, int account) {
    str own = get_extension_setting(account, "mailbox_escape");
    return own.empty() ? domains.get(domain, "mailbox_escape") : own;
}
