// The log, cache, registration, call and mailbox commands: the log rows
// with their escaped messages, the audio cache rows, counts of accounts and
// registrations, the account's registrations, and the commands that only
// the system administrator's session knows.
#include <gtest/gtest.h>

#include "core/log.h"
#include "template_fixture.h"
#include "web/templates/status_commands.h"

namespace template_test {
namespace {

class status_commands_test : public template_fixture {
protected:
    int home = 0, ann = 0;
    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home.example");
        ann = add_account(home, "40");
    }
};

TEST_F(status_commands_test, log_rows) {
    fresh_session(level_administrator);
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_entries.clear();
        // 2024-03-05 09:00:07 GMT.
        log_entries.push_back({3, ms_timestamp(uint64_t(1709629207123)), str("a <b> & c"), str()});
        log_entries.push_back({5, ms_timestamp(uint64_t(1709629208000)), str("sent"), str("INVITE <sip:x>\r\nTo: y")});
        log_entries.push_back(
            {0, ms_timestamp(uint64_t(1709629209000)), str("check {ssi load users} in a.htm"), str()});
    }
    std::string page = fill("{ssi rlog}");
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_entries.clear();
    }
    EXPECT_EQ(page,
              "<tr><td>[3]&nbsp;2024/03/05&nbsp;09:00:07:</td><td class=\"cText\">a &#60;b&#62; &#38; c</td></tr>\r\n"
              "<tr><td>[5]&nbsp;2024/03/05&nbsp;09:00:08:</td><td class=\"cText\">sent</td></tr>\r\n"
              "<tr><td colspan=2 class=\"attachmentText\">INVITE &#60;sip:x&#62;<br>\nTo: y</td></tr>\r\n"
              "<tr><td>[0]&nbsp;2024/03/05&nbsp;09:00:09:</td><td class=\"cText\">check &#123;ssi load users} in "
              "a.htm</td></tr>\r\n");
    // The log tells of every domain.
    fresh_session(level_domain, home);
    clear_log();
    EXPECT_EQ(fill("{ssi rlog}"), "");
    EXPECT_EQ(count_logged("Unknown SSI command rlog"), 1);
}

TEST_F(status_commands_test, audio_cache_rows) {
    std::string rows = s(audio_cache_rows(str("b.wav, a.wav, , b.wav,x&<y>.wav"), str("status.htm")));
    std::string row =
        "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" onMouseOut=\"this.className='normal'\">";
    auto row_cells = [](const char* shown, const char* link) {
        return std::string("<td></td><td class=\"cText\">") + shown +
               "</td><td><a href=\"status.htm?clear_wavcache=true&file=" + link +
               "\" onclick=\"return confirm_clear();\"><img src=\"img/delete.gif\"></a></td>";
    };
    EXPECT_EQ(rows, row + row_cells("a.wav", "a.wav") + "</tr>\r\n" + row + row_cells("b.wav", "b.wav") + "</tr>\r\n" +
                        row + row_cells("x&#38;&#60;y&#62;.wav", "x%26%3cy%3e.wav") + "</tr>\r\n");
    EXPECT_EQ(s(audio_cache_rows(str(), str("status.htm"))), "");
}

TEST_F(status_commands_test, counts_and_registrations) {
    add_account(home, "41");
    add_account(home, "42");
    add_account(home, "500", "acds");
    int other = add_domain("other.example");
    add_account(other, "40");
    add_registration(ann, ann, "", "c1", expiry_hex(600), "<sip:40@10.0.0.9:5060>");
    add_registration(ann, ann, "", "c2", expiry_hex(600), "<sip:40@10.0.0.8:5060>");
    add_registration(ann, ann, "dialog", "c3", expiry_hex(600));
    add_registration(ann, ann, "", "c4", expiry_hex(-5));
    fresh_session(level_user, home, ann);
    struct {
        const char *text, *page;
    } cases[] = {
        {"{ssi dom_user_count total}", "4"}, {"{ssi dom_user_count extensions}", "3"},
        {"{ssi dom_user_count hunts}", "0"}, {"{ssi num_regs}", "2"},
        {"{ssi dom_reg_count}", "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;

    load_dictionary_text(
        str("area\titem\ten\tde\nregs.htm\tev\tEvent\tEreignis\n\tct\tContact\tKontakt\n\tsync\tSync\tSync\n"));
    std::string table = fill("{ssi registrations ct ua ex ev ac}", "regs.htm");
    EXPECT_EQ(table.rfind("<table id=\"reg_table\"><TBODY>\r\n<tr class=\"header5Text\"><td>Event</td>", 0), 0u)
        << table;
    EXPECT_NE(table.find("<td>Contact</td>"), std::string::npos);
    EXPECT_NE(table.find("&#60;sip:40@10.0.0.9:5060&#62;"), std::string::npos);
    EXPECT_EQ(table.find("check-sync"), std::string::npos) << "no sixth label, no link";
    // Every row is closed, with the link cell and without it: the header and
    // the three current rows of the account's device.
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count(table, "<tr"), 4) << table;
    EXPECT_EQ(count(table, "</tr>\r\n"), 4) << table;
    std::string linked = fill("{ssi registrations ct ua ex ev ac sync}", "regs.htm");
    EXPECT_EQ(count(linked, "</tr>\r\n"), 4) << linked;
    EXPECT_EQ(count(linked, "regs.htm?checksync="), 3) << linked;
    EXPECT_EQ(table.find("c4"), std::string::npos);

    // Without an account the account's commands give nothing.
    fresh_session(level_user, home);
    for (const char* text :
         {"{ssi num_regs}", "{ssi registrations a b c d e}", "{ssi mailbox}", "{ssi mailbox_legend}"})
        EXPECT_EQ(fill(text), "") << text;
}

TEST_F(status_commands_test, call_objects_only_for_the_administrator) {
    fresh_session(level_domain, home);
    clear_log();
    EXPECT_EQ(fill("{ssi call_objects}"), "");
    EXPECT_EQ(count_logged("Unknown SSI command call_objects"), 1);
    fresh_session(level_administrator);
    clear_log();
    fill("{ssi call_objects}{ssi call_list}{ssi call_list x}");
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

}  // namespace
}  // namespace template_test
