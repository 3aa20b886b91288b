// The published web listeners and the look-ups of the own web address.
// The views have their own lock; nothing here touches a socket.
#include "net/web_address.h"

#include "core/host_port.h"
#include "core/mutex.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/ip_routing.h"

namespace {

mutex view_mutex;
std::vector<web_listener_view> listener_views;  // guarded by view_mutex

std::vector<web_listener_view> snapshot() {
    mutex_hold hold(view_mutex, "listener_snapshot", __LINE__);
    return listener_views;
}

}  // namespace

void set_web_listener_views(std::vector<web_listener_view> views) {
    mutex_hold hold(view_mutex, "update_listener_views", __LINE__);
    listener_views.swap(views);
}

void split_port_list(const str& list, std::list<str>& out) {
    for (int i = 0;; i++) {
        str entry = list.word(i, str::lws);
        if (entry.empty()) return;
        str port = host_port_get_port(entry);
        if (port.empty()) {
            if (system_ipv4) out.push_back(str("0.0.0.0/") + entry);
            if (system_ipv6) out.push_back(str("[::]/") + entry);
            continue;
        }
        str host = host_port_get_host(entry);
        out.push_back(str_format("%s/%s", &host, &port));
    }
}

str get_web_host(const str& destination, bool https) {
    int default_port = https ? 443 : 80;
    int port = 0;
    for (const web_listener_view& v : snapshot())
        if (v.kind == stream_kind::undecided && (v.tls != 0) == https) port = v.port;
    str address = get_ip_adr(destination);
    str host = address.empty() ? str("localhost") : ip_adr_to_text(address, true);
    if (port == default_port) return host;
    return str_format("%s:%d", &host, port);
}

bool has_web_listener(bool https) {
    for (const web_listener_view& v : snapshot())
        if (v.kind == stream_kind::undecided && (v.tls != 0) == https) return true;
    return false;
}

str http_port_for(const str& local_address, int tls) {
    for (const web_listener_view& v : snapshot())
        if ((v.kind == stream_kind::undecided || v.kind == stream_kind::http) &&
            v.address_length == local_address.length() && v.tls == tls)
            return str(v.port, 0);
    return str();
}

str ldap_port_for(const str& local_address) {
    for (const web_listener_view& v : snapshot())
        if (v.kind == stream_kind::ldap && v.address_length == local_address.length()) return str(v.port, 0);
    return str();
}
