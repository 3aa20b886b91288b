// Tests of the registration decisions on the control side: RegisterRequest,
// RRU, RegisterExpires and GetRegisterPolicy texts as the server side writes
// them, delivered through the control dispatcher on a fixture root, with the
// answers posted to the server side, the `registrations` rows and the
// notices recorded by the voicemail, presence, web and e-mail interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/xml.h"
#include "email/email_client.h"
#include "registrar/registration_decisions.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/email_recorder.h"
#include "tests/registrar/registrar_hook_recorder.h"
#include "tests/registrar/registration_recorder.h"

using namespace db_test;

namespace {

std::string esc(const std::string& text) { return s(xml_escape(z(text))); }

// One RegisterRequest with the elements in the order the server side writes
// them; optional elements are left out while empty.
struct register_request {
    std::string transport = "udp:192.0.2.10:5060";
    std::string event;
    std::string from;
    std::string to;
    std::string callid = "c1";
    unsigned cseq = 1;
    std::string expires = "60";
    std::string contact = "<sip:101@192.0.2.10:5060>";
    std::string instance;
    std::string www;
    std::string user_agent;
    std::string supported;
    std::string proxy_require;
    std::string body;

    std::string text() const {
        std::string out = "<sns:RegisterRequest>";
        auto add = [&](const char* name, const std::string& value, bool always) {
            if (always || !value.empty()) out += std::string("<") + name + ">" + esc(value) + "</" + name + ">";
        };
        add("Transport", transport, true);
        add("Event", event, true);
        add("From", from, true);
        add("To", to, true);
        add("Call-ID", callid, true);
        add("CSeq", std::to_string(cseq), true);
        add("Expires", expires, true);
        add("Contact", contact, true);
        add("Instance", instance, false);
        add("WWW", www, false);
        add("UserAgent", user_agent, false);
        add("Supported", supported, false);
        add("ProxyRequire", proxy_require, false);
        add("env:Body", body, false);
        return out + "</sns:RegisterRequest>";
    }
};

std::string response(const std::string& callid, unsigned cseq, int code, const std::string& text, int expires,
                     const std::string& replaced = "") {
    return "<sns:RegisterResponse><CallID>" + esc(callid) + "</CallID><CSeq>" + std::to_string(cseq) + "</CSeq><Code>" +
           std::to_string(code) + "</Code><Explanation>" + esc(text) + "</Explanation><Expires>" +
           std::to_string(expires) + "</Expires>" +
           (replaced.empty() ? std::string() : "<Replaced>" + esc(replaced) + "</Replaced>") +
           "</sns:RegisterResponse>";
}

// Every message element of the given name posted to the server side, in order.
std::vector<std::string> posted(const std::string& name) {
    std::vector<std::string> out;
    std::string open = "<sns:" + name + ">", close = "</sns:" + name + ">";
    for (const str& text : srv_queue_texts()) {
        std::string t = s(text);
        for (size_t at = t.find(open); at != std::string::npos; at = t.find(open, at + 1)) {
            size_t end = t.find(close, at);
            if (end != std::string::npos) out.push_back(t.substr(at, end + close.size() - at));
        }
    }
    return out;
}

std::vector<std::string> texts(const std::vector<str>& calls) {
    std::vector<std::string> out;
    for (const str& c : calls) out.push_back(s(c));
    return out;
}

class decisions_test : public root_fixture {
protected:
    int domain = 0;
    int other_domain = 0;
    int a101 = 0, a102 = 0, a103 = 0, hunt = 0, b201 = 0;

    void SetUp() override {
        root_fixture::SetUp();
        install_registration_decision_handlers();
        clear_bus_queues();
        voicemail_calls.clear();
        presence_calls.clear();
        status_email_requests.clear();
        admin_event_emails.clear();
        registration_changes.clear();
        mwi_calls.clear();
        cached_min_expires = 0;
        cached_max_expires = 0;
        domain = make_domain({"a.example", "alias.example"});
        other_domain = add_domain("b.example");
        a101 = account(domain, "101");
        a102 = account(domain, "102");
        a103 = account(domain, "103");
        hunt = account(domain, "600", "hunts");
        b201 = account(other_domain, "201");
        put(extensions, ext(a101), "password", "pw101");
        put(extensions, ext(a101), "auth_adr", "192.0.2.0/24");
        put(extensions, ext(a102), "password", "pw102");
    }
    void TearDown() override {
        clear_bus_queues();
        root_fixture::TearDown();
    }

