// libFuzzer target of the DNS message reader: every input is read as an
// answer datagram and what was read is checked as the resolver checks it;
// the names at the first offsets are read on their own; and the input taken
// as a name is encoded as a query whose name must read back as the name's
// canonical form. Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "net/dns_message.h"

namespace {

void read_records(const std::vector<dns_record>& records, const str& question) {
    for (const dns_record& r : records) {
        dns_cache_key(dns_type_of_code(r.type_code), r.owner);
        is_usable_dns_target(r.text);
        is_plain_dns_name(r.owner);
        is_usable_dns_target(r.flags);
        is_usable_dns_target(r.services);
        is_usable_dns_target(r.regexp);
        is_usable_dns_target(r.replacement);
        if (r.owner == question) dns_canonical_name(r.owner);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str message(data, static_cast<int>(size));
    dns_reply reply;
    if (parse_dns_reply(message, reply)) {
        dns_record_type_text(dns_type_of_code(reply.question_code));
        read_records(reply.answers, reply.question);
        read_records(reply.authority, reply.question);
    }
    dns_packet_id(message);
    for (int offset = 0; offset < 16 && offset < message.length(); offset++) {
        int next = 0;
        bool ok = false;
        read_dns_name(message, offset, next, ok);
    }

    str query = build_dns_query(message, 0x1234, dns_type_srv);
    if (!query.empty()) {
        int next = 0;
        bool ok = false;
        str name = read_dns_name(query, 12, next, ok);
        if (!ok || name != dns_canonical_name(message) || next + 4 != query.length()) __builtin_trap();
    }
    return 0;
}
