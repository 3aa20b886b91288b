// The handlers of SetupTrunk, DeleteTrunk and ReregisterTrunk: the server
// side's trunk records follow the control side's rows and start their
// registration or discover step. SIP thread, under srv_run_mutex;
// the values carry the trunk's password, so nothing here logs a value.
#include "registrar/registrar_trunk_handlers.h"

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
    // A sentinel tells a missing Expires, which counts as an hour, from an
    // empty one.
    const str& absent = bus_absent();
    setup_trunk_args args{.expires = absent};
    read_bus_fields(body, {SETUP_TRUNK_FIELDS(BUS_READ)});
    if (args.expires == absent) args.expires = str("3600");
    bool support_prack = !args.support_prack.equals_nocase("false");
    bool rfc_rtp = args.rfc_rtp.equals_nocase("true");
    bool analog = args.analog_trunk.equals_nocase("true");
    bool dtmf = args.dtmf.equals_nocase("true");
    srv_run_mutex.must_own("on_setup_trunk", __LINE__);

    trunk& t = srvtrunks[args.name];
    t.name = args.name;
    t.trunk_name = args.trunk_name;
    t.display_name = args.display_name;
    t.account = args.account;
    t.registrar = args.registrar;
    t.username = args.username.empty() ? t.account : args.username;
    t.password = args.password;
    t.expires = args.expires;
    t.addresses = args.address;
    t.direction = args.direction;
    // Letter case does not matter here, as for every other flag.
    t.disabled = args.disabled.equals_nocase("true");
    t.proxy_require = args.proxy_require;
    if (!args.use_uuid.empty()) t.send_instance = args.use_uuid.equals_nocase("true");
    t.instance_id = args.uuid;
    if (args.keepalive.is_integer()) {
        t.keep_alive_interval = args.keepalive.to_int();
        t.keep_alive_mode = 0;
    } else {
        t.keep_alive_interval = 0;
    }
    if (args.request_timeout.is_integer())
        t.request_timeout = args.request_timeout.to_int();
    else {
        long long ring = ctrl_read_registry(setting::max_ring_duration).to_int();
        t.request_timeout = static_cast<int>(ring + 32 > 0x7fffffff ? 0x7fffffff : ring + 32);
    }
    t.rfc_rtp = rfc_rtp;
    t.analog = analog;
    t.prack = support_prack;
    t.dtmf = dtmf;
    t.outbound_proxy = args.outbound_proxy;
    t.domains = split_to_set(args.domains);
    t.dids = split_to_set(args.did);
    t.country_code = args.country_code;
    t.area_code = args.area_code;
    t.registered = false;
    t.cid_update = args.cid_update;
    // The row's line secret replaces the one the record made for itself.
    const str& line = args.line;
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
