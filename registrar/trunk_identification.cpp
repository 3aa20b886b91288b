// Inbound trunk identification and the trusted and inbound address sets.
// Called by the SIP stack (new dialogs, MESSAGE, the discover routing) and
// the call ports under srv_run_mutex. A trunk is never chosen by its domain
// alone unless its requests will be authenticated with its credentials.
#include "registrar/trunk_identification.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/number_forms.h"
#include "registrar/trunk.h"
#include "sip/sip_transaction.h"

namespace {

bool is_loopback_trunk(const str& name) { return name == "lo"; }

struct criterion {
    const char* text;
    str candidate;
};

// The address flags from transport keys: the trusted entries of a trunk
// without configured addresses, or its source addresses.
void key_flags(const std::set<str>& keys, int transport, const ip_port& source, bool& address, bool& address_port) {
    str own = unmap_ipv4(source.address);
    for (const str& entry : keys) {
        int colon = entry.find(":");
        if (colon < 0) continue;
        if (transport_number_of(entry.left(colon)) != transport) continue;
        str rest = entry.substr(colon + 1);
        str host = host_part(rest);
        if (unmap_ipv4(parse_ip_adr(host)) != own || own.empty()) continue;
        address = true;
        int port = port_part(rest).to_int();
        if (port == source.port || port == 0) {
            address_port = true;
            return;
        }
    }
}

}  // namespace

str find_trunk(const sip_message& request) {
    srv_run_mutex.must_own("find_trunk", __LINE__);
    str line = request.request_uri.get_param(str("line"));
    if (!line.empty()) {
        auto it = find_from_index(trunk::index_hash, line);
        if (it != srvtrunks.end()) {
            log_line(log_trunk, level_event, "Identify trunk (line match) %s", &it->second.name);
            return it->second.name;
        }
    }
    str h = request.request_uri.get_host().to_lower();
    str u = request.request_uri.get_user();
    str fu = request.from.get_uri().get_user();
    str fh = request.from.get_uri().get_host().to_lower();
    str source_text = ip_adr_to_text(unmap_ipv4(request.peer.address), true);
    str source_port_text = source_text + str(":") + str(request.peer.port, 0);

    criterion table[] = {
        {"Identify trunk (IP address and DID match) %s", str()},
        {"Identify trunk (IP address and from match) %s", str()},
        {"Identify trunk (IP address and user match) %s", str()},
        {"Identify trunk (IP address/port and domain match) %s", str()},
        {"Identify trunk (IP address and domain match) %s", str()},
        {"Identify trunk (IP address/port match) %s", str()},
        {"Identify trunk (IP address match) %s", str()},
        {"Identify trunk (domain name match) %s", str()},
    };
    for (auto& [name, t] : srvtrunks) {
        if (t.direction == "o" || t.disabled) continue;
        bool user = !t.account.empty() && t.account == u;
        bool from = !t.account.empty() && !t.registrar.empty() && fu == t.account && fh == t.registrar;
        bool domain = t.domains.count(h) > 0 || t.domains.count("localhost") > 0;
        bool address = false, address_port = false;
        if (t.addresses.empty()) {
            key_flags(t.trusted_addresses, request.transport, request.peer, address, address_port);
        } else if (!request.peer.address.empty()) {
            if (t.inbound_addresses.count(source_port_text))
                address_port = address = true;
            else if (t.inbound_addresses.count(source_text))
                address = true;
        }
        bool did = !t.dids.empty() && t.dids.count(number_to_global(t.country_code, t.area_code, u)) > 0;
        if (address && did) table[0].candidate = name;
        if (address && from) table[1].candidate = name;
        if (address && user) table[2].candidate = name;
        if (address_port && domain) table[3].candidate = name;
        if (address && domain) table[4].candidate = name;
        if (address_port) table[5].candidate = name;
        if (address) table[6].candidate = name;
        // A domain is no proof of origin: a trunk known by nothing but its
        // domain (or "localhost") claims a request only when the request is
        // authenticated, or will be, with the trunk's own credentials.
        bool authenticated = request.authenticated || !t.password.empty();
        if (domain && authenticated && t.outbound_proxy.empty() && t.addresses.empty()) table[7].candidate = name;
    }
    for (const criterion& c : table) {
        if (c.candidate.empty()) continue;
        log_line(log_trunk, level_event, c.text, &c.candidate);
        return c.candidate;
    }
    log_line(log_trunk, level_trace, "Could not find a trunk (%d trunks)", static_cast<int>(srvtrunks.size()));
    return str();
}

bool trunk_source_verified(const str& trunk_name_key, const sip_message& request) {
    srv_run_mutex.must_own("trunk_source_verified", __LINE__);
    const trunk* t = find_srvtrunk(trunk_name_key);
    if (!t || request.peer.address.empty()) return false;
    // A trunk that only registers has no address of its own: the registrar
    // it registers with, which answered from there, sends its calls.
    if (t->flow_transport != 0 && t->flow_transport == request.transport &&
        unmap_ipv4(t->flow_destination.address) == unmap_ipv4(request.peer.address))
        return true;
    bool address = false, address_port = false;
    key_flags(t->trusted_addresses, request.transport, request.peer, address, address_port);
    if (address) return true;
    key_flags(t->source_addresses, request.transport, request.peer, address, address_port);
    if (address) return true;
    str source_text = ip_adr_to_text(unmap_ipv4(request.peer.address), true);
    str source_port_text = source_text + str(":") + str(request.peer.port, 0);
    return t->inbound_addresses.count(source_port_text) > 0 || t->inbound_addresses.count(source_text) > 0;
}

void add_to_trusted(const str& trunk_name_key, int transport, const ip_port& destination) {
    srv_run_mutex.must_own("add_to_trusted", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (t) t->pending_trusted_addresses.insert(transport_address_key(transport, destination));
}

void add_to_sources(const str& trunk_name_key, int transport, const ip_port& destination) {
    srv_run_mutex.must_own("add_to_sources", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (t) t->pending_source_addresses.insert(transport_address_key(transport, destination));
}

void add_to_inbound(const str& trunk_name_key, const str& address_text) {
    srv_run_mutex.must_own("add_to_inbound", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (t) t->pending_inbound_addresses.insert(address_text);
}

int get_service_access_fail_count(const str& trunk_name_key) {
    srv_run_mutex.must_own("get_service_access_fail_count", __LINE__);
    if (is_loopback_trunk(trunk_name_key)) return 0;
    trunk* t = find_srvtrunk(trunk_name_key);
    return t ? t->service_access_fail_count : 0;
}

void increase_service_access_fail_count(const str& trunk_name_key) {
    srv_run_mutex.must_own("increase_service_access_fail_count", __LINE__);
    if (is_loopback_trunk(trunk_name_key)) return;
    trunk* t = find_srvtrunk(trunk_name_key);
    if (t && t->service_access_fail_count < 0x7fffffff) t->service_access_fail_count++;
}

void reset_service_access_fail_count(const str& trunk_name_key) {
    srv_run_mutex.must_own("reset_service_access_fail_count", __LINE__);
    if (is_loopback_trunk(trunk_name_key)) return;
    trunk* t = find_srvtrunk(trunk_name_key);
    if (t) t->service_access_fail_count = 0;
}
