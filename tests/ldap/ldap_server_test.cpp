// The directory server over its exchange: framing of split and joined
// messages, bind with an extension's web password (and what refuses one),
// unbind, StartTLS, and the searches of one extension's directory with
// every kind of filter, over a small domain in the table store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/number_forms.h"
#include "ldap/ber.h"
#include "ldap/ldap_server.h"
#include "net/access_list.h"
#include "net/credential_guard.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::put;

// ---- requests -----------------------------------------------------------

str ldap_octets(const std::string& text) { return ber_encode(ber_tag::octet_string, z(text)); }
str integer(int64_t value) { return ber_encode(ber_tag::integer, ber_integer_content(value)); }
str message(int64_t id, int tag, const str& content) {
    return ber_encode(ber_tag::sequence, integer(id) + ber_encode(tag, content));
}
str bind_request(int64_t id, const std::string& name, const std::string& password, int auth_tag = 0x80) {
    return message(id, ber_tag::bind_request, integer(3) + ldap_octets(name) + ber_encode(auth_tag, z(password)));
}
str search_request(int64_t id, const str& filter, int size_limit = 0) {
    str content = ldap_octets("") + ber_encode(0x0A, z(std::string(1, '\2'))) +
                  ber_encode(0x0A, z(std::string(1, '\0'))) + integer(size_limit) + integer(0) +
                  ber_encode(0x01, z(std::string(1, '\0'))) + filter + ber_encode(ber_tag::sequence, str());
    return message(id, ber_tag::search_request, content);
}
str ldap_equality(const std::string& a, const std::string& v) {
    return ber_encode(0xA3, ldap_octets(a) + ldap_octets(v));
}
str ldap_present(const std::string& a) { return ber_encode(0x87, z(a)); }
str initial(const std::string& a, const std::string& v) {
    return ber_encode(0xA4, ldap_octets(a) + ber_encode(0x30, ber_encode(0x80, z(v))));
}
str ldap_group(int tag, std::initializer_list<str> members) {
    str content;
    for (const str& m : members) content += m;
    return ber_encode(tag, content);
}

// ---- answers --------------------------------------------------------------

struct answer {
    int64_t id = -1;
    int tag = 0;
    int code = -1;     // of an LDAPResult
    std::string text;  // its diagnosticMessage
    std::string dn;    // of an entry
    std::map<std::string, std::string> attributes;
};

std::vector<answer> answers(const str& output) {
    std::vector<answer> out;
    str rest = output;
    int tag = 0;
    str m;
    while (ber_decode(rest, tag, m) == ber_status::complete) {
        answer a;
        str id, op;
        EXPECT_EQ(ber_decode(m, tag, id), ber_status::complete);
        ber_integer_value(id, a.id);
        EXPECT_EQ(ber_decode(m, a.tag, op), ber_status::complete);
        str part;
        if (a.tag == ber_tag::search_result_entry) {
            ber_decode(op, tag, part);
            a.dn = s(part);
            str list;
            ber_decode(op, tag, list);
            str attribute;
            while (ber_decode(list, tag, attribute) == ber_status::complete) {
                str name, values, value;
                ber_decode(attribute, tag, name);
                ber_decode(attribute, tag, values);
                ber_decode(values, tag, value);
                a.attributes[s(name)] = s(value);
            }
        } else {
            ber_decode(op, tag, part);
            int64_t code = -1;
            ber_integer_value(part, code);
            a.code = static_cast<int>(code);
            ber_decode(op, tag, part);
            ber_decode(op, tag, part);
            a.text = s(part);
        }
        out.push_back(a);
    }
    EXPECT_TRUE(rest.empty());
    return out;
}

std::vector<std::string> entry_names(const std::vector<answer>& list) {
    std::vector<std::string> names;
    for (const answer& a : list)
        if (a.tag == ber_tag::search_result_entry) names.push_back(a.dn);
    return names;
}

