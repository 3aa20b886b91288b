// Shared by the call record tests: a fresh root with the record tables
// declared and empty, a domain with extensions and a trunk, and legs and
// call objects written the way call control leaves them when it removes a
// leg.
#pragma once

#include <string>

#include "bus/bus.h"
#include "core/clock.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "provisioning/web_client.h"
#include "routing/call_records.h"
#include "routing/mos_graph.h"
#include "tests/db/db_fixture.h"

// 5 March 2014 09:40:12 GMT.
constexpr uint64_t cdr_test_now_s = 1394012412;

inline std::string cdr_ms_text(uint64_t seconds, int ms = 0) {
    return s(ms_timestamp(seconds * 1000 + static_cast<uint64_t>(ms)).to_text());
}

inline std::vector<queued_email>& cdr_test_mails() {
    static std::vector<queued_email> mails;
    return mails;
}

class cdr_test : public db_test::root_fixture {
protected:
    int domain = 0, alice = 0, bob = 0, carol = 0, trunk = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        declare_cdr_tables();
        for (db_table* t : {&cdrt, &cdre, &cdri}) t->delete_all();
        clear_bus_queues();
        web_requests.clear();
        reset_mos_graphs();
        cdr_test_mails().clear();
        email_recorders.queued = [](const queued_email& m) { cdr_test_mails().push_back(m); };
        domain = db_test::add_domain("office");
        alice = db_test::add_account(domain, "41");
        bob = db_test::add_account(domain, "42");
        carol = db_test::add_account(domain, "43");
        trunk = trunks.new_row(false);
        db_test::put(trunks, trunk, "name", "Carrier & Co");
    }
    void TearDown() override {
        email_recorders.queued = nullptr;
        web_requests.clear();
        clear_bus_queues();
        db_test::root_fixture::TearDown();
    }

    int make_call(const char* from = "\"Alice\" <sip:41@office>", const char* to = "<sip:0301234567@office>") {
        int c = cobjs.new_row(false);
        db_test::put(cobjs, c, "id", "cobj" + std::to_string(c));
        db_test::put(cobjs, c, "type", "attendant");
        db_test::put(cobjs, c, "domain", std::to_string(domain));
        db_test::put(cobjs, c, "from", from);
        db_test::put(cobjs, c, "to", to);
        return c;
    }
    // A leg of the call; connected seconds before now when talk >= 0.
    int make_leg(int c, bool inbound, int extension, const std::string& trunk_text, int talk = -1) {
        int l = legs.new_row(false);
        db_test::put(legs, l, "ref", std::to_string(c));
        db_test::put(legs, l, "cid", "sip-" + std::to_string(l) + "@host");
        db_test::put(legs, l, "inbound", inbound ? "true" : "false");
        if (extension) db_test::put(legs, l, "ext", std::to_string(extension));
        if (!trunk_text.empty()) db_test::put(legs, l, "trunk", trunk_text);
        uint64_t now = ms_timestamp().seconds();
        db_test::put(legs, l, "start", cdr_ms_text(now - 120, 250));
        if (talk >= 0) db_test::put(legs, l, "connect", cdr_ms_text(now - static_cast<uint64_t>(talk), 500));
        db_test::put(legs, l, "source", "udp:127.0.0.1:5060");
        return l;
    }
    static std::string cell(db_table& t, int row, const char* column) { return db_test::get(t, row, column); }
    // The rows of the table in order, as "column=value" of the columns asked.
    static std::vector<std::string> rows(db_table& t, std::initializer_list<const char*> columns) {
        std::vector<std::string> out;
        for (int r = t.first_row(); r; r = t.next_row(r)) {
            std::string line;
            for (const char* c : columns) line += std::string(line.empty() ? "" : " ") + c + "=" + cell(t, r, c);
            out.push_back(line);
        }
        return out;
    }
    // The DeleteFile names posted to the server side.
    static std::vector<std::string> deleted_files() {
        std::vector<std::string> out;
        for (const str& text : srv_queue_texts()) {
            std::string t = s(text);
            size_t a = t.find("<Name>");
            if (t.find("DeleteFile") == std::string::npos || a == std::string::npos) continue;
            out.push_back(t.substr(a + 6, t.find("</Name>") - a - 6));
        }
        return out;
    }
};
