// Builders of the trunk set-up messages (control side).
#include "bus/trunk_messages.h"

#include "bus/bus.h"

void post_setup_trunk(const setup_trunk_values& v) {
    static const char* const names[st_count] = {
        "Name", "TrunkName", "DisplayName", "Account", "Registrar", "Username", "Password", "OutboundProxy",
        "Expires", "Keepalive", "RequestTimeout", "RfcRtp", "AnalogTrunk", "SupportPrack", "DTMF", "UseUUID",
        "UUID", "InterOffice", "DialPlan", "Direction", "Disabled", "ProxyRequire", "Address", "Domains", "DID",
        "AreaCode", "CountryCode", "CidUpdate"};
    str body("<sns:SetupTrunk>");
    for (int i = 0; i < st_count; i++) {
        bool optional = (i >= st_direction && i <= st_address) || i == st_cid_update;
        if (optional && v[i].empty()) continue;
        append_bus_element(body, names[i], v[i]);
    }
    body += "</sns:SetupTrunk>";
    post_server_message(body);
}

void post_delete_trunk(const str& name) {
    str body("<sns:DeleteTrunk>");
    append_bus_element(body, "Name", name);
    body += "</sns:DeleteTrunk>";
    post_server_message(body);
}
