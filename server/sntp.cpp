// SNTP answers with the machine's wall-clock time. Called by run_server on
// the main thread; no state but the two sockets, never logs per datagram and
// never disciplines the clock.
#include "server/sntp.h"

#include "core/clock.h"
#include "net/interfaces.h"
#include "net/ip_routing.h"
#include "server/process_start.h"
#include "settings/settings_registry.h"

udp sntp_socket4;
udp sntp_socket6;

namespace {

void put_u32(str& out, uint32_t v) {
    char b[4] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    out.append(b, 4);
}

}  // namespace

int ms_fraction(uint64_t ms) { return static_cast<int>(ms % 1000); }

str ntp_timestamp(uint64_t ms) {
    str out;
    put_u32(out, static_cast<uint32_t>(ms / 1000 + 2208988800ULL));
    put_u32(out, static_cast<uint32_t>(ms_fraction(ms)) * 4294967u);
    return out;
}

str sntp_reply(const str& request, uint64_t now_ms, const str& own_address) {
    if (request.length() < 48 || (request.at(0) & 7) != 3) return str();
    str stamp = ntp_timestamp(now_ms);
    str reply;
    const char head[4] = {0x1C, 2, 0, char(0xEE)};
    reply.append(head, 4);
    put_u32(reply, 0);  // root delay
    put_u32(reply, 0);  // root dispersion
    if (own_address.length() == 4)
        reply += own_address;
    else
        reply += "IPv6";
    // Clients discard a reply whose reference time is zero (unsynchronised
    // server) or whose originate time is not their own transmit time, so
    // the reference is "now" and the request's transmit stamp is echoed.
    reply += stamp;
    reply += request.substr(40, 8);
    reply += stamp;
    reply += stamp;
    return reply;
}

void sntp_open_sockets() {
    str port = ctrl_read_registry(setting::ip_ntp_port);
    if (!port.is_integer()) return;
    int number = port.to_int();
    if (system_ipv4) sntp_socket4.bind(number, str(), true);
    if (system_ipv6)
        sntp_socket6.bind(number, str(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16), true);
}

void sntp_answer(udp& socket, const str& data, const ip_port& source) {
    (void)socket;
    str reply = sntp_reply(data, ms_timestamp().value, get_ip_adr(source));
    if (reply.empty()) return;
    udp& out = source.address.length() == 16 ? sntp_socket6 : sntp_socket4;
    out.set_destination(source);
    out.send(reply);
}
