// The call log and queue commands: the agent group whose queue a page
// shows, the state texts of its calls, the names from the call objects
// escaped, and nothing for pages without an account.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "routing/call_records.h"
#include "template_fixture.h"
#include "web/pages/party_text.h"

namespace template_test {
namespace {

class queue_commands_test : public template_fixture {
protected:
    int home = 0, other = 0, ann = 0, sales = 0, foreign_group = 0;
    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home.example");
        other = add_domain("other.example");
        ann = add_account(home, "40");
        sales = add_account(home, "500", "acds");
        foreign_group = add_account(other, "600", "acds");
        load_dictionary_text(
            str("area\titem\ten\tde\nq.htm\ttalk\tTalking\tSpricht\n\tring\tRinging\tKlingelt\n"
                "\twait\t<Waiting>\tWartet\n"));
    }
    void add_call(int group, const char* from, const char* state, int agent = 0) {
        int call = cobjs.new_row(false);
        put(cobjs, call, "type", "acd");
        put(cobjs, call, "iu", std::to_string(group));
        put(cobjs, call, "from", from);
        put(cobjs, call, "to", "<sip:500@home.example>");
        put(cobjs, call, "is", state);
        if (agent) put(cobjs, call, "ia", std::to_string(agent));
        ms_timestamp start;
        start.add_seconds(-75);
        put(cobjs, call, "ss", s(start.to_text()));
    }
    static int rows_of(const std::string& page) {
        int n = 0;
        for (size_t at = page.find("<tr "); at != std::string::npos; at = page.find("<tr ", at + 1)) n++;
        return n;
    }
};

TEST_F(queue_commands_test, queue_of_the_chosen_group) {
    add_call(sales, "\"Bob <b>\" <sip:41@home.example>", "connected", ann);
    add_call(sales, "<sip:+4930123@home.example>", "ringing");
    add_call(sales, "<sip:42@home.example>", "queued");
    add_call(foreign_group, "<sip:60@other.example>", "connected");
    const char* command = "{ssi queue_list talk ring wait}";

    // The group's own page lists its queue whatever `queue` holds.
    http_session& s = fresh_session(level_domain, home, sales);
    s.set(str("queue"), str(foreign_group, 0));
    std::string page = fill(command, "q.htm");
    EXPECT_EQ(rows_of(page), 3) << page;
    // The caller and the group as the pages show parties, the agent who
    // took the call added to the group.
    EXPECT_NE(page.find("<td class=\"cText\">Bob &#60;b&#62; (41)</td><td class=\"cText\">500 (40)</td>"
                        "<td class=\"cText\">Talking</td><td class=\"cText\">1:15</td><td></td>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<td class=\"cText\">+4930123</td><td class=\"cText\">500</td>"), std::string::npos)
        << "no agent yet, no name added";
    EXPECT_NE(page.find("Ringing"), std::string::npos);
    EXPECT_NE(page.find("&#60;Waiting&#62;"), std::string::npos) << "a label is escaped as well";
    EXPECT_EQ(page.find("60@"), std::string::npos);

    // An extension's page shows the group its `queue` names.
    struct {
        const char* queue;
        int rows;
    } cases[] = {{"", 0}, {"0", 0}, {nullptr, 3}, {"40", 0}, {"foreign", 0}};
    fresh_session(level_user, home, ann);
    for (const auto& c : cases) {
        std::string queue = !c.queue                            ? std::to_string(sales)
                            : std::string(c.queue) == "foreign" ? std::to_string(foreign_group)
                            : std::string(c.queue) == "40"      ? std::to_string(ann)
                                                                : c.queue;
        session().set(str("queue"), z(queue));
        EXPECT_EQ(rows_of(fill(command, "q.htm")), c.rows) << queue;
    }
    // Neither an extension nor a group: nothing.
    fresh_session(level_user, home);
    EXPECT_EQ(fill(command, "q.htm"), "");
}

TEST_F(queue_commands_test, account_lists) {
    fresh_session(level_user, home, sales);
    session().set(str("date"), "kept");
    fill("{ssi queue_agents}");
    // The group's statistics of the day go into the session's variables.
    EXPECT_NE(s(session().get(str("date"))), "kept");
    EXPECT_EQ(s(session().get(str("total_calls"))), "0");
    fresh_session(level_user, home);
    clear_log();
    for (const char* text : {"{ssi pac_mailbox}", "{ssi missed}", "{ssi allcalls}", "{ssi pac_missed}",
                             "{ssi pac_allcalls}", "{ssi queue_history}", "{ssi call_history}", "{ssi call_history x}"})
        EXPECT_EQ(fill(text), "") << text;
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

}  // namespace
}  // namespace template_test
