// Builders (control side) and handlers (server side) of the trunk set-up
// messages. The handlers run on the SIP thread under srv_run_mutex and
// start the registration or discover step; nothing here logs a value.
#include "bus/trunk_messages.h"

#include "bus/bus.h"

namespace {

void post_named(const char* message, const str& name) {
    trunk_name_args args{.name = name};
    post_server_message(BUS_ENCODE_TEXT(message, TRUNK_NAME_FIELDS, BUS_SEND));
}

}  // namespace

void post_setup_trunk(const setup_trunk_args& args) {
    post_server_message(BUS_ENCODE_TEXT("SetupTrunk", SETUP_TRUNK_FIELDS, BUS_SEND));
}

void post_delete_trunk(const str& name) { post_named("DeleteTrunk", name); }

void post_reregister_trunk(const str& name) { post_named("ReregisterTrunk", name); }
