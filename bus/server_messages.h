// Control-side builders of the messages to the server side: trunk set-up and
// deletion, register policy and password. Called by the database under
// ctrl_run_mutex. Until the server-side queue is built each text is only
// kept in posted_server_messages, so callers and tests see what was sent.
#pragma once

#include <array>
#include <vector>

#include "core/str.h"
#include "core/xml.h"

// Every message body posted to the server side, oldest first.
inline std::vector<str> posted_server_messages;

inline void post_server_message(const str& body) { posted_server_messages.push_back(body); }

// "<Name>", the escaped value, "</Name>".
inline void append_bus_element(str& out, const char* element, const str& value) {
    out += "<";
    out += element;
    out += ">";
    out += xml_escape(value);
    out += "</";
    out += element;
    out += ">";
}

// The 28 values of a SetupTrunk in their element order.
enum setup_trunk_field : int {
    st_name, st_trunk_name, st_display_name, st_account, st_registrar, st_username, st_password,
    st_outbound_proxy, st_expires, st_keepalive, st_request_timeout, st_rfc_rtp, st_analog_trunk,
    st_support_prack, st_dtmf, st_use_uuid, st_uuid, st_inter_office, st_dial_plan, st_direction,
    st_disabled, st_proxy_require, st_address, st_domains, st_did, st_area_code, st_country_code,
    st_cid_update, st_count
};
using setup_trunk_values = std::array<str, st_count>;

inline void post_setup_trunk(const setup_trunk_values& v) {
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

inline void post_delete_trunk(const str& name) {
    str body("<sns:DeleteTrunk>");
    append_bus_element(body, "Name", name);
    body += "</sns:DeleteTrunk>";
    post_server_message(body);
}

inline void post_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm,
                                     const str& username, const str& password) {
    str body("<sns:SetRegisterPolicy>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Found", str(found ? "true" : "false"));
    if (found) {
        append_bus_element(body, "Trusted", trusted);
        append_bus_element(body, "Realm", realm);
        append_bus_element(body, "Username", username);
        append_bus_element(body, "Password", password);
    }
    body += "</sns:SetRegisterPolicy>";
    post_server_message(body);
}

inline void post_set_password(const str& call_id, const str& password) {
    str body("<sns:SetPassword>");
    append_bus_element(body, "ID", call_id);
    append_bus_element(body, "Password", password);
    body += "</sns:SetPassword>";
    post_server_message(body);
}