class ldap_server_test : public db_test::root_fixture {
protected:
    int domain = 0;
    int jo = 0, hunt = 0, flag = 0, other = 0;
    int saved_pause = 0;
    ldap_exchange x;
    str input;
    log_capture log;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        saved_pause = credential_failure_pause_ms;
        credential_failure_pause_ms = 0;
        // The address book loads in the background in the server; here it
        // would keep the rows of the test before.
        adrbook.delete_all();
        domain = add_domain("example.test");
        put(domains, domain, "country_code", "49");
        put(domains, domain, "area_code", "030");
        jo = add_account(domain, "40");
        extension(jo, "John", "Smith", "secret-40", "+4917012345 home");
        int joanna = add_account(domain, "41");
        extension(joanna, "Joanna", "Baker", "secret-41", "");
        int mary = add_account(domain, "42");
        extension(mary, "Mary", "Jones", "", "");
        hunt = add_account(domain, "50", "hunts");
        put(hunts, users.get(hunt, "id").to_int(), "display", "Sales");
        flag = add_account(domain, "60", "srvflags");
        int other_domain = add_domain("other.test");
        other = add_account(other_domain, "40");
        extension(other, "Joe", "Other", "secret-other", "");
        // Personal entries of 40, domain-wide ones, and one of another user.
        entry(jo, "Anna", "Jordan", "+49301111111", "0301111111", "");
        entry(0, "Jochen", "Meyer", "+49302222222", "0302222222", "7");
        entry(0, "Karl", "Jost", "+49303333333", "", "");
        entry(joanna, "Private", "Person", "+49304444444", "0304444444", "");
        x.source = z(std::string("\x7f\x00\x00\x05", 4));
        x.peer = str("127.0.0.5");
    }
    void TearDown() override {
        credential_failure_pause_ms = saved_pause;
        db_test::root_fixture::TearDown();
    }

    void extension(int user, const char* first, const char* last, const char* web_pass, const char* cell) {
        int row = users.get(user, "id").to_int();
        put(extensions, row, "first_name", first);
        put(extensions, row, "display_name", last);
        if (*web_pass) put(extensions, row, "web_pass", web_pass);
        if (*cell) put(extensions, row, "cell_dis", cell);
    }
    int entry(int user, const char* first, const char* last, const char* number, const char* shown, const char* speed) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", std::to_string(domain));
        if (user) put(adrbook, row, "user", std::to_string(user));
        put(adrbook, row, "first", first);
        put(adrbook, row, "name", last);
        put(adrbook, row, "number", number);
        if (*shown) put(adrbook, row, "display_number", shown);
        if (*speed) put(adrbook, row, "speed", speed);
        return row;
    }
    void set_extension(int user, const char* column, const char* value) {
        put(extensions, users.get(user, "id").to_int(), column, value);
    }

    std::vector<answer> exchange(const str& bytes) {
        input += bytes;
        ldap_on_input(input, x);
        return answers(x.output);
    }
    std::vector<answer> search(const str& filter, int size_limit = 0) {
        return exchange(search_request(7, filter, size_limit));
    }
    void bind_as_40() {
        auto a = exchange(bind_request(1, "example.test\\40", "secret-40"));
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(a[0].code, 0);
    }
};

TEST(ldap_message, is_the_sequence_of_its_elements) {
    for (int64_t id : {0, 1, 127, 128, 255, 256, 65535, 2147483647})
        for (int length : {0, 1, 119, 120, 121, 122, 127, 128, 250, 255, 256, 65535, 65536}) {
            str content = z(std::string(static_cast<size_t>(length), 'c'));
            std::string expected =
                s(ber_encode(ber_tag::sequence, ber_encode(ber_tag::integer, ber_integer_content(id)) +
                                                    ber_encode(ber_tag::search_result_entry, content)));
            EXPECT_EQ(s(ldap_message(id, ber_tag::search_result_entry, content)), expected) << id << " " << length;
            str out("before");
            ldap_append_message(out, id, ber_tag::search_result_entry, content);
            EXPECT_EQ(s(out), "before" + expected) << id << " " << length;
        }
}

