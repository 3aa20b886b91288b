// The trunk records: the map, the two index maps, the identifiers each
// record makes once and its address of record. Called by the trunk code,
// the SIP stack and the bus handlers under srv_run_mutex; the only entry
// that takes the lock itself is srvtrunks_size.
#include "registrar/trunk.h"

#include "core/mutex.h"
#include "core/side_locks.h"
#include "net/bytes.h"
#include "sip/sip_routing.h"
#include "sip/sip_transaction.h"

std::map<str, trunk> srvtrunks;
std::map<str, str> trunk::index_hash;
std::map<str, str> trunk::index_callid;

void trunk::prepare_identifiers() {
    srv_run_mutex.must_own("prepare_identifiers", __LINE__);
    if (!call_id.empty()) return;
    call_id = random_string(8) + str("@pbx");
    from_tag = str(get_random(), 0);
    // 16 characters of 36: a secret nobody can work out from the row number.
    if (line_hash.empty()) line_hash = random_string(16);
    add_to_index(index_hash, line_hash);
    add_to_index(index_callid, call_id);
    if (!dialog_cseqs.count(dialog_cseq_key(call_id, from_tag))) dialog_cseq_start(call_id, from_tag);
}

void trunk::add_to_index(std::map<str, str>& index, const str& key) const {
    if (key.empty()) return;
    index[key] = name;
}

void trunk::remove_from_index(std::map<str, str>& index, const str& key) { index.erase(key); }

name_addr trunk::address_of_record() const {
    // The URI keeps an IPv6 host in brackets: without them its colons would
    // read as a port.
    str host = host_part(registrar);
    if (is_ipv6_text(host)) host = str("[") + host + str("]");
    str port = port_part(registrar);
    sip_uri uri(str("sip"), account, host, port);
    name_addr aor(uri);
    if (!display_name.empty()) aor.set_display_name(display_name);
    return aor;
}

std::map<str, trunk>::iterator find_from_index(const std::map<str, str>& index, const str& key) {
    auto it = index.find(key);
    if (it == index.end()) return srvtrunks.end();
    return srvtrunks.find(it->second);
}

trunk* find_srvtrunk(const str& name) {
    auto it = srvtrunks.find(name);
    return it == srvtrunks.end() ? nullptr : &it->second;
}

bool trunk_set_state(const str& trunk_name_key, int state) {
    srv_run_mutex.must_own("trunk_set_state", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (!t) return false;
    t->state = state;
    return true;
}

int srvtrunks_size() {
    mutex_hold hold(srv_run_mutex, "srvtrunks_size", __LINE__);
    return static_cast<int>(srvtrunks.size());
}
