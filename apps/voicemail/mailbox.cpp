#include "apps/voicemail/mailbox.h"

#include "apps/voicemail/mailbox_cobj.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

bool ours(const str& type) { return type == c_type_mailbox; }

void on_hangup(int call_object, const str& type, int leg, int primary) {
    (void)primary;
    if (!ours(type)) return;
    // The ended dialog itself gets no hang-up: its port may already serve
    // another call.
    legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
    {
        mailbox_cobj view(call_object, 0);
        view.on_hangup();
    }
    hangup_all_legs(call_object, 486, str(c_busy));
}

void on_eof(int call_object, const str& type, int leg, bool on_primary) {
    if (!ours(type) || !on_primary) return;
    mailbox_cobj view(call_object, leg);
    mailbox_on_eof(view);
}

void on_key(int call_object, const str& type, int leg, bool on_primary, const str& key) {
    if (!ours(type) || !on_primary) return;
    mailbox_cobj view(call_object, leg);
    mailbox_on_dtmf(view, key);
}

void on_timeout(int call_object, const str& type, int leg, const str& name, const str& argument) {
    if (!ours(type)) return;
    mailbox_cobj view(call_object, leg);
    mailbox_on_timeout(view, name, argument);
}

bool is_connected(int call_object, const str& type) {
    (void)call_object;
    return ours(type);
}

}  // namespace

void mailbox_start(int call_object, bool owner) {
    mailbox_cobj view(call_object, 0);
    view.start(owner);
}

const call_app mailbox_app = {
    .type = "mailbox",
    .start = [](int call_object, const str&, int extension, const str&) { mailbox_start(call_object, extension != 0); },
    .hangup = on_hangup,
    .eof = on_eof,
    .key = on_key,
    .timeout = on_timeout,
    .connected = is_connected,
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
    str own = get_extension_setting(account, str("mailbox_escape"));
    return own.empty() ? domains.get(domain, "mailbox_escape") : own;
}
