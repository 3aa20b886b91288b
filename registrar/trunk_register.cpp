// Starting a trunk's registration, the discover step, the REGISTER itself,
// its final response and the refresh. Called by the trunk set-up handlers,
// the SIP stack and the timers under srv_run_mutex; it never logs a password
// or a credential.
#include "registrar/trunk_register.h"

#include <algorithm>

#include "bus/trunk_status_messages.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_routing.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"

namespace {

void schedule_refresh(trunk& t, int seconds) {
    t.refresh_timer.callback(sip_thread_queue, rtimestamp::from_seconds(seconds),
                             callback_argument(trunk::refresh_procedure, t.name));
}

// The integer value of a header or parameter text, clamped to 0 .. the
// longest registration (numbers that would overflow count as the longest).
int bounded_seconds(const str& text) {
    str v = text.trim(str::lws);
    if (v.empty()) return 0;
    long long n = 0;
    for (int i = 0; i < v.length(); i++) {
        int c = v.at(i);
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > trunk_max_expires_seconds) return trunk_max_expires_seconds;
    }
    return static_cast<int>(n);
}

int requested_expires(const trunk& t) {
    // Anything but a number asks for the default hour.
    int asked = t.expires.is_integer() && t.expires.to_int() >= 0 ? bounded_seconds(t.expires) : 3600;
    return std::max(asked, t.min_expires);
}

// G of a successful response: its Contacts' expiries.
int granted_seconds(const trunk& t, const sip_message& response) {
    const auto& contacts = response.contact;
    if (contacts.size() == 1) {
        str p = contacts.front().get_param(str("expires"));
        return bounded_seconds(p.empty() ? response.expires : p);
    }
    if (contacts.empty()) return 0;
    if (!t.line_hash.empty())
        for (const name_addr& c : contacts)
            if (c.get_uri().get_param(str("line")) == t.line_hash) return bounded_seconds(c.get_param(str("expires")));
    log_line(log_sip, level_info, "Registrar returned %d bindings, but line parameter has been erased",
             static_cast<int>(contacts.size()));
    int g = 0;
    for (const name_addr& c : contacts) {
        int v = bounded_seconds(c.get_param(str("expires")));
        if (g == 0 || v < g) g = v;
    }
    return g;
}

str auth_info_nextnonce(const sip_message& response) {
    str info = response.get_header(str("Authentication-Info"), str());
    for (int i = 0; i < 32; i++) {
        str item = info.field(i, ',').trim(str::lws);
        if (item.empty()) break;
        int eq = item.find("=");
        if (eq < 0) continue;
        if (!item.left(eq).trim(str::lws).equals_nocase("nextnonce")) continue;
        return item.substr(eq + 1).trim(str::lws).trim('"');
    }
    return str();
}

void clear_flow(trunk& t) {
    t.flow_transport = 0;
    t.flow_destination.clear();
    t.flow_socket.clear();
}

}  // namespace

str trunk_user_agent() { return user_agent_text(); }

void trunk::start_registration() {
    srv_run_mutex.must_own("start_registration", __LINE__);
    if (disabled) {
        log_line(log_trunk, level_event, "Trunk %s is disabled. Not sending registration", &trunk_name);
        return;
    }
    prepare_identifiers();
    mapped_address.clear();
    send_discover();
}

void trunk::send_discover() {
    srv_run_mutex.must_own("send_discover", __LINE__);
    prepare_identifiers();
    pending_trusted_addresses.clear();
    pending_inbound_addresses.clear();
    if (outbound_proxy.empty() && addresses.empty()) {
        log_line(log_trunk, level_trace, "Trunk %s: no need to send discover message", &name);
        finish_trusted_address(name);
        send_source_discover();
        return;
    }
    // The discover step itself resolves the proxy or the registrar.
    source_addresses.clear();
    pending_source_addresses.clear();
    name_addr anonymous(str("<sip:thisis@anonymous.invalid>"));
    sip_message discover(m_discover, anonymous, anonymous, call_id, m_discover);
    discover.outbound_proxy = outbound_proxy;
    str lines;
    for (int i = 0;; i++) {
        str word = addresses.word(i, str(" \t"));
        if (word.empty()) break;
        lines += str("discover ") + word + str::crlf;
    }
    discover.targets = lines;
    sip_uri ruri(str("sip"), str(), address_of_record().get_uri().get_host(), port_part(registrar));
    discover.request_uri = ruri;
    discover.trunk_name = name;
    state = 3;
    log_line(log_trunk, level_trace, "Trunk %s: sending discover message for %s", &name, &registrar);
    send_packet(discover);
}

