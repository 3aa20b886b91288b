// A fixture root with one domain for the presence tests, and readers of
// what reached the server side: the NOTIFYs and the MESSAGEs queued.
#pragma once

#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/xml.h"
#include "tests/db/db_fixture.h"

namespace presence_test {

using namespace db_test;

// One element of a queued bus message, unescaped.
inline std::string element(const std::string& text, const std::string& name, size_t from = 0) {
    size_t open = text.find("<" + name + ">", from);
    size_t close = text.find("</" + name + ">", from);
    if (open == std::string::npos || close == std::string::npos) return std::string();
    open += name.size() + 2;
    return s(xml_unescape(z(text.substr(open, close - open))));
}

struct sent_notify {
    std::string call_id, event, type, body;
};

inline std::vector<sent_notify> notifies() {
    std::vector<sent_notify> out;
    for (const str& t : srv_queue_texts()) {
        std::string text = s(t);
        size_t at = text.find("<sns:SendNotify>");
        if (at == std::string::npos) continue;
        out.push_back({element(text, "CallID", at), element(text, "Event", at), element(text, "Type", at),
                       element(text, "Body", at)});
    }
    return out;
}

struct sent_message {
    std::string id, type, body;
};

inline std::vector<sent_message> sent_messages() {
    std::vector<sent_message> out;
    for (const str& t : srv_queue_texts()) {
        std::string text = s(t);
        size_t at = text.find("<sns:SendMessage>");
        if (at == std::string::npos) continue;
        out.push_back({element(text, "ID", at), element(text, "Type", at), element(text, "Body", at)});
    }
    return out;
}

class presence_fixture : public root_fixture {
protected:
    int domain = 0;

    void SetUp() override {
        root_fixture::SetUp();
        clear_bus_queues();
        domain = add_domain("pbx.example");
    }
    void TearDown() override {
        clear_bus_queues();
        root_fixture::TearDown();
    }
    int extension(const char* name) { return add_account(domain, name); }
    void setting(int account, const char* column, const std::string& value) {
        put(extensions, users.get(account, "id").to_int(), column, value);
    }
    int subscription(int watched, int watcher, const char* event, const char* callid) {
        int row = add_registration(watched, watcher, event, callid, expiry_hex(3600), "sip:w@127.0.0.1:5099");
        put(registrations, row, "domain", std::to_string(domain));
        return row;
    }
    // A call object with one leg; the leg's extension and state given.
    int call(const char* from, const char* to, const char* state, int ext, const char* leg_state, int& leg) {
        int c = cobjs.new_row(false);
        put(cobjs, c, "from", from);
        put(cobjs, c, "to", to);
        put(cobjs, c, "state", state);
        put(cobjs, c, "domain", std::to_string(domain));
        leg = add_leg(c, ext, leg_state, "cid-1");
        put(cobjs, c, "leg", std::to_string(leg));
        return c;
    }
    int add_leg(int c, int ext, const char* state, const char* cid) {
        int leg = legs.new_row(false);
        put(legs, leg, "ref", std::to_string(c));
        put(legs, leg, "ext", std::to_string(ext));
        put(legs, leg, "state", state);
        put(legs, leg, "cid", cid);
        return leg;
    }
};

}  // namespace presence_test
