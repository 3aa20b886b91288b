// Tests of the domain and account look-ups: the name rules, domains by any
// name with the "localhost" fallback, accounts by alias inside and outside
// their domain with disabled accounts hidden, SIP URIs and addresses; the
// identity look-ups (names, URIs, shown names, caller numbers, redirection,
// languages); the account-type predicates and leg counts; and the deletion
// of aliases and accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/account_types.h"
#include "db_fixture.h"
#include "settings/settings_registry.h"

using namespace db_test;

namespace {

class accounts_test : public root_fixture {
protected:
    // A domain with its primary name and further names; returns its row.
    int make_domain(std::initializer_list<const char*> names) {
        int domain = domains.new_row(false);
        put(domains, domain, "name", *names.begin());
        for (const char* n : names) {
            int row = domain_alias.new_row(false);
            put(domain_alias, row, "domain", std::to_string(domain));
            put(domain_alias, row, "name", n);
        }
        return domain;
    }
    // An account of the type with its aliases (the first primary) and an
    // empty row in its type table.
    int make_account(int domain, const char* type, std::initializer_list<const char*> names) {
        int account = users.new_row(false);
        put(users, account, "type", type);
        put(users, account, "domain", std::to_string(domain));
        db_table& table = table_by_name(str(type));
        int row = table.new_row(true);
        put(users, account, "id", std::to_string(row));
        bool first = true;
        for (const char* n : names) {
            int alias = add_alias(account, domain, n);
            if (first) put(users, account, "alias", std::to_string(alias));
            first = false;
        }
        return account;
    }
    int add_alias(int account, int domain, const char* name, const char* display = nullptr) {
        int alias = user_alias.new_row(false);
        put(user_alias, alias, "user", std::to_string(account));
        put(user_alias, alias, "domain", std::to_string(domain));
        put(user_alias, alias, "name", name);
        put(user_alias, alias, "display", display ? display : name);
        return alias;
    }
    int ext_row(int account) { return users.get(account, "id").to_int(); }
};

// ---- name rules ----------------------------------------------------------------

TEST(name_rules, domain_names) {
    struct name_case {
        const char* name;
        bool valid;
    };
    const name_case cases[] = {
        {"office-1.example.com", true},
        {"example.com.", true},
        {"a", true},
        {"1a.b2", true},
        {"office_1.example.com", false},
        {"Office.example.com", false},
        {"", false},
        {"a..b", false},
        {".a", false},
        {"-a", false},
        {"a-", false},
        {"a-.b", false},
        {"a.-b", false},
        {"a b", false},
    };
    for (const name_case& c : cases) EXPECT_EQ(valid_domain_name(str(c.name)), c.valid) << c.name;
}

TEST(name_rules, account_names) {
    struct name_case {
        const char* name;
        bool valid;
    };
    const name_case cases[] = {
        {"tel:123", true},    {"john.doe", true}, {"+4930123", true}, {"a_b-c+d.9", true}, {"tel:", false},
        {"tel:+4930", false}, {"tel:12a", false}, {"John", false},    {"", false},         {"a b", false},
    };
    for (const name_case& c : cases) EXPECT_EQ(valid_account_name(str(c.name)), c.valid) << c.name;
}

// ---- domains and accounts by name ------------------------------------------------

TEST_F(accounts_test, domains_are_found_by_any_name_in_lower_case) {
    int example = make_domain({"example.com", "sip.example.com"});
    EXPECT_EQ(find_domain(str("Example.COM")), example);
    EXPECT_EQ(find_domain(str("sip.example.com")), example);
    EXPECT_EQ(find_domain(str("nowhere.org")), 0);
    EXPECT_EQ(find_domain(str("")), 0);
    int local = make_domain({"localhost"});
    EXPECT_EQ(find_domain(str("nowhere.org")), local);
    EXPECT_EQ(find_domain(str("")), 0);
    EXPECT_EQ(find_domain_exact(str("nowhere.org")), 0);
    EXPECT_EQ(find_domain_exact(str("SIP.example.com")), example);
}

TEST_F(accounts_test, accounts_are_found_in_their_domain_and_elsewhere_when_asked) {
    int three = make_domain({"three.example"});
    int five = make_domain({"five.example"});
    ASSERT_EQ(three, 1);
    int bob = make_account(five, "extensions", {"201"});
    EXPECT_EQ(find_user(three, str("201"), false, false), 0);
    EXPECT_EQ(find_user(three, str("201"), true, false), bob);
    EXPECT_EQ(find_user(five, str("201"), false, false), bob);
    // Alias names keep their case.
    EXPECT_EQ(find_user(five, str("201 "), false, false), 0);
    int alice = make_account(three, "extensions", {"Alice"});
    EXPECT_EQ(find_user(three, str("Alice"), false, false), alice);
    EXPECT_EQ(find_user(three, str("alice"), false, false), 0);

    put(users, bob, "disabled", "true");
    EXPECT_TRUE(is_user_disabled(bob));
    EXPECT_EQ(find_user(five, str("201"), false, false), 0);
    EXPECT_EQ(find_user(five, str("201"), false, true), bob);
    EXPECT_EQ(find_user(three, str("201"), true, true), 0);  // found elsewhere only without disabled ones
    EXPECT_EQ(find_user_by_alias(str("201")), 0);
    EXPECT_EQ(find_alias_any_domain(str("201"), true), bob);
    EXPECT_EQ(find_user_in_domain(five, str("201"), true), 0);
    // A "tel:" name of a domain with a country code may find a disabled one.
    add_alias(bob, five, "tel:4930123");
    put(domains, three, "country_code", "49");
    EXPECT_EQ(find_user(three, str("tel:4930123"), true, true), bob);
    EXPECT_EQ(find_user(three, str("tel:4930123"), true, false), 0);
    EXPECT_TRUE(alias_exists(str("tel:4930123")));
    EXPECT_FALSE(alias_exists(str("tel:49301")));
    EXPECT_TRUE(alias_name_exists(str("Alice")));
    EXPECT_EQ(find_alias_owner(str("Alice"), false), alice);
}

TEST_F(accounts_test, addresses_and_uris_name_their_accounts) {
    int local = make_domain({"localhost"});
    int example = make_domain({"example.com"});
    put(domains, example, "country_code", "49");
    put(domains, example, "area_code", "030");
    int bob = make_account(example, "extensions", {"200", "+4930123456"});
    int carol = make_account(local, "extensions", {"300"});

    EXPECT_EQ(find_user_by_address(str("200@example.com"), false), bob);
    EXPECT_EQ(find_user_by_address(str("300@unknown.org"), false), carol);  // the localhost fallback
    EXPECT_EQ(find_user_by_address(str("200@unknown.org"), false), 0);
    EXPECT_EQ(find_user_by_address(str("200@unknown.org"), true), bob);
    EXPECT_EQ(find_user_by_address(str("200"), true), 0);
    EXPECT_EQ(find_user_by_address(str("@example.com"), true), 0);

    struct uri_case {
        const char* uri;
        int account;
        int domain;
    };
    const uri_case cases[] = {
        {"sip:030123456@Example.COM", bob, example},
        {"sip:200@example.com;transport=tcp", bob, example},
        {"\"Bob <x>\" <sip:200@example.com:5061;user=phone>;tag=9", bob, example},
        {"sips:%32%30%30@example.com", bob, example},
        {"sip:200:secret@example.com", bob, example},
        {"sip:999@example.com", 0, example},
        {"sip:300@elsewhere.org", carol, local},
    };
    for (const uri_case& c : cases) {
        int account = -1, domain = -1;
        EXPECT_EQ(find_user_by_uri(str(c.uri), account, domain), c.account != 0) << c.uri;
        EXPECT_EQ(account, c.account) << c.uri;
        EXPECT_EQ(domain, c.domain) << c.uri;
    }
    EXPECT_EQ(s(address_domain(str("bob@example.com"))), "example.com");
    EXPECT_EQ(s(address_domain(str("bob"))), "");  // two different domain names

    domain_alias.delete_where("name", str("localhost"));
    int account = -1, domain = -1;
    EXPECT_FALSE(find_user_by_uri(str("sip:300@elsewhere.org"), account, domain));
    EXPECT_EQ(account, 0);
    EXPECT_EQ(domain, 0);

    domain_alias.delete_where("name", str("example.com"));
    int row = domain_alias.new_row(false);
    put(domain_alias, row, "name", "only.example");
    EXPECT_EQ(s(address_domain(str("bob"))), "only.example");
    EXPECT_EQ(s(sip_address_of(str("200"), example)), "<sip:200@example.com>");
}

// ---- identity -----------------------------------------------------------------

TEST_F(accounts_test, user_domain_repairs_the_account_from_its_primary_alias) {
    int example = make_domain({"example.com"});
    int five = make_domain({"five.example"});
    ASSERT_EQ(five, 2);
    int bob = make_account(five, "extensions", {"200"});
    put(users, bob, "domain", "");
    EXPECT_EQ(user_domain(bob), five);
    EXPECT_EQ(get(users, bob, "domain"), "2");
    EXPECT_NE(read_file("users/" + std::to_string(bob) + ".xml").find("<domain>2</domain>"), std::string::npos);

    int lost = make_account(example, "extensions", {"300"});
    put(users, lost, "domain", "");
    put(user_alias, users.get(lost, "alias").to_int(), "domain", "");
    EXPECT_EQ(user_domain(lost), 0);
    EXPECT_EQ(get(users, lost, "domain"), "");
    EXPECT_EQ(user_domain(0), 0);
}

TEST_F(accounts_test, names_addresses_and_uris_of_an_account) {
    int example = make_domain({"example.com"});
    int bob = make_account(example, "extensions", {"200", "bob#1"});
    EXPECT_EQ(s(user_name(bob)), "200");
    EXPECT_EQ(s(domain_name(example)), "example.com");
    EXPECT_EQ(s(user_address(bob)), "200@example.com");
    EXPECT_EQ(s(user_address(0)), "@");
    EXPECT_EQ(s(user_sip_uri(bob, 0)), "sip:200@example.com");
    int second = user_alias.find("name", str("bob#1"));
    EXPECT_EQ(s(user_sip_uri(bob, second)), "sip:bob%231@example.com");

    int row = ext_row(bob);
    EXPECT_EQ(s(user_name_addr(bob, str())), "<sip:200@example.com>");
    put(extensions, row, "first_name", "Bob \"the\" B\\");
    put(extensions, row, "display_name", "Builder");
    EXPECT_EQ(s(user_name_addr(bob, str())), "\"Bob \\\"the\\\" B\\\\ Builder\" <sip:200@example.com>");
    // Only the exact "false" keeps the header as it came.
    put(domains, example, "canon", "FALSE");
    EXPECT_EQ(s(user_name_addr(bob, str("<sip:x@y>"))), "\"Bob \\\"the\\\" B\\\\ Builder\" <sip:200@example.com>");
    put(domains, example, "canon", "false");
    EXPECT_EQ(s(user_name_addr(bob, str("<sip:x@y>"))), "<sip:x@y>");
    EXPECT_EQ(s(user_name_addr(bob, str())), "\"Bob \\\"the\\\" B\\\\ Builder\" <sip:200@example.com>");
    // Other accounts carry no display name.
    int hunt = make_account(example, "hunts", {"600"});
    put(hunts, ext_row(hunt), "display", "Sales");
    EXPECT_EQ(s(user_name_addr(hunt, str())), "<sip:600@example.com>");
}

TEST_F(accounts_test, shown_names_follow_type_and_display_format) {
    int example = make_domain({"example.com"});
    int bob = make_account(example, "extensions", {"200"});
    int row = ext_row(bob);
    struct shown_case {
        const char* format;
        const char* first;
        const char* last;
        const char* shown;
    };
    const shown_case cases[] = {
        {"", "Bob", "Smith", "Bob Smith"},
        {"l_space_f", "Bob", "Smith", "Smith Bob"},
        {"f_comma_l", "Bob", "Smith", "Bob, Smith"},
        {"l_comma_f", "Bob", "Smith", "Smith, Bob"},
        {"L_comma_f", "Bob", "Smith", "Bob Smith"},
        {"f_comma_l", "", "Smith", "Smith"},
        {"l_comma_f", "Bob", "", "Bob"},
        {"f_comma_l", "", "", "200"},
    };
    for (const shown_case& c : cases) {
        put(domains, example, "display_format", c.format);
        put(extensions, row, "first_name", c.first);
        put(extensions, row, "display_name", c.last);
        EXPECT_EQ(s(display_name(bob)), c.shown) << c.format << "|" << c.first << "|" << c.last;
    }
    int hunt = make_account(example, "hunts", {"600"});
    put(hunts, ext_row(hunt), "display", "Sales");
    int room = make_account(example, "conferences", {"700"});
    put(conferences, ext_row(room), "name", "Room 1");
    int card = make_account(example, "callingcards", {"800"});
    put(callingcards, ext_row(card), "num_id", "x");
    EXPECT_EQ(s(display_name(hunt)), "Sales");
    EXPECT_EQ(s(display_name(room)), "Room 1");
    EXPECT_EQ(s(display_name(card)), "");
    put(users, card, "type", "Hunts");
    EXPECT_EQ(s(display_name(card)), "");
    EXPECT_EQ(s(display_name(0)), "");
}

TEST_F(accounts_test, alias_displays_put_the_primary_first) {
    int example = make_domain({"example.com"});
    int bob = users.new_row(false);
    put(users, bob, "type", "extensions");
    add_alias(bob, example, "bob", "Bob");
    int primary = add_alias(bob, example, "200", "2-00");
    add_alias(bob, example, "201", "201");
    put(users, bob, "alias", std::to_string(primary));
    EXPECT_EQ(s(alias_displays(bob, false)), "2-00 Bob 201");
    EXPECT_EQ(s(alias_displays(bob, true)), "2-00");
    int nobody = users.new_row(true);
    EXPECT_EQ(s(alias_displays(nobody, true)), "");
    EXPECT_EQ(s(alias_displays(nobody, false)), "");
}

TEST_F(accounts_test, caller_numbers_skip_the_ones_bound_to_a_trunk) {
    int example = make_domain({"example.com"});
    put(domains, example, "country_code", "49");
    put(domains, example, "area_code", "030");
    int bob = make_account(example, "extensions", {"200"});
    struct ani_case {
        const char* account_ani;
        const char* domain_ani;
        const char* number;
    };
    const ani_case cases[] = {
        {"trunk1:+4930111  030222 030333", "", "+4930222"},
        {"trunk1:123 trunk2:456", "030999", ""},
        {"", "030999", "+4930999"},
        {"123456:", "", "+4930123456"},
        {":+4930777 555", "", "+4930777"},
        {"  john.doe", "", "john.doe"},
        {"", "", ""},
    };
    for (const ani_case& c : cases) {
        put(users, bob, "ani", c.account_ani);
        put(domains, example, "ani", c.domain_ani);
        EXPECT_EQ(s(user_ani(bob)), c.number) << c.account_ani << "|" << c.domain_ani;
    }
}

TEST_F(accounts_test, redirection_target_and_its_reverse) {
    int example = make_domain({"example.com"});
    int other = make_domain({"other.example"});
    int bob = make_account(example, "extensions", {"200"});
    int carol = make_account(example, "extensions", {"300"});
    int dave = make_account(example, "extensions", {"400"});
    int erin = make_account(other, "extensions", {"500"});
    int hunt = make_account(example, "hunts", {"600"});

    EXPECT_EQ(cfr_target(bob), bob);
    put(extensions, ext_row(bob), "cfr", "300");
    EXPECT_EQ(cfr_target(bob), carol);
    put(users, carol, "disabled", "true");
    EXPECT_EQ(cfr_target(bob), bob);
    put(extensions, ext_row(bob), "cfr", "500");  // only in another domain
    EXPECT_EQ(cfr_target(bob), bob);
    EXPECT_EQ(cfr_target(hunt), hunt);
    EXPECT_EQ(cfr_target(0), 0);

    put(extensions, ext_row(bob), "cfr", "600");
    put(extensions, ext_row(dave), "cfr", "600");
    put(extensions, ext_row(erin), "cfr", "600");
    ASSERT_LT(ext_row(bob), ext_row(dave));
    EXPECT_EQ(find_cfr_user(example, str("600")), bob);
    EXPECT_EQ(find_cfr_user(other, str("600")), erin);
    EXPECT_EQ(find_cfr_user(example, str("601")), 0);
    EXPECT_EQ(find_cfr_user(example, str("")), 0);
}

TEST_F(accounts_test, web_language_falls_back_from_extension_to_domain_to_system) {
    int example = make_domain({"example.com"});
    int bob = make_account(example, "extensions", {"200"});
    ctrl_write_setting(setting::language_web, str(""));
    ctrl_write_setting(setting::language_audio, str(""));
    EXPECT_EQ(s(user_web_language(bob)), "en");
    EXPECT_EQ(s(system_audio_language()), "en");
    ctrl_write_setting(setting::language_web, str("fr"));
    ctrl_write_setting(setting::language_audio, str("es"));
    EXPECT_EQ(s(user_web_language(bob)), "fr");
    EXPECT_EQ(s(domain_web_language(0)), "fr");
    EXPECT_EQ(s(system_audio_language()), "es");
    put(domains, example, "lang_web", "de");
    EXPECT_EQ(s(user_web_language(bob)), "de");
    put(extensions, ext_row(bob), "lang_web", "nl");
    EXPECT_EQ(s(user_web_language(bob)), "nl");
    EXPECT_EQ(s(user_web_language(0)), "fr");
}

// ---- types and legs --------------------------------------------------------------

TEST_F(accounts_test, type_predicates_and_leg_counts) {
    int example = make_domain({"example.com"});
    struct type_case {
        const char* type;
        bool (*predicate)(int);
    };
    const type_case cases[] = {
        {"extensions", is_extension},     {"acds", is_acd},         {"orbits", is_orbit},         {"hoots", is_hoot},
        {"callingcards", is_callingcard}, {"ivrnodes", is_ivrnode}, {"attendants", is_attendant}, {"hunts", is_hunt},
        {"srvflags", is_srvflag},
    };
    int untyped = users.new_row(true);
    for (const type_case& c : cases) {
        int account = make_account(example, c.type, {c.type});
        for (const type_case& other : cases)
            EXPECT_EQ(other.predicate(account), &other == &c) << c.type << " " << other.type;
        EXPECT_FALSE(c.predicate(0)) << c.type;
        EXPECT_FALSE(c.predicate(untyped)) << c.type;
    }
    int bob = make_account(example, "extensions", {"200"});
    int hunt = make_account(example, "hunts", {"600"});
    EXPECT_EQ(extension_row(bob), ext_row(bob));
    EXPECT_EQ(extension_row(hunt), 0);
    EXPECT_EQ(extension_row(0), 0);

    auto leg = [&](int ext, const char* connect, const char* trunk) {
        int row = legs.new_row(false);
        if (ext) legs.set(row, "ext", str(ext, 0), db_table::in_memory, db_table::silently);
        legs.set(row, "connect", str(connect), db_table::in_memory, db_table::silently);
        legs.set(row, "trunk", str(trunk), db_table::in_memory, db_table::silently);
        return row;
    };
    int answered = leg(bob, "1700000000", "3");
    leg(bob, "", "");
    leg(bob, "", "3");
    int trunk_only = leg(0, "1", "3");
    EXPECT_EQ(count_ext_legs(bob), 3);
    EXPECT_EQ(count_connected_ext_legs(bob), 1);
    EXPECT_EQ(count_ext_legs(hunt), 0);
    EXPECT_TRUE(leg_has_ext_and_trunk(answered));
    EXPECT_FALSE(leg_has_ext_and_trunk(trunk_only));
    EXPECT_FALSE(leg_has_ext_and_trunk(0));
}

// ---- deleting ---------------------------------------------------------------------

TEST_F(accounts_test, deleting_aliases_hands_on_the_primary_role_then_deletes_the_account) {
    int example = make_domain({"example.com"});
    int other = make_domain({"other.example"});
    int bob = make_account(example, "extensions", {"200", "201"});
    int third = add_alias(bob, other, "202");
    int row = ext_row(bob);
    put(extensions, row, "personal_greetings", "away busy");
    for (const char* f : {"recordings/name1.wav", "recordings/personal1-away.wav", "recordings/personal1-busy.wav",
                          "recordings/msg.wav"})
        put_file(f, "RIFF");
    ASSERT_EQ(bob, 1);
    int message = messages.new_row(false);
    put(messages, message, "user", "1");
    put(messages, message, "filename", "recordings/msg.wav");
    int registration = registrations.new_row(false);
    put(registrations, registration, "tuser", "1");
    int index = regidx.new_row(false);
    put(regidx, index, "reg", std::to_string(registration));
    int mac = macs.new_row(false);
    put(macs, mac, "user", "1");

    refresh_account_order(example);
    delete_alias(users.get(bob, "alias").to_int());
    int next = user_alias.find("name", str("201"));
    EXPECT_EQ(get(users, bob, "alias"), std::to_string(next));
    EXPECT_EQ(account_order[example], std::vector<int>{next});
    delete_alias(next);
    // The next alias lives in another domain: the account follows it.
    EXPECT_EQ(get(users, bob, "alias"), std::to_string(third));
    EXPECT_EQ(get(users, bob, "domain"), std::to_string(other));
    EXPECT_TRUE(account_order[example].empty());
    delete_alias(third);

    EXPECT_FALSE(users.has_row(bob));
    EXPECT_FALSE(extensions.has_row(row));
    EXPECT_FALSE(messages.has_row(message));
    EXPECT_FALSE(registrations.has_row(registration));
    EXPECT_FALSE(regidx.has_row(index));
    EXPECT_FALSE(macs.has_row(mac));
    for (const char* f : {"recordings/name1.wav", "recordings/personal1-away.wav", "recordings/personal1-busy.wav",
                          "recordings/msg.wav", "extensions/1.xml", "users/1.xml"})
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST_F(accounts_test, files_named_outside_the_root_are_never_removed) {
    int example = make_domain({"example.com"});
    int node = make_account(example, "ivrnodes", {"900"});
    std::string outside = (root.parent_path() / ("outside_" + root.filename().string())).string();
    put_file(outside, "keep");
    put(ivrnodes, ext_row(node), "wavfile", "../" + std::filesystem::path(outside).filename().string());
    delete_user(node);
    EXPECT_FALSE(users.has_row(node));
    EXPECT_EQ(read_file(outside), "keep");
    std::filesystem::remove(outside);
}

}  // namespace