TEST_F(ldap_server_test, framing_split_joined_and_dropped) {
    str request = bind_request(300, "example.test\\40", "secret-40");
    // Split: nothing until the last octet.
    EXPECT_TRUE(exchange(request.left(5)).empty());
    EXPECT_EQ(input.length(), 5);
    auto a = exchange(request.substr(5));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, 300);
    EXPECT_EQ(a[0].tag, ber_tag::bind_response);
    EXPECT_TRUE(input.empty());
    // Two in one read, with an element that is no message and an abandon
    // between them: both answered, in order.
    str abandon = message(9, 0x50, integer(8));
    str modify = message(10, 0x66, ldap_octets("cn=x") + ber_encode(0x30, str()));
    a = exchange(bind_request(2, "example.test\\40", "secret-40") + ldap_octets("noise") + abandon + modify +
                 search_request(3, ldap_present("objectClass"), 1));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].id, 2);
    EXPECT_EQ(a[1].id, 10);
    EXPECT_EQ(a[1].tag, 0x67);
    EXPECT_EQ(a[1].code, 53);
    EXPECT_EQ(a[2].tag, ber_tag::search_result_entry);
    EXPECT_EQ(a[3].id, 3);
    EXPECT_EQ(a[3].tag, ber_tag::search_result_done);
    EXPECT_EQ(x.handled, 5);
    EXPECT_FALSE(x.close);
}

