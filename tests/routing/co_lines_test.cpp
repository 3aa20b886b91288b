// CO lines of a trunk: the list text, setting the lines from it, the choice
// of a line for outgoing and incoming calls with markings and seizures, the
// expiry of seizures and the allocation mail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/constant_strings.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "email/email_client.h"
#include "routing/co_lines.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

std::vector<admin_event_email> mails;
void record_mail(const admin_event_email& mail) { mails.push_back(mail); }

class co_lines : public db_test::root_fixture {
protected:
    int domain = 0;
    int trunk = 0;
    http_session session;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        mails.clear();
        forget_co_line_mails();
        email_recorders.admin_event = record_mail;
        domain = add_domain("example.com");
        trunk = trunks.new_row(false);
        put(trunks, trunk, "name", "carrier");
        put(trunks, trunk, "domain", std::to_string(domain));
        session.level = level_administrator;
        session.set(str("domain"), str(domain, 0));
    }
    void TearDown() override {
        email_recorders.admin_event = nullptr;
        db_test::root_fixture::TearDown();
    }

    std::string listed(std::string* permission = nullptr) {
        str list, perm;
        list_trunk_co_lines(trunk, list, perm);
        if (permission) *permission = s(perm);
        return s(list);
    }
    int line_named(const char* name) {
        for (int l = colines.first_row(); l; l = colines.next_row(l))
            if (co_line_account(l) && user_name(co_line_account(l)) == name) return l;
        return 0;
    }
    // A line with its account, made directly in the tables.
    int add_line(const char* name, const char* type = "") {
        int account = add_account(domain, name, "colines");
        int line = get(users, account, "id").empty() ? 0 : std::stoi(get(users, account, "id"));
        put(colines, line, "trunk", std::to_string(trunk));
        put(colines, line, "type", type);
        return line;
    }
    void seize(int line, int account, int seconds_ago) {
        rtimestamp at(rtimestamp::current().value - int64_t(seconds_ago) * 1000000000);
        put(colines, line, "user", std::to_string(account));
        put(colines, line, "ts", s(at.to_hex()));
    }
};