// A trunk known by its registrar alone registers with one proxy of the
// registrar's domain, and the carrier may send its calls from any other:
// the registrar is routed like the discover step routes it, under a Call-ID
// of its own, and every destination found becomes a source address.
void trunk::send_source_discover() {
    srv_run_mutex.must_own("send_source_discover", __LINE__);
    pending_source_addresses.clear();
    str host = address_of_record().get_uri().get_host();
    if (host.empty()) {
        source_addresses.clear();
        return;
    }
    name_addr anonymous(str("<sip:thisis@anonymous.invalid>"));
    sip_message discover(m_discover, anonymous, anonymous, str("sources-") + call_id, m_discover);
    discover.request_uri = sip_uri(str("sip"), str(), host, port_part(registrar));
    discover.trunk_name = name;
    discover.discover_sources = true;
    send_packet(discover);
}

void finish_sources(const str& trunk_name_key) {
    srv_run_mutex.must_own("finish_sources", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    // A trunk given a proxy or addresses meanwhile has a discover step of
    // its own.
    if (!t || !t->outbound_proxy.empty() || !t->addresses.empty()) return;
    t->source_addresses = t->pending_source_addresses;
    str list;
    for (const str& entry : t->source_addresses) list += str(" ") + entry;
    if (!list.empty())
        log_line(log_trunk, level_trace, "Trunk %s (%s) takes calls from the registrar's addresses:%s", &t->name,
                 &t->trunk_name, &list);
}

void finish_trusted_address(const str& trunk_name_key) {
    srv_run_mutex.must_own("finish_trusted_address", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (!t) return;
    t->trusted_addresses = t->pending_trusted_addresses;
    t->inbound_addresses = t->pending_inbound_addresses;
    if (t->flow_transport != 0) clear_flow(*t);
    str list;
    for (const str& entry : t->addresses.empty() ? t->trusted_addresses : t->inbound_addresses)
        list += str(" ") + entry;
    if (!list.empty())
        log_line(log_trunk, level_trace, "Trunk %s (%s) is associated with the following addresses:%s", &t->name,
                 &t->trunk_name, &list);
    if (!t->account.empty()) t->send_register();
}

void trunk::send_register() {
    srv_run_mutex.must_own("send_register", __LINE__);
    if (disabled) {
        log_line(log_trunk, level_event, "Trunk %s is disabled. Not sending registration", &trunk_name);
        return;
    }
    name_addr aor = address_of_record();
    name_addr from = aor;
    from.set_tag(from_tag);
    register_message = sip_message(m_register, from, aor, call_id, m_register);
    sip_message& m = register_message;
    m.add_header(str("User-Agent"), trunk_user_agent());

    str host, port;
    const str& mapped = mapped_address.address;
    bool zero = mapped.empty() || mapped == str('\0', mapped.length());
    if (zero)
        host = str("{x-pre-adr}");
    else
        host = ip_adr_to_text(mapped_address.address, true);
    port = mapped_address.port == 0 ? str("{x-pre-port}") : str(mapped_address.port, 0);
    int at = username.find("@");
    str user = !username.empty() && (at < 0 || at == username.length() - 1) ? username : account;
    sip_uri contact_uri(str("sip"), user, host, port);
    contact_uri.set_param(str("transport"), str("{x-pre-trans}"));
    contact_uri.set_param(str("line"), line_hash);
    name_addr contact(contact_uri);
    if (send_instance && !instance_id.empty())
        contact.add_param(str("+sip.instance"), str("<") + instance_id + str(">"));
    m.contact.push_back(contact);

    m.expires = str(requested_expires(*this), 0);
    if (!proxy_require.empty()) m.add_header(str("Proxy-Require"), proxy_require);
    if (firewall) m.add_header(str("Proxy-Require"), str("com.nortelnetworks.firewall"));
    m.outbound_proxy = outbound_proxy;
    sip_uri ruri(str("sip"), str(), aor.get_uri().get_host(), aor.get_uri().get_port());
    m.request_uri = ruri;
    m.trunk_name = name;
    if (flow_transport != 0) {
        str t = transport_name(flow_transport);
        str a = ip_adr_to_text(flow_destination.address, true);
        m.targets = str_format("%s %s %d", &t, &a, flow_destination.port);
        m.socket_key = flow_socket;
    }
    m.auth_user = username;
    m.auth_password = password;
    m.add_header(str("Supported"), str("outbound"));
    if (!challenge.header.empty()) {
        str value = trunk_authorization_header(*this, m_register, m.request_uri.text());
        if (!value.empty()) m.add_header(challenge.header, value);
    }
    registration_metrics.request_sent(m.request_uri.get_host().to_lower(), str());
    state = 5;
    log_line(log_trunk, level_trace, "Trunk %s: Sending registration to %s", &trunk_name, &outbound_proxy);
    send_packet(m);
}

void trunk::registration_result(const sip_message& response) {
    srv_run_mutex.must_own("registration_result", __LINE__);
    int s = response.status;
    if (s < 200) return;
    if (s <= 299 && flow_transport == no_transport) {
        flow_transport = response.transport;
        flow_destination = response.peer;
        flow_socket = response.socket_key;
    } else if (s >= 300 && flow_transport != 0) {
        log_line(log_register, level_event, "Clearing outbound proxy for trunk %s (%s)", &name, &trunk_name);
        clear_flow(*this);
    }
    check_firewall_support(response);
    str next = auth_info_nextnonce(response);
    if (!next.empty()) {
        // A new nonce starts its own count: the next use is number 1.
        challenge.nonce = next;
        challenge.nc = 0;
    }
    str message = str(s, 0) + str(" ") + response.reason;

    if (s == 423) {
        // The registrar wants a longer registration: ask again at once with
        // its minimum, unless that asks for nothing new.
        int minimum = bounded_seconds(response.get_header(str("Min-Expires"), str()));
        if (minimum > requested_expires(*this)) {
            min_expires = minimum;
            registered = false;
            str report = registration_metrics.response_received(s, 0);
            post_trunk_status(name, message, str_format("Retry with expiry of %d seconds", minimum), report);
            log_line(log_trunk, level_event, "Registration on trunk %s (%s) asks for at least %d seconds", &name,
                     &trunk_name, minimum);
            send_register();
            return;
        }
    }
    if (s >= 300) {
        registered = false;
        log_line(log_trunk, level_event, "Registration on trunk %s (%s) failed with code %d. Retry in 60 seconds",
                 &name, &trunk_name, s);
        str report = registration_metrics.response_received(s, 0);
        post_trunk_status(name, message, str("Registration failed, retry after 60 seconds"), report);
        keep_alive_timeout.clear();
        stun_timer.clear();
        schedule_refresh(*this, trunk_retry_seconds);
        return;
    }
    int g = granted_seconds(*this, response);
    if (g < 1) {
        str report = registration_metrics.response_received(s, g);
        post_trunk_status(name, message, str("No refresh interval"), report);
        schedule_refresh(*this, trunk_retry_seconds);
        registered = false;
        return;
    }
    // A keep-alive interval without keep-alive packets makes the refresh the
    // keep-alive; a shorter grant still wins.
    if (keep_alive_interval > 0 && keep_alive_mode == 0) {
        long long twice = 2LL * keep_alive_interval;
        if (twice < g) g = static_cast<int>(twice);
    }
    int h = std::max(g / 2, trunk_min_refresh_seconds);
    str report = registration_metrics.response_received(s, g);
    post_trunk_status(name, message, str_format("Refresh interval %d seconds", h), report);
    schedule_refresh(*this, h);
    registered = true;
    log_line(log_trunk, level_trace, "Trunk %s: setup callback to send re-registration after %d seconds", &name, h);
    if (response.transport != transport_udp) {
        auto it = sip_connections.find(response.socket_key);
        if (it != sip_connections.end()) {
            it->second.carries_session = true;
            if (it->second.idle_timeout < g + 8) it->second.idle_timeout = g + 8;
        }
    }
    apply_keep_alive_configuration();
}

void trunk::refresh_procedure(const str& trunk_name_key) {
    srv_run_mutex.must_own("refresh_procedure", __LINE__);
    trunk* t = find_srvtrunk(trunk_name_key);
    if (!t) {
        log_line(log_trunk, level_error, "refresh_procedure: could not find the trunk - %s", &trunk_name_key);
        return;
    }
    log_line(log_trunk, level_trace, "Trunk %s: Preparing for re-registration", &trunk_name_key);
    if (t->registered && t->flow_transport != 0)
        t->send_register();
    else
        t->send_discover();
}

void reregister_timed_out_trunks() {
    mutex_hold hold(srv_run_mutex, "reregister_timed_out_trunks", __LINE__);
    std::vector<str> due;
    for (auto& [name, t] : srvtrunks)
        if (!t.account.empty() && !t.disabled && !t.registered && t.state == 4) due.push_back(name);
    for (const str& name : due) {
        log_line(log_trunk, level_error, "Re-Register after timeout on trunk %s", &name);
        trunk::refresh_procedure(name);
    }
}

str trunk_authorization_header(trunk& t, const str& method, const str& request_uri) {
    if (t.challenge.qop.empty()) return str();
    return repeat_authorization(t.challenge, method, request_uri);
}

void trunk_store_challenge(const str& call_id, const stored_challenge& c) {
    srv_run_mutex.must_own("trunk_store_challenge", __LINE__);
    auto it = find_from_index(trunk::index_callid, call_id);
    if (it == srvtrunks.end() || c.qop.empty()) return;
    trunk& t = it->second;
    t.challenge = c;
}

bool trunk_response(sip_message& response) {
    srv_run_mutex.must_own("trunk_response", __LINE__);
    if (response.cseq_method != m_register && response.cseq_method != m_discover) return false;
    auto it = find_from_index(trunk::index_callid, response.call_id);
    if (it == srvtrunks.end()) return false;
    if (response.cseq_method == m_discover) {
        // Only the transaction's own time-out answers a DISCOVER.
        if (response.status == 408) trunk_set_state(it->first, 4);
        return true;
    }
    if (response.status == 100) return true;
    it->second.registration_result(response);
    return true;
}