    // A domain with more than one alias, the first its name.
    int make_domain(std::initializer_list<const char*> names) {
        int d = domains.new_row(false);
        put(domains, d, "name", *names.begin());
        for (const char* n : names) {
            int row = domain_alias.new_row(false);
            put(domain_alias, row, "domain", std::to_string(d));
            put(domain_alias, row, "name", n);
        }
        return d;
    }
    // An account whose alias shows its name.
    int account(int d, const char* name, const char* type = "extensions") {
        int user = add_account(d, name, type);
        put(user_alias, users.get(user, "alias").to_int(), "display", name);
        return user;
    }
    int ext(int user) { return users.get(user, "id").to_int(); }
    static std::string uri(const char* user, const char* host = "a.example") {
        return std::string("<sip:") + user + "@" + host + ">";
    }
    // A request from the account to itself (a device registration).
    register_request own(const char* user, const char* callid, const char* expires = "60") {
        register_request r;
        r.from = uri(user) + ";tag=f" + callid;
        r.to = uri(user) + ";tag=t" + callid;
        r.callid = callid;
        r.expires = expires;
        r.contact = std::string("<sip:") + user + "@192.0.2.10:5060;line=" + callid + ">";
        return r;
    }
    static void deliver(const std::string& body) { dispatch_ctrl_message(wrap_server_envelope(z(body))); }
    static void deliver(const register_request& r) { deliver(r.text()); }
    // The one answer a request got since the queues were last emptied.
    std::string only_response() {
        std::vector<std::string> all = posted("RegisterResponse");
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? std::string() : all.back();
    }
    int row_of(const char* callid) { return registrations.find("callid", str(callid)); }
    static void set(int id, const char* value) { ctrl_write_registry(id, str(value), false); }
    // Seconds from now until the row's `date`.
    int seconds_left(int row) {
        return rtimestamp(registrations.get(row, "date")).seconds_since(rtimestamp::current());
    }
};

// ---- refusals ---------------------------------------------------------------------

TEST_F(decisions_test, refusals_answer_once_and_leave_the_table_alone) {
    put(users, a102, "dialog_subscribe", "103");
    struct refusal_case {
        const char* name;
        const char* event;
        std::string from;
        std::string to;
        int code;
        const char* text;
    };
    const refusal_case cases[] = {
        {"package not accepted", "conference", uri("101"), uri("101"), 489, "Bad Event"},
        {"package with parameters and case", "UA-Profile;profile-type=device", uri("101"), uri("101"), 489,
         "Bad Event"},
        {"unknown From account", "", uri("199"), uri("101"), 404, "Not Found"},
        {"disabled From account", "", uri("103"), uri("103"), 404, "Not Found"},
        {"unknown To account", "", uri("101"), uri("199"), 404, "Not Found"},
        {"unknown To domain", "", uri("101"), uri("101", "nowhere.example"), 404, "Not Found"},
        {"another domain", "", uri("101"), uri("201", "b.example"), 403, "Forbidden"},
        {"From is no extension", "", uri("600"), uri("101"), 404, "Registration Not Possible"},
        {"dialog watch refused", "dialog", uri("101"), uri("102"), 403, "Forbidden"},
        {"message waiting of another refused", "message-summary", uri("101"), uri("102"), 403, "Forbidden"},
        {"presence of another refused", "presence", uri("101"), uri("102"), 403, "Forbidden"},
        {"features of another refused", "as-feature-event", uri("101"), uri("102"), 403, "Forbidden"},
        {"TAPI line of another refused", "x-tapi", uri("101"), uri("102"), 403, "Forbidden"},
    };
    put(users, a103, "disabled", "true");
    for (const refusal_case& c : cases) {
        clear_bus_queues();
        register_request r;
        r.event = c.event;
        r.from = c.from;
        r.to = c.to;
        r.callid = c.name;
        r.cseq = 7;
        deliver(r);
        EXPECT_EQ(only_response(), response(c.name, 7, c.code, c.text, 0)) << c.name;
        EXPECT_EQ(registrations.size(), 0) << c.name;
    }
    EXPECT_TRUE(presence_calls.empty());
    EXPECT_TRUE(voicemail_calls.empty());
    EXPECT_TRUE(registration_changes.empty());
}

TEST_F(decisions_test, watching_is_allowed_by_the_list_and_for_oneself) {
    put(users, a102, "dialog_subscribe", "10?");
    const char* packages[] = {"dialog", "message-summary", "presence", "x-tapi", "as-feature-event"};
    int n = 0;
    for (const char* package : packages) {
        for (int watcher : {0, 1}) {
            clear_bus_queues();
            register_request r;
            r.event = package;
            r.from = uri(watcher ? "103" : "102");
            r.to = uri("102");
            r.callid = "w" + std::to_string(n++);
            r.contact = "<sip:" + r.callid + "@192.0.2.10>";
            deliver(r);
            EXPECT_EQ(only_response(), response(r.callid, 1, 200, "Ok", 60)) << package;
        }
    }
    EXPECT_EQ(registrations.size(), 10);
}

TEST_F(decisions_test, single_domain_hint_is_logged_only_with_one_domain) {
    // Two domains: nothing is logged for an unknown From domain.
    {
        log_capture log;
        register_request r = own("101", "h1");
        r.from = uri("101", "Nowhere.Example");
        deliver(r);
        EXPECT_EQ(only_response(), response("h1", 1, 404, "Not Found", 0));
        EXPECT_FALSE(log.has("You have only one domain"));
    }
    for (int row : domain_alias.search("domain", str(other_domain, 0), db_table::no_limit, 0, false))
        domain_alias.delete_row(row);
    domains.delete_row(other_domain);
    clear_bus_queues();
    log_capture log;
    register_request r = own("101", "h2");
    r.from = uri("101", "Nowhere.Example");
    deliver(r);
    EXPECT_EQ(only_response(), response("h2", 1, 404, "Not Found", 0));
    EXPECT_EQ(log.count("You have only one domain and the domain nowhere.example cannot be found, consider using "
                        "\"localhost\" as the domain name"),
              1);
    // A known host with an unknown user gives no hint.
    clear_bus_queues();
    deliver(own("199", "h3"));
    EXPECT_EQ(log.count("You have only one domain"), 1);
}

TEST_F(decisions_test, park_code_subscription_watches_the_parked_account) {
    int orbit = account(domain, "701", "orbits");
    put(domains, domain, "code_park", "*85");
    register_request r;
    r.event = "dialog";
    r.from = uri("101");
    r.to = "<sip:*85701@a.example>";
    r.callid = "park";
    deliver(r);
    EXPECT_EQ(only_response(), response("park", 1, 200, "Ok", 60));
    int row = row_of("park");
    ASSERT_NE(row, 0);
    EXPECT_EQ(get(registrations, row, "tuser"), std::to_string(orbit));
    EXPECT_EQ(get(registrations, row, "fuser"), std::to_string(a101));
    // Without the code the same user part names nobody.
    put(domains, domain, "code_park", "");
    clear_bus_queues();
    r.callid = "park2";
    deliver(r);
    EXPECT_EQ(only_response(), response("park2", 1, 404, "Not Found", 0));
}

// ---- rows and expiry --------------------------------------------------------------

TEST_F(decisions_test, new_registration_writes_its_row) {
    set(setting::save_registration, "true");
    register_request r = own("101", "c1");
    r.from = "\"A <&> B\" " + uri("101") + ";tag=x";
    r.instance = "<urn:uuid:1>";
    r.www = "http://192.0.2.10/";
    r.user_agent = "Phone \"1\" <x&y>";
    r.transport = "tcp:[2001:db8::5]:5062";
    ms_timestamp before;
    deliver(r);
    EXPECT_EQ(only_response(), response("c1", 1, 200, "Ok", 60));
    int row = row_of("c1");
    ASSERT_NE(row, 0);
    const std::pair<const char*, std::string> cells[] = {
        {"domain", std::to_string(domain)},
        {"from", r.from},
        {"to", r.to},
        {"fuser", std::to_string(a101)},
        {"tuser", std::to_string(a101)},
        {"event", ""},
        {"callid", "c1"},
        {"instance", r.instance},
        {"contact", r.contact},
        {"www", r.www},
        {"user_agent", r.user_agent},
        {"adr", r.transport},
        {"buttons", ""},
    };
    for (const auto& cell : cells) EXPECT_EQ(get(registrations, row, cell.first), cell.second) << cell.first;
    EXPECT_NEAR(seconds_left(row), 75, 1);
    double ad = std::stod(get(registrations, row, "ad"));
    EXPECT_NEAR(ad, before.value / 1000.0 + 75, 2);
    // The wall-clock expiry is on disk at once.
    EXPECT_NE(read_file("registrations/" + std::to_string(row) + ".xml").find("<ad>"), std::string::npos);
    // The listeners hear of the new device registration, once.
    EXPECT_EQ(texts(registration_changes),
              std::vector<std::string>{"added " + std::to_string(a101) + " " + std::to_string(row) + " []"});
    EXPECT_TRUE(presence_calls.empty()) << "no buttons asked for";
}

TEST_F(decisions_test, granted_expiry_is_clamped_by_the_settings) {
    struct clamp_case {
        const char* min;
        const char* max;
        const char* asked;
        int granted;
    };
    const clamp_case cases[] = {
        {"30", "360", "10", 30},    {"30", "360", "3600", 360},        {"30", "360", "100", 100}, {"0", "360", "-5", 1},
        {"100", "50", "3600", 100}, {"30", "360", "99999999999", 360}, {"30", "", "40", 30},
    };
    int n = 0;
    for (const clamp_case& c : cases) {
        set(setting::min_expires, c.min);
        set(setting::max_expires, c.max);
        clear_bus_queues();
        std::string callid = "k" + std::to_string(n++);
        deliver(own("101", callid.c_str(), c.asked));
        EXPECT_EQ(only_response(), response(callid, 1, 200, "Ok", c.granted)) << c.asked;
        int row = row_of(callid.c_str());
        ASSERT_NE(row, 0) << c.asked;
        EXPECT_NEAR(seconds_left(row), c.granted + 15, 1) << c.asked;
        registrations.delete_row(row);
    }
}

TEST_F(decisions_test, unreadable_expiry_is_logged_and_read_as_far_as_it_goes) {
    log_capture log;
    deliver(own("101", "x1", "90 s"));
    EXPECT_EQ(only_response(), response("x1", 1, 200, "Ok", 90));
    EXPECT_TRUE(log.has("Registration: Cannot handle expiration 90 s"));
    // No number at all asks for no time: the row goes.
    clear_bus_queues();
    deliver(own("101", "x1", "soon"));
    EXPECT_EQ(only_response(), response("x1", 1, 200, "Ok", 0));
    EXPECT_TRUE(log.has("Registration: Cannot handle expiration soon"));
    EXPECT_EQ(registrations.size(), 0);
}

TEST_F(decisions_test, refresh_by_rru_uses_the_cached_bounds) {
    deliver(own("101", "r1"));
    int row = row_of("r1");
    ASSERT_NE(row, 0);
    EXPECT_EQ(cached_min_expires, 30);
    EXPECT_EQ(cached_max_expires, 360);
    // Changed settings are not read by a refresh.
    set(setting::max_expires, "7200");
    clear_bus_queues();
    deliver("<sns:RRU><Call-ID>r1</Call-ID><CSeq>2</CSeq><Expires>3600</Expires></sns:RRU>");
    EXPECT_NEAR(seconds_left(row), 375, 1);
    deliver("<sns:RRU><Call-ID>r1</Call-ID><CSeq>3</CSeq><Expires>5</Expires></sns:RRU>");
    EXPECT_NEAR(seconds_left(row), 45, 1);
    EXPECT_TRUE(srv_queue_texts().empty());
    // An RRU naming no row changes nothing and answers nothing.
    deliver("<sns:RRU><Call-ID>nobody</Call-ID><CSeq>3</CSeq><Expires>60</Expires></sns:RRU>");
    EXPECT_EQ(registrations.size(), 1);
    EXPECT_TRUE(srv_queue_texts().empty());
}

TEST_F(decisions_test, rru_before_any_grant_is_not_a_removal) {
    int row = registrations.new_row(false);
    put(registrations, row, "callid", "early");
    deliver("<sns:RRU><Call-ID>early</Call-ID><CSeq>2</CSeq><Expires>60</Expires></sns:RRU>");
    EXPECT_NEAR(seconds_left(row), 75, 1);
}

TEST_F(decisions_test, registration_limit_counts_current_device_registrations) {
    struct limit_case {
        const char* system;
        const char* domain;
        const char* extension;
        int allowed;
    };
    const limit_case cases[] = {
        {"5", "", "", 5}, {"5", "2", "", 2}, {"5", "2", "3", 3}, {"5", "x", "", 5}, {"1", "", "none", 1},
    };
    for (const limit_case& c : cases) {
        registrations.delete_all();
        set(setting::max_regs, c.system);
        put(domains, domain, "max_regs", c.domain);
        put(extensions, ext(a101), "max_regs", c.extension);
        // Subscriptions neither count nor are limited.
        for (int i = 0; i < 7; i++) {
            register_request sub = own("101", ("s" + std::to_string(i)).c_str());
            sub.event = "message-summary";
            deliver(sub);
        }
        for (int i = 0; i <= c.allowed; i++) {
            clear_bus_queues();
            std::string callid = "d" + std::to_string(i);
            register_request r = own("101", callid.c_str(), "120");
            deliver(r);
            if (i < c.allowed)
                EXPECT_EQ(only_response(), response(callid, 1, 200, "Ok", 120)) << c.system << c.domain;
            else
                EXPECT_EQ(only_response(), response(callid, 1, 403, "Too Many Registrations", 120))
                    << c.system << c.domain;
        }
        EXPECT_EQ(registrations.count("event", str()), c.allowed);
        // A refresh of one of them is still accepted.
        clear_bus_queues();
        deliver(own("101", "d0", "120"));
        EXPECT_EQ(only_response(), response("d0", 1, 200, "Ok", 120));
    }
    // An expired row does not hold a place.
    registrations.delete_all();
    set(setting::max_regs, "1");
    put(domains, domain, "max_regs", "");
    put(extensions, ext(a101), "max_regs", "");
    deliver(own("101", "old"));
    put(registrations, row_of("old"), "date", s(rtimestamp(rtimestamp::current().value - 10000000000).to_hex()));
    clear_bus_queues();
    deliver(own("101", "new"));
    EXPECT_EQ(only_response(), response("new", 1, 200, "Ok", 60));
    EXPECT_EQ(row_of("old"), 0);
}

TEST_F(decisions_test, matching_rows_are_rewritten_without_notices) {
    deliver(own("101", "m1"));
    int row = row_of("m1");
    presence_calls.clear();
    voicemail_calls.clear();
    registration_changes.clear();
    clear_bus_queues();
    {
        log_capture log;
        put(extensions, ext(a101), "log_register", "2");
        // Same Call-ID, new contact.
        register_request r = own("101", "m1", "90");
        r.contact = "<sip:101@192.0.2.99:5070>";
        r.cseq = 2;
        deliver(r);
        EXPECT_EQ(only_response(), response("m1", 2, 200, "Ok", 90));
        EXPECT_EQ(registrations.size(), 1);
        EXPECT_EQ(get(registrations, row, "contact"), r.contact);
        // Same contact, new Call-ID (the device restarted): the answer
        // names the Call-ID the row leaves, whose record is left with no row.
        clear_bus_queues();
        r.callid = "m2";
        deliver(r);
        EXPECT_EQ(only_response(), response("m2", 2, 200, "Ok", 90, "m1"));
        EXPECT_EQ(registrations.size(), 1);
        EXPECT_EQ(get(registrations, row, "callid"), "m2");
        // Its refresh replaces nothing.
        clear_bus_queues();
        r.cseq = 3;
        deliver(r);
        EXPECT_EQ(only_response(), response("m2", 3, 200, "Ok", 90));
        EXPECT_FALSE(log.has("registering a new contact"));
    }
    EXPECT_TRUE(presence_calls.empty());
    EXPECT_TRUE(voicemail_calls.empty());
    EXPECT_TRUE(registration_changes.empty());
}

TEST_F(decisions_test, instance_finds_only_rows_of_the_same_account) {
    register_request r = own("101", "i1");
    r.instance = "<urn:uuid:aa>";
    deliver(r);
    register_request other = own("102", "i2");
    other.instance = "<urn:uuid:aa>";
    deliver(other);
    EXPECT_EQ(registrations.size(), 2);
    EXPECT_NE(row_of("i1"), row_of("i2"));
    // The device of 102 returns with a new Call-ID: its own row is found.
    other.callid = "i3";
    other.contact = "<sip:102@192.0.2.77>";
    deliver(other);
    EXPECT_EQ(registrations.size(), 2);
    EXPECT_EQ(get(registrations, row_of("i3"), "tuser"), std::to_string(a102));
    EXPECT_EQ(get(registrations, row_of("i1"), "tuser"), std::to_string(a101));
}

TEST_F(decisions_test, removals) {
    register_request plain = own("101", "p1");
    deliver(plain);
    register_request sub = own("101", "p2");
    sub.event = "message-summary";
    deliver(sub);
    put(extensions, ext(a101), "log_register", "email_user");
    registration_changes.clear();
    status_email_requests.clear();
    clear_bus_queues();

    // A subscription goes without any notice.
    sub.expires = "0";
    sub.cseq = 2;
    deliver(sub);
    EXPECT_EQ(only_response(), response("p2", 2, 200, "Ok", 0));
    EXPECT_EQ(row_of("p2"), 0);
    EXPECT_TRUE(registration_changes.empty());
    EXPECT_TRUE(status_email_requests.empty());

    // A device registration goes with all three.
    clear_bus_queues();
    plain.expires = "0";
    plain.cseq = 2;
    deliver(plain);
    EXPECT_EQ(only_response(), response("p1", 2, 200, "Ok", 0));
    EXPECT_EQ(registrations.size(), 0);
    std::string id = std::to_string(a101);
    EXPECT_EQ(texts(registration_changes), std::vector<std::string>{"removed " + id});
    EXPECT_EQ(status_email_requests, std::vector<int>{a101});

    // The same removal again finds nothing and changes nothing.
    clear_bus_queues();
    registration_changes.clear();
    deliver(plain);
    EXPECT_EQ(only_response(), response("p1", 2, 200, "Ok", 0));
    EXPECT_TRUE(registration_changes.empty());

    // Registering again and going again is told again.
    plain.expires = "60";
    deliver(plain);
    plain.expires = "0";
    deliver(plain);
    EXPECT_EQ(texts(registration_changes).size(), 2u);
    EXPECT_EQ(texts(registration_changes).back(), "removed " + id);
}

TEST_F(decisions_test, clearing_all_registrations_with_a_star) {
    deliver(own("101", "a1"));
    deliver(own("101", "a2"));
    register_request sub = own("101", "a3");
    sub.event = "dialog";
    deliver(sub);
    deliver(own("102", "a4"));
    clear_bus_queues();
    {
        log_capture log;
        register_request star = own("101", "a5", "60");
        star.contact = "*";
        deliver(star);
        EXPECT_EQ(only_response(), response("a5", 1, 200, "Ok", 0));
        EXPECT_EQ(registrations.size(), 4);
        EXPECT_TRUE(log.has("Registration: Cannot remove all registrations after a duration"));
    }
    clear_bus_queues();
    registration_changes.clear();
    register_request star = own("101", "a5", "0");
    star.contact = "*";
    deliver(star);
    EXPECT_EQ(only_response(), response("a5", 1, 200, "Ok", 0));
    EXPECT_EQ(row_of("a1"), 0);
    EXPECT_EQ(row_of("a2"), 0);
    EXPECT_NE(row_of("a3"), 0);
    EXPECT_NE(row_of("a4"), 0);
    // Watchers learn that the account has no device left, once.
    EXPECT_EQ(texts(registration_changes), std::vector<std::string>{"removed " + std::to_string(a101)});
}

TEST_F(decisions_test, register_expires_removes_the_row) {
    put(extensions, ext(a101), "log_register", "4");
    deliver(own("101", "e1"));
    deliver(own("101", "e3"));
    register_request sub = own("101", "e2");
    sub.event = "presence";
    deliver(sub);
    registration_changes.clear();
    clear_bus_queues();
    log_capture log;
    deliver("<sns:RegisterExpires><Call-ID>e2</Call-ID></sns:RegisterExpires>");
    EXPECT_EQ(row_of("e2"), 0);
    EXPECT_FALSE(log.has("expired"));
    deliver("<sns:RegisterExpires><Call-ID>e1</Call-ID></sns:RegisterExpires>");
    EXPECT_EQ(row_of("e1"), 0);
    EXPECT_EQ(log.count("Registration for account <sip:101@a.example> expired, removing contact "
                        "<sip:101@192.0.2.10:5060;line=e1>"),
              1);
    // Another device is still there: nothing to tell the watchers yet.
    EXPECT_TRUE(registration_changes.empty());
    deliver("<sns:RegisterExpires><Call-ID>e3</Call-ID></sns:RegisterExpires>");
    EXPECT_EQ(registrations.size(), 0);
    EXPECT_EQ(texts(registration_changes), std::vector<std::string>{"removed " + std::to_string(a101)});
    // Unknown Call-IDs are ignored; nothing is ever answered.
    deliver("<sns:RegisterExpires><Call-ID>e9</Call-ID></sns:RegisterExpires>");
    EXPECT_TRUE(srv_queue_texts().empty());
}

// ---- notifications ------------------------------------------------------------

TEST_F(decisions_test, first_notification_by_package) {
    struct notify_case {
        const char* package;
        const char* supported;
        const char* from;
        const char* to;
        std::string expected;  // "<name> <args>" with R for the row
        bool voicemail;
    };
    std::string f = std::to_string(a101), t = std::to_string(a102);
    const notify_case cases[] = {
        {"message-summary", "", "101", "102", "send_mwi " + t + " R", true},
        {"extended-message-summary", "", "101", "102", "send_extended_mwi " + t + " R", true},
        {"dialog", "", "101", "102", "notify_account_state " + t + " R", false},
        {"dialog", "path, EventList;x=1", "101", "102", "notify_buddy_list_dialogs " + f + " R", false},
        {"presence", "", "101", "102", "notify_registered_account_state " + t + " R", false},
        {"presence", "eventlist", "101", "102", "notify_buddy_list_presence " + f + " R", false},
        {"as-feature-event", "", "101", "102", "send_feature_events " + t + " 1111 R", true},
        {"presence.winfo", "", "101", "102", "", false},
        {"x-tapi", "", "101", "102", "", false},
    };
    int n = 0;
    for (const notify_case& c : cases) {
        mwi_calls.clear();
        voicemail_calls.clear();
        presence_calls.clear();
        registration_changes.clear();
        register_request r;
        r.event = c.package;
        r.supported = c.supported;
        r.from = uri(c.from);
        r.to = uri(c.to);
        r.callid = "n" + std::to_string(n++);
        r.contact = "<sip:" + r.callid + "@192.0.2.10>";
        deliver(r);
        std::string expected = c.expected;
        size_t at = expected.find(" R");
        if (at != std::string::npos) expected.replace(at, 2, " " + std::to_string(row_of(r.callid.c_str())));
        std::vector<std::string> want;
        if (!expected.empty()) want.push_back(expected);
        // The message summary goes to the mailbox, which sends it at once in
        // the new subscription's dialog.
        std::vector<std::string> mailbox = texts(mwi_calls);
        for (const std::string& x : texts(voicemail_calls)) mailbox.push_back(x);
        EXPECT_EQ(c.voicemail ? mailbox : texts(presence_calls), want) << c.package << c.supported;
        EXPECT_TRUE(c.voicemail ? presence_calls.empty() : mailbox.empty()) << c.package;
        // The listeners hear of the new row with its package, the watched
        // account's.
        EXPECT_EQ(texts(registration_changes),
                  std::vector<std::string>{"added " + t + " " + std::to_string(row_of(r.callid.c_str())) + " [" +
                                           c.package + "]"})
            << c.package;
        registration_changes.clear();
        clear_bus_queues();
        // A refresh sends no further first notification.
        mwi_calls.clear();
        voicemail_calls.clear();
        presence_calls.clear();
        r.cseq = 2;
        deliver(r);
        EXPECT_TRUE(mwi_calls.empty() && voicemail_calls.empty() && presence_calls.empty()) << c.package;
        EXPECT_TRUE(registration_changes.empty()) << "a refresh is not told: " << c.package;
        for (const str& x : srv_queue_texts())
            EXPECT_EQ(std::string(x.data(), x.length()).find("SendNotify"), std::string::npos) << c.package;
    }
}

TEST_F(decisions_test, buttons_are_pushed_once_to_a_device_that_asks) {
    struct buttons_case {
        const char* supported;
        const char* proxy_require;
        bool pushed;
    };
    const buttons_case cases[] = {
        {"path, BUTTONS", "", true},  {"", "buttons", true},   {"buttons,buttons", "buttons", true},
        {"path,outbound", "", false}, {"buttonsx", "", false}, {"", "", false},
    };
    int n = 0;
    for (const buttons_case& c : cases) {
        presence_calls.clear();
        std::string callid = "b" + std::to_string(n++);
        register_request r = own("101", callid.c_str());
        r.supported = c.supported;
        r.proxy_require = c.proxy_require;
        deliver(r);
        int row = row_of(callid.c_str());
        EXPECT_EQ(get(registrations, row, "buttons"), c.pushed ? "true" : "") << c.supported << c.proxy_require;
        int pushes = 0;
        for (const str& call : presence_calls)
            if (s(call) == "send_buttons_to_phone " + std::to_string(row)) pushes++;
        EXPECT_EQ(pushes, c.pushed ? 1 : 0) << c.supported << c.proxy_require;
    }
}

TEST_F(decisions_test, feature_bodies_are_applied_after_the_answer) {
    register_request r = own("101", "f1");
    r.event = "as-feature-event";
    r.body =
        "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
        "<device>101</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>";
    deliver(r);
    EXPECT_EQ(only_response(), response("f1", 1, 200, "Ok", 60));
    EXPECT_EQ(get(extensions, ext(a101), "dnd"), "true");
    // A refresh by RRU applies its body to the subscribing account.
    std::string body =
        "<SetForwarding><forwardingType>forwardBusy</forwardingType><activateForward>true"
        "</activateForward><forwardDN>555</forwardDN></SetForwarding>";
    deliver("<sns:RRU><Call-ID>f1</Call-ID><CSeq>2</CSeq><Expires>60</Expires><Body>" + esc(body) +
            "</Body></sns:RRU>");
    EXPECT_EQ(get(extensions, ext(a101), "cfb"), "555");
    // Bodies of other packages are not read.
    register_request plain = own("101", "f2");
    plain.body = "<SetDoNotDisturb><doNotDisturbOn>false</doNotDisturbOn></SetDoNotDisturb>";
    deliver(plain);
    deliver("<sns:RRU><Call-ID>f2</Call-ID><CSeq>2</CSeq><Expires>60</Expires><Body>" + esc(plain.body) +
            "</Body></sns:RRU>");
    EXPECT_EQ(get(extensions, ext(a101), "dnd"), "true");
}

TEST_F(decisions_test, registration_change_notices_follow_log_register) {
    struct notice_case {
        const char* mode;
        const char* regstatus;
        bool logged;
        bool admin_mail;
        bool user_mail;
    };
    const notice_case cases[] = {
        {"", "true", false, false, false},           {"3", "true", true, false, false},
        {"email_admin", "true", false, true, false}, {"email_admin", "false", false, false, false},
        {"email_user", "true", false, false, true},  {"email_both", "true", false, true, true},
        {"other", "true", false, false, false},      {"12", "true", false, false, false},
    };
    for (const notice_case& c : cases) {
        log_capture log;
        admin_event_emails.clear();
        status_email_requests.clear();
        set(setting::email_regstatus, c.regstatus);
        put(extensions, ext(a101), "log_register", c.mode);
        notify_registration_change(a101, str("Account x is registering"));
        EXPECT_EQ(log.has("Account x is registering"), c.logged) << c.mode;
        ASSERT_EQ(admin_event_emails.size(), c.admin_mail ? 1u : 0u) << c.mode;
        if (c.admin_mail) {
            EXPECT_EQ(s(admin_event_emails.front().subject), "Registration status changed for 101@a.example");
            EXPECT_EQ(s(admin_event_emails.front().body), "Account x is registering");
        }
        EXPECT_EQ(status_email_requests.size(), c.user_mail ? 1u : 0u) << c.mode;
    }
    // The new-contact message as the registrar writes it.
    log_capture log;
    put(extensions, ext(a101), "log_register", "5");
    deliver(own("101", "l1"));
    EXPECT_TRUE(
        log.has("Account <sip:101@a.example> is registering a new contact "
                "(<sip:101@192.0.2.10:5060;line=l1>)"));
}

// ---- policy -----------------------------------------------------------------------

TEST_F(decisions_test, register_policy_credentials_belong_to_the_account_that_proves_itself) {
    struct policy_case {
        const char* name;
        const char* event;  // nullptr: no Event element
        std::string from;
        std::string to;
        std::string answer;
    };
    const std::string found = "<Found>true</Found>";
    const policy_case cases[] = {
        {"own registration", nullptr, uri("101", "A.Example"), uri("101"),
         found + "<Trusted>192.0.2.0/24</Trusted><Realm>a.example</Realm><Username>101</Username>"
                 "<Password>pw101</Password>"},
        {"registration for another account", "", uri("102"), uri("101"),
         found + "<Trusted>192.0.2.0/24</Trusted><Realm>a.example</Realm><Username>101</Username>"
                 "<Password>pw101</Password>"},
        {"subscription to another account", "dialog", uri("102"), uri("101"),
         found + "<Trusted></Trusted><Realm>a.example</Realm><Username>102</Username><Password>pw102</Password>"},
        {"registration of an account without credentials", nullptr, uri("101"), uri("600"), "<Found>false</Found>"},
        {"subscription to an account without credentials", "dialog", uri("101"), uri("600"),
         found + "<Trusted>192.0.2.0/24</Trusted><Realm>a.example</Realm><Username>101</Username>"
                 "<Password>pw101</Password>"},
        {"From of another domain", "", uri("201", "b.example"), uri("101"),
         found + "<Trusted></Trusted><Realm></Realm><Username></Username><Password></Password>"},
        {"unknown To", "", uri("101"), uri("199"), "<Found>false</Found>"},
    };
    for (const policy_case& c : cases) {
        clear_bus_queues();
        std::string body = "<sns:GetRegisterPolicy><Call-ID>" + esc(c.name) + "</Call-ID><From>" + esc(c.from) +
                           ";tag=1</From><To>" + esc(c.to) + ";tag=2</To><Transport>udp:192.0.2.10:5060</Transport>";
        if (c.event) body += std::string("<Event>") + c.event + "</Event>";
        deliver(body + "</sns:GetRegisterPolicy>");
        std::vector<std::string> all = posted("SetRegisterPolicy");
        ASSERT_EQ(all.size(), 1u) << c.name;
        EXPECT_EQ(all[0],
                  "<sns:SetRegisterPolicy><CallID>" + esc(c.name) + "</CallID>" + c.answer + "</sns:SetRegisterPolicy>")
            << c.name;
    }
}

// The decision that answers a challenge takes the accounts its policy
// question found, and only while they would still be found so: the answer
// and the row are those of a decision that looks them up itself.
TEST_F(decisions_test, decision_after_the_policy_question_answers_as_one_without) {
    int alias101 = users.get(a101, "alias").to_int();
    struct between_case {
        const char* name;
        const char* decision_user;  // the From and To of the decision
        // Between the policy question and the decision, and undone after it.
        std::function<void()> change, undo;
        int code;
        const char* text;
        int fuser;  // the row's; 0 when none
    };
    int removed_alias = 0;
    const between_case cases[] = {
        {"nothing changed", "101", nullptr, nullptr, 200, "Ok", a101},
        {"account disabled since", "101", [&] { put(users, a101, "disabled", "true"); },
         [&] { put(users, a101, "disabled", ""); }, 404, "Not Found", 0},
        {"alias renamed since", "101", [&] { put(user_alias, alias101, "name", "109"); },
         [&] { put(user_alias, alias101, "name", "101"); }, 404, "Not Found", 0},
        {"domain alias gone since", "101",
         [&] {
             removed_alias = domain_alias.find("name", str("a.example"));
             domain_alias.delete_row(removed_alias);
         },
         [&] {
             int row = domain_alias.new_row(false);
             put(domain_alias, row, "domain", std::to_string(domain));
             put(domain_alias, row, "name", "a.example");
         },
         404, "Not Found", 0},
        {"another account under the Call-ID", "102", nullptr, nullptr, 200, "Ok", a102},
    };
    for (const between_case& c : cases) {
        clear_bus_queues();
        std::string callid = std::string("p-") + c.name;
        deliver("<sns:GetRegisterPolicy><Call-ID>" + esc(callid) + "</Call-ID><From>" + esc(uri("101")) +
                ";tag=f</From><To>" + esc(uri("101")) + "</To><Transport>udp:192.0.2.10:5060</Transport>" +
                "</sns:GetRegisterPolicy>");
        ASSERT_EQ(posted("SetRegisterPolicy").size(), 1u) << c.name;
        if (c.change) c.change();
        clear_bus_queues();
        register_request r = own(c.decision_user, callid.c_str());
        r.from = uri(c.decision_user) + ";tag=f";
        r.to = uri(c.decision_user);
        deliver(r);
        EXPECT_EQ(only_response(), response(callid, 1, c.code, c.text, c.code == 200 ? 60 : 0)) << c.name;
        int row = row_of(callid.c_str());
        EXPECT_EQ(row ? get(registrations, row, "fuser") : "", c.fuser ? std::to_string(c.fuser) : "") << c.name;
        if (row) {
            EXPECT_EQ(get(registrations, row, "tuser"), std::to_string(c.fuser)) << c.name;
        }
        if (c.undo) c.undo();
    }
}

// ---- taken on the SIP thread ---------------------------------------------------------

// The decisions the SIP thread may take in the control thread's stead: those
// that stay in memory.
TEST_F(decisions_test, only_decisions_kept_in_memory_may_be_taken_on_the_sip_thread) {
    auto values = [](const char* name, bool body) {
        bus_values v(name);
        v.add("Call-ID", str("c1"));
        if (body) v.add(std::strcmp(name, "RRU") == 0 ? "Body" : "env:Body", str("x"));
        return v;
    };
    set(setting::save_registration, "false");
    for (const char* name : {"GetRegisterPolicy", "RegisterRequest", "RRU", "RegisterExpires"})
        EXPECT_TRUE(server_thread_may_take(values(name, false))) << name;
    EXPECT_FALSE(server_thread_may_take(values("RegisterRequest", true)));
    EXPECT_FALSE(server_thread_may_take(values("RRU", true)));
    EXPECT_FALSE(server_thread_may_take(values("DialogResponse", false)));
    set(setting::save_registration, "true");
    EXPECT_TRUE(server_thread_may_take(values("GetRegisterPolicy", false)));
    for (const char* name : {"RegisterRequest", "RRU", "RegisterExpires"})
        EXPECT_FALSE(server_thread_may_take(values(name, false))) << name;
}

// ---- text helpers -----------------------------------------------------------------

TEST(registration_texts, event_packages_and_list_tokens) {
    const std::pair<const char*, const char*> packages[] = {
        {"", ""},
        {"Dialog", "dialog"},
        {" message-summary ;id=1", "message-summary"},
        {"\tx-tapi\r\n", "x-tapi"},
    };
    for (const auto& p : packages) EXPECT_EQ(s(event_package(str(p.first))), p.second) << p.first;
    struct token_case {
        const char* list;
        bool found;
    };
    const token_case cases[] = {
        {"eventlist", true},
        {"path,EventList", true},
        {",,path,,eventlist;x=1", true},
        {" eventlist ;q=1", true},
        {"eventlists", false},
        {"path\r\neventlist", false},
        {"", false},
        {"event list", false},
        {"replaces, eventlist", true},
    };
    for (const token_case& c : cases) EXPECT_EQ(list_has_token(str(c.list), str("eventlist")), c.found) << c.list;
}

}  // namespace