TEST_F(co_lines, set_and_list_the_lines_of_a_trunk) {
    set_trunk_co_lines(trunk, str("b:o  a"), str("1*"), session);
    std::string permission;
    EXPECT_EQ(listed(&permission), "a b:o");
    EXPECT_EQ(permission, "1*");
    int a = line_named("a"), b = line_named("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(get(colines, b, "type"), "o");
    EXPECT_EQ(get(colines, a, "trunk"), std::to_string(trunk));

    int account_a = co_line_account(a);
    set_trunk_co_lines(trunk, str("b"), str("2*"), session);
    EXPECT_EQ(listed(&permission), "b");
    EXPECT_EQ(permission, "2*");
    EXPECT_FALSE(colines.has_row(a));
    EXPECT_FALSE(users.has_row(account_a));
    EXPECT_EQ(line_named("b"), b);
    EXPECT_EQ(get(colines, b, "type"), "");

    // A leading colon is dropped; "b" twice asks for a second account b,
    // which is refused.
    {
        log_capture log;
        set_trunk_co_lines(trunk, str("b:o b :o"), str(""), session);
        EXPECT_TRUE(log.has("Could not create CO line b"));
    }
    EXPECT_EQ(listed(), "b o");

    set_trunk_co_lines(trunk, str(""), str(""), session);
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(colines.count("trunk", str(trunk, 0)), 0);
}

TEST_F(co_lines, listing_takes_the_first_permission_there_is) {
    int a = add_line("a"), b = add_line("b", "i");
    put(users, co_line_account(b), "dialog_subscribe", "2*");
    (void)a;
    std::string permission;
    EXPECT_EQ(listed(&permission), "a b:i");
    EXPECT_EQ(permission, "2*");
}

TEST_F(co_lines, selection_for_outgoing_and_incoming_calls) {
    int line = -1;
    // No lines: success without a line and without mail.
    EXPECT_TRUE(seize_co_line(trunk, c_input, line, 0, str(), str()));
    EXPECT_EQ(line, 0);

    int in_only = add_line("l1", "i");
    int out_only = add_line("l2", "o");
    int both = add_line("l3");
    put(colines, both, "in", "line");
    put(colines, both, "iv", "3");
    put(colines, out_only, "in", "line");
    put(colines, out_only, "iv", "2");
    put(colines, out_only, "ih", "to");

    EXPECT_TRUE(seize_co_line(trunk, c_input, line, 0, str(), str()));
    EXPECT_EQ(line, out_only);
    EXPECT_TRUE(seize_co_line(trunk, c_output, line, 0, str(), str()));
    EXPECT_EQ(line, in_only);
    // The Request-URI's marking picks its line over lower free ones.
    EXPECT_TRUE(seize_co_line(trunk, c_output, line, 0, str("sip:100@pbx;LINE=3"), str()));
    EXPECT_EQ(line, both);
    // A To marking is looked for in the To URI only.
    put(colines, out_only, "type", "");
    EXPECT_TRUE(seize_co_line(trunk, c_output, line, 0, str("sip:100@pbx;line=2"), str("<sip:100@pbx>")));
    EXPECT_EQ(line, in_only);
    EXPECT_TRUE(seize_co_line(trunk, c_output, line, 0, str(), str("\"A\" <sip:100@pbx;line=2>;tag=1")));
    EXPECT_EQ(line, out_only);
    put(colines, out_only, "type", "o");

    // Lines in use are no candidates; all busy fails with the mail when the
    // trunk asks for it.
    put(colines, out_only, "leg", "7");
    put(colines, both, "leg", "8");
    EXPECT_FALSE(seize_co_line(trunk, c_input, line, 0, str(), str()));
    EXPECT_EQ(line, 0);
    EXPECT_TRUE(mails.empty());
    put(trunks, trunk, "send_email", "true");
    EXPECT_FALSE(seize_co_line(trunk, c_input, line, 0, str(), str()));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(s(mails[0].subject), "CO-line allocation failed on trunk carrier");
    EXPECT_NE(s(mails[0].body).find("All lines l1:i l2:o l3 are busy."), std::string::npos) << s(mails[0].body);

    // Repeated failures, whoever finds them, mail once per trunk and period.
    for (int i = 0; i < 3; i++) EXPECT_FALSE(seize_co_line(trunk, c_input, line, 0, str(), str()));
    EXPECT_EQ(mails.size(), 1u);

    EXPECT_TRUE(co_line_free_on_trunk(trunk, in_only));
    EXPECT_FALSE(co_line_free_on_trunk(trunk, both));
    EXPECT_FALSE(co_line_free_on_trunk(trunk + 1, in_only));
    EXPECT_FALSE(co_line_free_on_trunk(trunk, 999));
}

TEST_F(co_lines, seizures_hold_until_they_expire) {
    int first = add_line("l1"), second = add_line("l2");
    int user = add_account(domain, "101");
    int other = add_account(domain, "102");
    int line = 0;
    seize(second, user, 30);
    EXPECT_TRUE(seize_co_line(trunk, c_input, line, user, str(), str()));
    EXPECT_EQ(line, second);
    // Another caller passes over the seized line.
    seize(first, user + 100, 30);
    EXPECT_FALSE(seize_co_line(trunk, c_input, line, other, str(), str()));

    // Exactly seize_timeout stays; one second more releases.
    seize(second, user, 60);
    EXPECT_FALSE(expire_co_line(second));
    EXPECT_EQ(get(colines, second, "user"), std::to_string(user));
    seize(second, user, 61);
    EXPECT_TRUE(expire_co_line(second));
    EXPECT_EQ(get(colines, second, "user"), "");
    EXPECT_EQ(get(colines, second, "ts"), "");

    seize(first, user, 61);
    seize(second, other, 10);
    expire_co_lines();
    EXPECT_EQ(get(colines, first, "user"), "");
    EXPECT_EQ(get(colines, second, "user"), std::to_string(other));
    // The expired user gets the first free line like anyone else.
    EXPECT_TRUE(seize_co_line(trunk, c_input, line, user, str(), str()));
    EXPECT_EQ(line, first);

    // The hook of incoming calls: -1 when none is free.
    put(colines, first, "leg", "4");
    EXPECT_EQ(seize_incoming_co_line(trunk, str("sip:1@x"), str()), -1);
    put(colines, second, "user", "");
    EXPECT_EQ(seize_incoming_co_line(trunk, str("sip:1@x"), str()), second);
}

}  // namespace
