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

void post_setup_trunk(const setup_trunk_values& v) {
    static const char* const names[st_count] = {
        "Name",           "TrunkName",    "DisplayName",   "Account",      "Registrar",
        "Username",       "Password",     "OutboundProxy", "Expires",      "Keepalive",
        "RequestTimeout", "RfcRtp",       "AnalogTrunk",   "SupportPrack", "DTMF",
        "UseUUID",        "UUID",         "InterOffice",   "DialPlan",     "Direction",
        "Disabled",       "ProxyRequire", "Address",       "Domains",      "DID",
        "AreaCode",       "CountryCode",  "CidUpdate",     "Line"};
    str body("<sns:SetupTrunk>");
    for (int i = 0; i < st_count; i++) {
        bool optional = (i >= st_direction && i <= st_address) || i == st_cid_update || i == st_line;
        if (optional && v[i].empty()) continue;
        append_bus_element(body, names[i], v[i]);
    }
    body += "</sns:SetupTrunk>";
    post_server_message(body);
}

void post_delete_trunk(const str& name) { post_named("DeleteTrunk", name); }

void post_reregister_trunk(const str& name) { post_named("ReregisterTrunk", name); }
