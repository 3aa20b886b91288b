// The handlers of SetupTrunk, DeleteTrunk and ReregisterTrunk: the server
// side's trunk records follow the control side's rows and start their
// registration or discover step. SIP thread, under srv_run_mutex;
// the values carry the trunk's password, so nothing here logs a value.
#include "registrar/registrar_trunk_handlers.h"

#include <map>
#include <set>

#include "bus/bus.h"
#include "bus/trunk_messages.h"
#include "core/side_locks.h"
#include "registrar/trunks.h"
#include "settings/settings_registry.h"
#include "sip/sip_transaction.h"

namespace {

std::set<str> split_to_set(const str& text) {
    std::set<str> out;
    for (int i = 0;; i++) {
        str word = text.word(i, str(" "));
        if (word.empty()) break;
        out.insert(word);
    }
    return out;
}

}  // namespace

void on_setup_trunk(const str& body) {
    std::map<str, str> e = read_bus_elements(body);
    auto has = [&](const char* n) { return e.count(str(n)) > 0; };
    auto value = [&](const char* n) { return element_value(e, n); };
    str expires = has("Expires") ? value("Expires") : str("3600");
    bool support_prack = !value("SupportPrack").equals_nocase("false");
    bool rfc_rtp = value("RfcRtp").equals_nocase("true");
    bool analog = value("AnalogTrunk").equals_nocase("true");
    bool dtmf = value("DTMF").equals_nocase("true");
    srv_run_mutex.must_own("on_setup_trunk", __LINE__);

    str name = value("Name");
    trunk& t = srvtrunks[name];
    t.name = name;
    t.trunk_name = value("TrunkName");
    t.display_name = value("DisplayName");
    t.account = value("Account");
    t.registrar = value("Registrar");
    t.username = value("Username").empty() ? t.account : value("Username");
    t.password = value("Password");
    t.expires = expires;
    t.addresses = value("Address");
    t.direction = value("Direction");
    // Letter case does not matter here, as for every other flag.
    t.disabled = value("Disabled").equals_nocase("true");
    t.proxy_require = value("ProxyRequire");
    str use_uuid = value("UseUUID");
    if (!use_uuid.empty()) t.send_instance = use_uuid.equals_nocase("true");
    t.instance_id = value("UUID");
    str keepalive = value("Keepalive");
    if (keepalive.is_integer()) {
        t.keep_alive_interval = keepalive.to_int();
        t.keep_alive_mode = 0;
    } else {
        t.keep_alive_interval = 0;
    }
    str timeout_text = value("RequestTimeout");
    if (timeout_text.is_integer())
        t.request_timeout = timeout_text.to_int();
    else {
        long long ring = ctrl_read_registry(setting::max_ring_duration).to_int();
        t.request_timeout = static_cast<int>(ring + 32 > 0x7fffffff ? 0x7fffffff : ring + 32);
    }
    t.rfc_rtp = rfc_rtp;
    t.analog = analog;
    t.prack = support_prack;
    t.dtmf = dtmf;
    t.outbound_proxy = value("OutboundProxy");
    t.domains = split_to_set(value("Domains"));
    t.dids = split_to_set(value("DID"));
    t.country_code = value("CountryCode");
    t.area_code = value("AreaCode");
    t.registered = false;
    t.cid_update = value("CidUpdate");
    // The row's line secret replaces the one the record made for itself.
    str line = value("Line");
    if (!line.empty() && line != t.line_hash) {
        if (!t.line_hash.empty()) {
            auto old = trunk::index_hash.find(t.line_hash);
            if (old != trunk::index_hash.end() && old->second == t.name) trunk::index_hash.erase(old);
        }
        t.line_hash = line;
        if (!t.call_id.empty()) t.add_to_index(trunk::index_hash, line);
    }
    if (!t.account.empty())
        t.start_registration();
    else
        t.send_discover();
}

void on_delete_trunk(const str& body) {
    trunk_name_args args;
    read_bus_fields(body, {TRUNK_NAME_FIELDS(BUS_READ)});
    srv_run_mutex.must_own("on_delete_trunk", __LINE__);
    auto it = srvtrunks.find(args.name);
    if (it == srvtrunks.end()) return;
    trunk::remove_from_index(trunk::index_hash, it->second.line_hash);
    trunk::remove_from_index(trunk::index_callid, it->second.call_id);
    dialog_cseq_erase(it->second.call_id, it->second.from_tag);
    srvtrunks.erase(it);
}

void on_reregister_trunk(const str& body) {
    trunk_name_args args;
    read_bus_fields(body, {TRUNK_NAME_FIELDS(BUS_READ)});
    srv_run_mutex.must_own("on_reregister_trunk", __LINE__);
    trunk* t = find_srvtrunk(args.name);
    if (!t) return;
    if (!t->account.empty())
        t->start_registration();
    else
        t->send_discover();
}

void install_trunk_message_handlers() {
    set_srv_handler("SetupTrunk", on_setup_trunk);
    set_srv_handler("DeleteTrunk", on_delete_trunk);
    set_srv_handler("ReregisterTrunk", on_reregister_trunk);
}