TEST_F(ldap_server_test, unframeable_input_ends_the_connection_with_a_notice) {
    auto a = exchange(z(std::string("\x30\x85\x00\x00\x00\x00\x01\x02", 8)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, 0);
    EXPECT_EQ(a[0].tag, ber_tag::extended_response);
    EXPECT_EQ(a[0].code, 2);
    EXPECT_TRUE(x.close);
    EXPECT_TRUE(input.empty());
    // A length beyond the connection's limit is refused before it arrives.
    input.clear();
    x.message_limit = 1000;
    exchange(z(std::string("\x30\x82\x10\x00", 4)));
    EXPECT_TRUE(x.close);
}

TEST_F(ldap_server_test, bind_table) {
    // Another domain carries "localhost": an unknown domain must not fall
    // back to it.
    int local = add_domain("localhost");
    int lo = add_account(local, "40");
    extension(lo, "Local", "User", "secret-local", "");
    const struct {
        const char* name;
        std::string bind_name;
        std::string password;
        int auth_tag;
        int code;
        bool bound;
    } cases[] = {
        {"extension and its web password", "example.test\\40", "secret-40", 0x80, 0, true},
        {"wrong password", "example.test\\40", "secret-41", 0x80, 49, false},
        {"empty password", "example.test\\42", "", 0x80, 49, false},
        {"no backslash", "40", "secret-40", 0x80, 49, false},
        {"empty domain", "\\40", "secret-40", 0x80, 49, false},
        {"unknown domain", "nowhere.test\\40", "secret-local", 0x80, 49, false},
        {"not an extension", "example.test\\50", "secret-40", 0x80, 49, false},
        {"no such account", "example.test\\99", "secret-40", 0x80, 49, false},
        {"domain name in another case", "EXAMPLE.test\\40", "secret-40", 0x80, 0, true},
        {"anonymous", "", "", 0x80, 0, false},
        {"SASL", "example.test\\40", "secret-40", 0xA3, 7, false},
    };
    for (const auto& c : cases) {
        x.user = jo;  // an earlier bind no longer counts after this one
        auto a = exchange(bind_request(5, c.bind_name, c.password, c.auth_tag));
        ASSERT_EQ(a.size(), 1u) << c.name;
        EXPECT_EQ(a[0].tag, ber_tag::bind_response) << c.name;
        EXPECT_EQ(a[0].code, c.code) << c.name;
        EXPECT_EQ(x.user, c.bound ? jo : 0) << c.name;
    }
    // No password reaches the log.
    for (const std::string& line : log.logged()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(ldap_server_test, failed_binds_count_toward_blocking_and_a_block_refuses) {
    int before = authentication_failures_size();
    exchange(bind_request(1, "example.test\\40", "wrong"));
    EXPECT_EQ(authentication_failures_size(), before + 1);
    {
        mutex_hold hold(bw_mutex, "ldap_server_test", __LINE__);
        EXPECT_EQ(authentication_failures.count({x.source, str("40@example.test")}), 1u);
    }
    // The success clears the record of that account.
    bind_as_40();
    {
        mutex_hold hold(bw_mutex, "ldap_server_test", __LINE__);
        EXPECT_EQ(authentication_failures.count({x.source, str("40@example.test")}), 0u);
    }
    // A blocked account is refused even with its password, at once (no
    // password is checked, so the guard's pause would protect nothing) and
    // without counting again: the block is made already.
    block_account(str("40@example.test"), x.source);
    credential_failure_pause_ms = 3000;
    before = authentication_failures_size();
    auto started = std::chrono::steady_clock::now();
    for (const char* password : {"secret-40", "wrong"}) {
        auto a = exchange(bind_request(2, "example.test\\40", password));
        ASSERT_EQ(a.size(), 1u) << password;
        EXPECT_EQ(a[0].code, 49) << password;
        EXPECT_EQ(x.user, 0) << password;
    }
    EXPECT_EQ(authentication_failures_size(), before);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    credential_failure_pause_ms = 0;
    // Another source is still served for that account.
    str blocked_source = x.source;
    x.source = z(std::string("\x7f\x00\x00\x06", 4));
    bind_as_40();
    EXPECT_EQ(x.user, jo);
    x.source = blocked_source;
    unblock_account(str("40@example.test"), x.source);
}

TEST_F(ldap_server_test, tls_may_be_required_before_a_bind) {
    ctrl_write_setting(setting::ldap_bind_requires_tls, str("true"));
    auto a = exchange(bind_request(1, "example.test\\40", "secret-40"));
    EXPECT_EQ(a[0].code, 13);
    EXPECT_EQ(x.user, 0);
    x.tls = true;
    bind_as_40();
    EXPECT_EQ(x.user, jo);
    ctrl_write_setting(setting::ldap_bind_requires_tls, str("false"));
}

TEST_F(ldap_server_test, unbind_closes_without_an_answer) {
    bind_as_40();
    auto a = exchange(message(2, ber_tag::unbind_request, str()) + search_request(3, ldap_present("cn")));
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(x.close);
}

TEST_F(ldap_server_test, start_tls_and_other_extended_requests) {
    str start_tls = message(1, ber_tag::extended_request, ber_encode(0x80, str("1.3.6.1.4.1.1466.20037")));
    str after = z(std::string("\x16\x03\x01\x00\x05hello", 10));
    auto a = exchange(start_tls + after);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].tag, ber_tag::extended_response);
    EXPECT_EQ(a[0].code, 0);
    EXPECT_EQ(a[0].text, "Ok");
    EXPECT_TRUE(x.start_tls);
    // What followed is the handshake, left for TLS.
    EXPECT_EQ(s(input), s(after));
    input.clear();

    a = exchange(message(2, ber_tag::extended_request, ber_encode(0x80, str("1.3.6.1.4.1.4203.1.11.3"))));
    EXPECT_EQ(a[0].code, 1);
    EXPECT_EQ(a[0].text, "Not Supported");
    EXPECT_FALSE(x.start_tls);
    x.tls = true;
    a = exchange(start_tls);
    EXPECT_EQ(a[0].code, 1);
    EXPECT_FALSE(x.start_tls);
}

TEST_F(ldap_server_test, searches_need_a_bind_as_an_extension) {
    auto a = search(ldap_present("objectClass"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].tag, ber_tag::search_result_done);
    EXPECT_EQ(a[0].code, 50);
    // Bound, but the extension's row has gone.
    x.user = jo;
    int row = users.get(jo, "id").to_int();
    extensions.delete_row(row);
    a = search(ldap_present("objectClass"));
    EXPECT_EQ(a[0].code, 50);
}

TEST_F(ldap_server_test, browse_returns_the_directory_in_key_order) {
    bind_as_40();
    auto a = search(ldap_present("objectClass"));
    EXPECT_EQ(entry_names(search(ldap_equality("objectClass", "person"))), entry_names(a));
    // The extensions first (keys begin with their users row), then the
    // address book by first and last name; the hunt group and the flag are
    // not browsed, nor another user's or another domain's entries.
    std::vector<std::string> expected = {"CN=John Smith",  "CN=Joanna Baker", "CN=Mary Jones",
                                         "CN=Anna Jordan", "CN=Jochen Meyer", "CN=Karl Jost"};
    EXPECT_EQ(entry_names(a), expected);
    EXPECT_EQ(a.back().code, 0);
    const answer& john = a[0];
    EXPECT_EQ(john.attributes.at("cn"), "John Smith");
    EXPECT_EQ(john.attributes.at("telephoneNumber"), "40");
    EXPECT_EQ(john.attributes.at("mobileTelephoneNumber"), "+4917012345");
    EXPECT_EQ(a[3].attributes.at("telephoneNumber"), "0301111111");
    EXPECT_EQ(a[3].attributes.count("mobileTelephoneNumber"), 0u);
    // Shown without its display form: the stored number.
    EXPECT_EQ(a[5].attributes.at("telephoneNumber"), "+49303333333");
}

TEST_F(ldap_server_test, preferences_choose_the_sources) {
    bind_as_40();
    set_extension(jo, "include_local", "false");
    EXPECT_EQ(entry_names(search(ldap_present("cn"))),
              (std::vector<std::string>{"CN=Anna Jordan", "CN=Jochen Meyer", "CN=Karl Jost"}));
    set_extension(jo, "adrbook_pref", "domain");
    EXPECT_EQ(entry_names(search(ldap_present("cn"))), (std::vector<std::string>{"CN=Jochen Meyer", "CN=Karl Jost"}));
    set_extension(jo, "adrbook_pref", "personal");
    EXPECT_EQ(entry_names(search(initial("cn", "jo"))), (std::vector<std::string>{"CN=Anna Jordan"}));
}

TEST_F(ldap_server_test, name_prefix_matches_first_or_last_name_at_their_start) {
    bind_as_40();
    auto a = search(initial("cn", "Jo"));
    EXPECT_EQ(entry_names(a), (std::vector<std::string>{"CN=Anna Jordan", "CN=Joanna Baker", "CN=Jochen Meyer",
                                                        "CN=John Smith", "CN=Karl Jost", "CN=Mary Jones"}));
    // Nothing where the letters stand only inside a name.
    EXPECT_EQ(entry_names(search(initial("cn", "ar"))), std::vector<std::string>{});
    // An attribute the directory does not search: the done message alone.
    a = search(initial("mail", "jo"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 0);
}

TEST_F(ldap_server_test, a_change_of_the_address_book_reaches_the_next_search) {
    bind_as_40();
    set_extension(jo, "include_local", "false");
    auto a = search(initial("cn", "Jo"));
    EXPECT_EQ(entry_names(a), (std::vector<std::string>{"CN=Anna Jordan", "CN=Jochen Meyer", "CN=Karl Jost"}));
    // A name and a number changed, an entry removed, one added, one given
    // to another user, and another user's given to 40.
    int jochen = adrbook.find("first", str("Jochen")), karl = adrbook.find("first", str("Karl"));
    int anna = adrbook.find("first", str("Anna")), other = adrbook.find("first", str("Private"));
    put(adrbook, jochen, "name", "Jones");
    put(adrbook, jochen, "display_number", "030 2222");
    adrbook.delete_row(karl);
    entry(0, "Jolene", "Park", "+49306666666", "", "");
    put(adrbook, anna, "user", s(adrbook.get(other, "user")));
    put(adrbook, other, "user", std::to_string(jo));
    put(adrbook, other, "first", "Jody");
    a = search(initial("cn", "Jo"));
    EXPECT_EQ(entry_names(a), (std::vector<std::string>{"CN=Jochen Jones", "CN=Jody Person", "CN=Jolene Park"}));
    EXPECT_EQ(a[0].attributes.at("telephoneNumber"), "030 2222");
    // And a browse sees the same, and a filter the new number.
    EXPECT_EQ(entry_names(search(ldap_present("cn"))),
              (std::vector<std::string>{"CN=Jochen Jones", "CN=Jody Person", "CN=Jolene Park"}));
    put(adrbook, jochen, "number", "+49307777777");
    EXPECT_EQ(
        entry_names(search(ldap_group(0xA1, {ldap_equality("telephoneNumber", "0307777777"), initial("cn", "Jol")}))),
        (std::vector<std::string>{"CN=Jochen Jones", "CN=Jolene Park"}));
}

TEST_F(ldap_server_test, searches_of_several_connections_meet_each_change_whole) {
    bind_as_40();
    set_extension(jo, "include_local", "false");
    int jochen = adrbook.find("first", str("Jochen"));
    const std::vector<std::string> before = {"CN=Anna Jordan", "CN=Jochen Meyer", "CN=Karl Jost"};
    const std::vector<std::string> after = {"CN=Anna Jordan", "CN=Jochen Jones", "CN=Karl Jost"};
    std::atomic<bool> stop{false};
    std::atomic<int> searches{0}, wrong{0};
    // Each connection takes the lock for its input, as its thread does, and
    // the search lets go of it while it builds the answer.
    auto connection = [&]() {
        ldap_exchange own;
        own.user = jo;
        own.source = x.source;
        own.peer = x.peer;
        while (!stop) {
            str in = search_request(9, initial("cn", "Jo"));
            ctrl_run_mutex.lock("connection", __LINE__);
            ldap_on_input(in, own);
            ctrl_run_mutex.unlock("connection", __LINE__);
            std::vector<std::string> names = entry_names(answers(own.output));
            if (names != before && names != after) wrong++;
            searches++;
        }
    };
    ctrl_run_mutex.unlock("test", __LINE__);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++) threads.emplace_back(connection);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int change = 0; change < 200 || (searches < 300 && std::chrono::steady_clock::now() < deadline); change++) {
        ctrl_run_mutex.lock("test", __LINE__);
        adrbook.set(jochen, "name", str(change % 2 ? "Meyer" : "Jones"), db_table::in_memory, db_table::silently);
        ctrl_run_mutex.unlock("test", __LINE__);
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    ctrl_run_mutex.lock("test", __LINE__);
    EXPECT_GE(searches.load(), 300);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(std::filesystem::exists("mutex.txt"));
}

TEST_F(ldap_server_test, numbers_compare_in_global_form) {
    bind_as_40();
    const struct {
        str filter;
        std::vector<std::string> names;
    } cases[] = {
        {ldap_equality("telephoneNumber", "0302222222"), {"CN=Jochen Meyer"}},
        {ldap_equality("telephoneNumber", "1111111"), {"CN=Anna Jordan"}},
        {ldap_equality("telephoneNumber", "+49303333333"), {"CN=Karl Jost"}},
        {ldap_equality("telephoneNumber", "7"), {"CN=Jochen Meyer"}},  // a speed dial
        {initial("telephoneNumber", "0302222222"), {"CN=Jochen Meyer"}},
        // Another user's personal entry is not in 40's directory.
        {ldap_equality("telephoneNumber", "0304444444"), {}},
        // cn with an extension's number finds it by its alias, unchanged.
        {ldap_equality("cn", "41"), {"CN=Joanna Baker"}},
        // A hunt group found by its alias: its display name, no mobile.
        {ldap_equality("cn", "50"), {"CN=Sales"}},
        // A flag has no name to show.
        {ldap_equality("cn", "60"), {}},
        {ldap_equality("telephoneNumber", ""), {}},
    };
    for (const auto& c : cases) {
        auto a = search(c.filter);
        EXPECT_EQ(entry_names(a), c.names);
        EXPECT_EQ(a.back().tag, ber_tag::search_result_done);
    }
    auto a = search(ldap_equality("cn", "50"));
    EXPECT_EQ(a[0].attributes.at("telephoneNumber"), "50");
    EXPECT_EQ(a[0].attributes.count("mobileTelephoneNumber"), 0u);
}

TEST_F(ldap_server_test, size_limits) {
    bind_as_40();
    auto a = search(initial("cn", "jo"), 2);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(entry_names(a), (std::vector<std::string>{"CN=Anna Jordan", "CN=Jochen Meyer"}));
    EXPECT_EQ(a[2].tag, ber_tag::search_result_done);
    // The setting is read at every search and caps what a request asks.
    ctrl_write_setting(setting::ldap_size_limit, str("3"));
    EXPECT_EQ(entry_names(search(ldap_present("cn"))).size(), 3u);
    EXPECT_EQ(entry_names(search(ldap_present("cn"), 100)).size(), 3u);
    ctrl_write_setting(setting::ldap_size_limit, str("1000"));
    EXPECT_EQ(entry_names(search(ldap_present("cn"))).size(), 6u);
}

TEST_F(ldap_server_test, and_or_not_filters_are_evaluated) {
    bind_as_40();
    const struct {
        const char* name;
        str filter;
        std::vector<std::string> names;
    } cases[] = {
        {"or of two name prefixes",
         ldap_group(0xA1, {initial("cn", "Mar"), initial("cn", "Bak")}),
         {"CN=Joanna Baker", "CN=Mary Jones"}},
        {"and with the object class",
         ldap_group(0xA0, {ldap_present("objectClass"), initial("cn", "Jos")}),
         {"CN=Karl Jost"}},
        {"and with an object class value",
         ldap_group(0xA0, {ldap_equality("objectClass", "person"), initial("cn", "Jos")}),
         {"CN=Karl Jost"}},
        {"and of name and number",
         ldap_group(0xA0, {initial("cn", "Jo"), ldap_equality("telephoneNumber", "0302222222")}),
         {"CN=Jochen Meyer"}},
        {"not", ldap_group(0xA0, {initial("cn", "Jo"), ldap_group(0xA2, {initial("cn", "Jo")})}), {}},
        {"or by name or number",
         ldap_group(0xA1, {initial("cn", "Sm"), ldap_equality("telephoneNumber", "50")}),
         {"CN=Sales", "CN=John Smith"}},
        // An ordering match is undefined: and finds nothing, or goes on.
        {"undefined member",
         ldap_group(0xA1, {ber_encode(0xA5, ldap_octets("cn") + ldap_octets("a")), initial("cn", "Kar")}),
         {"CN=Karl Jost"}},
    };
    for (const auto& c : cases) {
        auto a = search(c.filter);
        EXPECT_EQ(entry_names(a), c.names) << c.name;
        EXPECT_EQ(a.back().code, 0) << c.name;
    }
}

TEST_F(ldap_server_test, unsupported_and_malformed_filters_get_a_result_code) {
    bind_as_40();
    auto a = search(ber_encode(0xA8, ldap_octets("cn") + ldap_octets("Jon")));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 53);
    EXPECT_EQ(a[0].text, "Filter type 8 not supported");
    a = search(ber_encode(0xA2, str()));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 2);
    // A searchRequest cut short inside.
    a = exchange(message(8, ber_tag::search_request, ldap_octets("")));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 2);
}

TEST_F(ldap_server_test, names_with_dn_specials_are_escaped) {
    bind_as_40();
    entry(0, "Smith,", "Jr+Co", "+49305555555", "", "");
    auto a = search(initial("cn", "Smith,"));
    ASSERT_EQ(entry_names(a).size(), 1u);
    EXPECT_EQ(a[0].dn, "CN=Smith\\, Jr\\+Co");
    EXPECT_EQ(a[0].attributes.at("cn"), "Smith, Jr+Co");
}

}  // namespace
