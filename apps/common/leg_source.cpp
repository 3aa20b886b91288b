#include "apps/common/leg_source.h"

#include <arpa/inet.h>

#include "core/clock.h"
#include "db/tables.h"
#include "net/access_list.h"

str source_address(const str& source) {
    unsigned char bytes[16];
    int open = source.find("[");
    int close = source.find("]");
    if (open >= 0 && close > open) {
        str text = source.substr(open + 1, close - open - 1);
        if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return str(bytes, 16);
    }
    str separators(": ;/");
    for (int i = 0;; i++) {
        str field = source.word(i, separators);
        if (field.empty()) return str();
        if (inet_pton(AF_INET, field.c_str(), bytes) == 1) return str(bytes, 4);
    }
}

void count_wrong_pin(int leg, const str& account, const char* what) {
    str address = source_address(legs.get(leg, "source"));
    if (!address.empty())
        authentication_result(rtimestamp::current(), address, false, true, str(what), str(), str(), account);
}
