// Trunk set-up messages: the control side creates, updates, deletes and
// re-registers the server side's trunk records. Builders run under
// ctrl_run_mutex, handlers on the server side under srv_run_mutex; the
// values carry the trunk's password, so neither side ever logs a message.
#pragma once

#include <array>
#include <map>

#include "bus/message_fields.h"
#include "core/str.h"

// The values of a SetupTrunk in their element order; the last one, Line,
// is the trunk's line secret when the control side keeps one.
enum setup_trunk_field : int {
    st_name,
    st_trunk_name,
    st_display_name,
    st_account,
    st_registrar,
    st_username,
    st_password,
    st_outbound_proxy,
    st_expires,
    st_keepalive,
    st_request_timeout,
    st_rfc_rtp,
    st_analog_trunk,
    st_support_prack,
    st_dtmf,
    st_use_uuid,
    st_uuid,
    st_inter_office,
    st_dial_plan,
    st_direction,
    st_disabled,
    st_proxy_require,
    st_address,
    st_domains,
    st_did,
    st_area_code,
    st_country_code,
    st_cid_update,
    st_line,
    st_count
};
using setup_trunk_values = std::array<str, st_count>;

void post_setup_trunk(const setup_trunk_values& v);
// What DeleteTrunk and ReregisterTrunk carry (bus/messages.def).
struct trunk_name_args {
    TRUNK_NAME_FIELDS(BUS_MEMBER)
};
void post_delete_trunk(const str& name);
void post_reregister_trunk(const str& name);
