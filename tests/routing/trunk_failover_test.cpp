// The failover policies of trunks as a table of policies and response
// codes, and the failure mail each allowed failover sends.
#include <gtest/gtest.h>

#include <vector>

#include "email/email_client.h"
#include "routing/trunk_failover.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "webfiles/dictionary.h"

namespace {

using db_test::add_domain;
using db_test::put;

std::vector<admin_event_email> failover_mails;
void failover_record_mail(const admin_event_email& mail) { failover_mails.push_back(mail); }

TEST(trunk_failover, policies_by_response_code) {
    const int codes[] = {404, 408, 486, 499, 500, 503, 600, 699};
    struct {
        const char* policy;
        const char* allowed;  // one letter per code above
    } cases[] = {
        {"always", "yyyyyyyy"}, {"only_5xx", "nynnyyyy"}, {"except_busy", "yynyyyyy"}, {"", "nnnnnnnn"},
        {"Always", "nnnnnnnn"}, {"never", "nnnnnnnn"},    {"only_5XX", "nnnnnnnn"},
    };
    for (const auto& k : cases)
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(failover_policy_allows(str(k.policy), codes[i]), k.allowed[i] == 'y')
                << k.policy << " " << codes[i];
}

class trunk_failover_mail : public db_test::root_fixture {
protected:
    int trunk = 0;
    void SetUp() override {
        db_test::root_fixture::SetUp();
        failover_mails.clear();
        email_recorders.admin_event = failover_record_mail;
        int domain = add_domain("example.com");
        trunk = trunks.new_row(false);
        put(trunks, trunk, "name", "carrier");
        put(trunks, trunk, "domain", std::to_string(domain));
        load_dictionary_text(
            str("area\titem\ten\tde\n"
                "\ttrunk_fail_subj1\tTrunk\tLeitung\n"
                "\ttrunk_fail_subj2\tfailed with code\tfehlgeschlagen mit Code\n"
                "\ttrunk_fail_body1\tThe call to\tDer Anruf an\n"
                "\ttrunk_fail_body2\tfailed on this trunk.\tist auf dieser Leitung fehlgeschlagen.\n"));
    }
    void TearDown() override {
        email_recorders.admin_event = nullptr;
        db_test::root_fixture::TearDown();
    }
};

TEST_F(trunk_failover_mail, one_mail_per_allowed_failover) {
    put(trunks, trunk, "failover", "except_busy");
    EXPECT_FALSE(trunk_failover_allowed(trunk, 486, str("0301234")));
    EXPECT_TRUE(failover_mails.empty());
    EXPECT_TRUE(trunk_failover_allowed(trunk, 503, str("0301234")));
    EXPECT_TRUE(trunk_failover_allowed(trunk, 500, str("0301234")));
    ASSERT_EQ(failover_mails.size(), 2u);
    EXPECT_EQ(failover_mails[0].event, int(setting::email_trunk_failover));
    EXPECT_EQ(s(failover_mails[0].subject), "Trunk carrier@example.com failed with code 503");
    EXPECT_NE(s(failover_mails[0].body).find("0301234"), std::string::npos);
    EXPECT_EQ(s(failover_mails[1].subject), "Trunk carrier@example.com failed with code 500");

    put(trunks, trunk, "failover", "");
    EXPECT_FALSE(trunk_failover_allowed(trunk, 503, str("0301234")));
    EXPECT_EQ(failover_mails.size(), 2u);
}

TEST_F(trunk_failover_mail, mail_is_in_the_domains_web_language) {
    put(domains, trunks.get(trunk, "domain").to_int(), "lang_web", "de");
    send_trunk_failure_email(trunk, 503, str("0301234"));
    ASSERT_EQ(failover_mails.size(), 1u);
    EXPECT_EQ(s(failover_mails[0].subject), "Leitung carrier@example.com fehlgeschlagen mit Code 503");
    EXPECT_EQ(s(failover_mails[0].body).rfind("Der Anruf an 0301234 ist auf dieser Leitung", 0), 0u)
        << s(failover_mails[0].body);
}

}  // namespace
