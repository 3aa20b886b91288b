// The SNMPv1 agent: strict BER parsing of GetRequest PDUs (long-form
// lengths included), the status values and the GetResponse. Called by
// run_server under ctrl_run_mutex; a malformed request gets no answer.
#include "server/snmp.h"

#include "callport/media_load.h"
#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "server/rtp_thread.h"
#include "server/startup.h"
#include "settings/settings_registry.h"
#include "sip/sip_receive.h"

int rtp_timeout_events = 0;
int call_timeout_events = 0;

namespace {

const int no_such_name = 2;

str hex_text(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < bytes.length(); i++) {
        unsigned char b = static_cast<unsigned char>(bytes.at(i));
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One TLV read from data at pos; false when the header or the content runs
// past the end, or the length form is indefinite or too long.
struct tlv {
    int tag = 0;
    int header = 0;  // bytes of tag and length
    str content;
    int total() const { return header + content.length(); }
};

bool read_tlv(const str& data, int pos, tlv& out) {
    int n = data.length();
    if (pos < 0 || pos + 2 > n) return false;
    out.tag = static_cast<unsigned char>(data.at(pos));
    int first = static_cast<unsigned char>(data.at(pos + 1));
    int length = 0, header = 2;
    if (first < 0x80) {
        length = first;
    } else {
        int count = first & 0x7F;
        if (count == 0 || count > 3 || pos + 2 + count > n) return false;
        for (int i = 0; i < count; i++) length = length * 256 + static_cast<unsigned char>(data.at(pos + 2 + i));
        header += count;
    }
    if (length > n - pos - header) return false;
    out.header = header;
    out.content = data.substr(pos + header, length);
    return true;
}

bool read_integer(const str& data, int& pos, str& whole, int32_t& value) {
    tlv t;
    if (!read_tlv(data, pos, t) || t.tag != 0x02 || t.content.empty() || t.content.length() > 4) return false;
    whole = data.substr(pos, t.total());
    uint32_t v = (static_cast<unsigned char>(t.content.at(0)) & 0x80) ? 0xFFFFFFFFu : 0;
    for (int i = 0; i < t.content.length(); i++) v = (v << 8) | static_cast<unsigned char>(t.content.at(i));
    value = static_cast<int32_t>(v);
    pos += t.total();
    return true;
}

str encode_unsigned(uint32_t value) {
    str out;
    char b[5];
    int n = 0;
    do {
        b[n++] = char(value & 0xFF);
        value >>= 8;
    } while (value);
    if (static_cast<unsigned char>(b[n - 1]) & 0x80) b[n++] = 0;
    for (int i = n - 1; i >= 0; i--) out += b[i];
    return out;
}

int count_rows(db_table& table, const str& column, const str& value) {
    int n = 0;
    for (int row = table.first_row(); row; row = table.next_row(row))
        if (table.get(row, column) == value) n++;
    return n;
}

}  // namespace

str ber_encode_integer(int32_t value) {
    str out;
    char b[4];
    int n = 0;
    int32_t v = value;
    for (;;) {
        b[n++] = char(v & 0xFF);
        int32_t rest = v >> 8;  // arithmetic shift keeps the sign
        bool sign = (b[n - 1] & 0x80) != 0;
        if ((rest == 0 && !sign) || (rest == -1 && sign) || n == 4) break;
        v = rest;
    }
    for (int i = n - 1; i >= 0; i--) out += b[i];
    return out;
}

uint32_t ber_decode_integer(const str& bytes) {
    uint32_t r = 0;
    for (int i = 0; i < bytes.length(); i++) r = r * 256 + static_cast<unsigned char>(bytes.at(i));
    return r;
}

uint32_t ber_read_subid(str& content) {
    uint32_t r = 0;
    int i = 0;
    while (i < content.length()) {
        unsigned char b = static_cast<unsigned char>(content.at(i++));
        r = (r << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    content = content.substr(i);
    return r;
}

str ber_length(int length) {
    str out;
    if (length < 0x80) {
        out += char(length);
    } else if (length < 0x100) {
        out += char(0x81);
        out += char(length);
    } else if (length < 0x10000) {
        out += char(0x82);
        out += char(length >> 8);
        out += char(length & 0xFF);
    } else {
        out += char(0x83);
        out += char((length >> 16) & 0xFF);
        out += char((length >> 8) & 0xFF);
        out += char(length & 0xFF);
    }
    return out;
}

str ber_tlv(int tag, const str& content) {
    str out;
    out += char(tag);
    out += ber_length(content.length());
    out += content;
    return out;
}

void snmp_add_varbind(str& bindings, const str& identifier, int32_t value, bool counter) {
    str encoded = counter ? ber_tlv(0x41, encode_unsigned(static_cast<uint32_t>(value)))
                          : ber_tlv(0x02, ber_encode_integer(value));
    bindings += ber_tlv(0x30, identifier + encoded);
}

bool snmp_mib_value(const str& identifier, str& bindings) {
    tlv t;
    if (!read_tlv(identifier, 0, t) || t.tag != 0x06) return false;
    str content = t.content;
    const uint32_t prefix[] = {43, 6, 1, 4, 1, uint32_t(snmp_enterprise), 1};
    for (uint32_t expected : prefix) {
        if (content.empty() || ber_read_subid(content) != expected) return false;
    }
    if (content.empty()) return false;
    uint32_t n = ber_read_subid(content);
    if (n > 19) return false;
    // Object 0 is the table's own root: known, but it has no value, so the
    // answer leaves it out without counting it as an unknown object.
    if (n == 0) {
        log_line(log_snmp, level_trace, "SNMP: Unknown ID %d", 0);
        return true;
    }
    int32_t value = 0;
    bool counter = false;
    switch (n) {
    case 1: value = cobjs.size(); break;
    case 2: value = registrations.size(); break;
    case 3: value = messages.size(); break;
    case 4: value = calls_ended_unanswered; break;
    case 5: value = calls_ended_answered; break;
    case 6: value = media_load().load; break;
    case 7: value = emails_sent; break;
    case 8: value = email_failures; break;
    case 9: value = last_email_failed; break;
    // The low words of the 64-bit packet counts pass 2^31 after weeks of
    // traffic: an INTEGER would then show a negative count, while a
    // Counter32 wraps at 2^32 the way managers compute rates from.
    case 10:
        value = static_cast<int32_t>(static_cast<uint32_t>(sip_receive));
        counter = true;
        break;
    case 11:
        value = static_cast<int32_t>(static_cast<uint32_t>(sip_transmit));
        counter = true;
        break;
    case 12: value = str::allocated_size < 0 ? 0 : str::allocated_size; break;
    case 13: value = legs.size(); break;
    case 14:
    case 15: {
        if (content.empty()) return false;
        uint32_t trunk = ber_read_subid(content);
        if (trunk == 0 || trunk > 0x7FFFFFFF || !trunks.has_row(static_cast<int>(trunk))) {
            log_line(log_snmp, level_trace, "SNMP: Invalid trunk %d for SNMP id %d", int(trunk & 0x7FFFFFFF), int(n));
            return false;
        }
        if (n == 14) {
            value = count_rows(legs, str("trunk"), str(static_cast<int>(trunk), 0));
        } else {
            if (!trunks.cell_is(static_cast<int>(trunk), "type", "register")) {
                log_line(log_snmp, level_trace, "SNMP: Invalid trunk type for SNMP id %d", int(n));
                return false;
            }
            value = trunks.get_int(static_cast<int>(trunk), "status");
        }
        break;
    }
    case 16: {
        int64_t ns = rtimestamp::current() - start_time;
        value = static_cast<int32_t>((ns + 500000000) / 1000000000);
        break;
    }
    case 17: value = rtp_timeout_events; break;
    case 18: value = call_timeout_events; break;
    case 19: value = count_rows(registrations, str("event"), str()); break;
    }
    snmp_add_varbind(bindings, identifier, value, counter);
    return true;
}

str snmp_response(const str& request, const str& community) {
    tlv message;
    if (!read_tlv(request, 0, message) || message.tag != 0x30) {
        log_line(log_snmp, level_event, str("SNMP: Not a SNMP PDU (packet ignored)"));
        return str();
    }
    const str& m = message.content;
    int pos = 0;
    str whole;
    int32_t version = -1;
    tlv given;
    if (!read_integer(m, pos, whole, version) || version != 0 || !read_tlv(m, pos, given) || given.tag != 0x04 ||
        given.content != community) {
        log_line(log_snmp, level_event,
                 str("SNMP: Expecting SNMPv1 packet with the configured community (packet ignored)"));
        return str();
    }
    pos += given.total();
    tlv pdu;
    if (!read_tlv(m, pos, pdu) || pdu.tag != 0xA0) {
        if (log_enabled(log_snmp, level_event))
            log_add_message(log_snmp, level_event, str("SNMP: Expecting GET (packet ignored)"),
                            log_enabled(log_snmp, level_packet) ? hex_text(request) : str());
        return str();
    }
    const str& p = pdu.content;
    pos = 0;
    str request_id;
    int32_t ignored;
    str skip;
    tlv list;
    if (!read_integer(p, pos, request_id, ignored) || !read_integer(p, pos, skip, ignored) ||
        !read_integer(p, pos, skip, ignored) || !read_tlv(p, pos, list) || list.tag != 0x30) {
        log_line(log_snmp, level_event, str("SNMP: Malformed GET request (packet ignored)"));
        return str();
    }
    str bindings;
    int error_index = 0, index = 0;
    for (int at = 0; at < list.content.length();) {
        tlv binding;
        tlv identifier;
        if (!read_tlv(list.content, at, binding) || binding.tag != 0x30 || !read_tlv(binding.content, 0, identifier) ||
            identifier.tag != 0x06) {
            log_line(log_snmp, level_event, str("SNMP: Malformed variable binding (packet ignored)"));
            return str();
        }
        index++;
        str oid = binding.content.substr(0, identifier.total());
        if (!snmp_mib_value(oid, bindings)) {
            if (error_index == 0) error_index = index;
            log_line(log_snmp, level_trace, str("SNMP: Received unknown object identifier ") + hex_text(oid));
        }
        at += binding.total();
    }
    // An object that is not answered fails the whole GET with noSuchName and
    // the position of the first such binding; the bindings go back as asked.
    str error_part;
    if (error_index) {
        bindings = list.content;
        error_part = ber_tlv(0x02, ber_encode_integer(no_such_name)) + ber_tlv(0x02, ber_encode_integer(error_index));
    } else {
        error_part = ber_tlv(0x02, ber_encode_integer(0)) + ber_tlv(0x02, ber_encode_integer(0));
    }
    str body = request_id + error_part + ber_tlv(0x30, bindings);
    str out = ber_tlv(0x02, ber_encode_integer(0)) + ber_tlv(0x04, community) + ber_tlv(0xA2, body);
    return ber_tlv(0x30, out);
}

void snmp_handle_packet(udp& socket, const str& data, const ip_port& source) {
    str trusted = ctrl_read_registry(setting::snmp_trusted_ip).trim(str(" \t\r\n"));
    if (!address_in_list(source.address, trusted)) {
        log_line(log_snmp, level_event, str("SNMP: Received packet from non-trusted source ") + source.to_text());
        return;
    }
    if (data.empty()) return;
    str response = snmp_response(data, ctrl_read_registry(setting::ip_snmp_community));
    if (response.empty()) return;
    socket.set_destination(source);
    socket.send(response);
}
