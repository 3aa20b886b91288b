// Trunk set-up messages: the control side creates, updates, deletes and
// re-registers the server side's trunk records. Builders run under
// ctrl_run_mutex, handlers on the server side under srv_run_mutex; the
// values carry the trunk's password, so neither side ever logs a message.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What SetupTrunk carries (bus/messages.def): the trunk's row as the
// control side keeps it; line is the trunk's line secret when the control
// side keeps one.
struct setup_trunk_args {
    SETUP_TRUNK_FIELDS(BUS_MEMBER)
};
void post_setup_trunk(const setup_trunk_args& args);
// What DeleteTrunk and ReregisterTrunk carry (bus/messages.def).
struct trunk_name_args {
    TRUNK_NAME_FIELDS(BUS_MEMBER)
};
void post_delete_trunk(const str& name);
void post_reregister_trunk(const str& name);
