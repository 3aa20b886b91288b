// The media file and link commands: the operation of the account's type
// chosen for each field, a missing or empty file leaving no trace, the
// link target made safe, and the recorded messages of a paging account.
// An extension's own recordings belong to the voicemail code; here only
// that they are asked for.
#include <gtest/gtest.h>

#include "template_fixture.h"

namespace template_test {
namespace {

class media_commands_test : public template_fixture {
protected:
    int domain = 0;
    void SetUp() override {
        template_fixture::SetUp();
        domain = add_domain("example.test");
    }
    void show(int account) {
        http_session& session = bind_session(level_domain, domain, account);
        session.set(str("filename"), "acc_edit.htm?x=1");
    }
};

const char* const links =
    "<a href=\"playback.wav?file=%F\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
    "<a href=\"acc_edit.htm?deletewav=true&file=%F\" onclick=\"return confirm_delete();\"><img "
    "src=\"img/delete.gif\" /></a>";

std::string links_of(const std::string& field) {
    std::string out = links;
    for (size_t at; (at = out.find("%F")) != std::string::npos;) out.replace(at, 2, field);
    return out;
}

TEST_F(media_commands_test, fields_by_account_type) {
    int attendant = add_account(domain, "70", "attendants");
    int acd = add_account(domain, "71", "acds");
    int ivr = add_account(domain, "72", "ivrnodes");
    int hoot = add_account(domain, "73", "hoots");
    int hunt = add_account(domain, "74", "hunts");
    auto n = [](int account) { return std::to_string(account); };
    put_file("recordings/att07_" + n(attendant) + ".wav", "RIFF");
    put_file("recordings/att" + n(attendant) + ".wav", "");  // empty: absent
    put_file("recordings/acd3_" + n(acd) + ".wav", "RIFF");
    put_file("recordings/ivr" + n(ivr) + ".wav", "RIFF");
    put_file("recordings/pag" + n(hoot) + ".wav", "RIFF");
    put_file("recordings/pag" + n(hunt) + ".wav", "RIFF");
    struct {
        int account;
        const char* text;
        std::string page;
    } cases[] = {
        {attendant, "{ssi wavfile wf07}", "recordings/att07_" + n(attendant) + ".wav"},
        {attendant, "{ssi wavlink wf07}", links_of("wf07")},
        {attendant, "{ssi wavfile wf}{ssi wavfile wfx}{ssi wavfile wf7}{ssi wavfile wavfile}", ""},
        {attendant, "{ssi wavfile name}{ssi wavlink name}", ""},
        {acd, "{ssi wavfile wavfile}", ""},
        {acd, "{ssi wavfile wavfile3}", "recordings/acd3_" + n(acd) + ".wav"},
        {acd, "{ssi wavlink wavfile3}", links_of("wavfile3")},
        {ivr, "{ssi wavlink wavfile}", links_of("wavfile")},
        {ivr, "{ssi wavfile wf1}", ""},
        {hoot, "{ssi wavfile wavfile}", "recordings/pag" + n(hoot) + ".wav"},
        {hunt, "{ssi wavfile wavfile}{ssi wavlink wavfile}", ""},
        {0, "{ssi wavfile wavfile}{ssi wavlink wf07}{ssi picfile picture}{ssi recorded_hoots}", ""},
        {999, "{ssi wavfile wavfile}{ssi picfile picture}", ""},
        // Pictures are an extension's only.
        {attendant, "{ssi picfile picture}{ssi piclink picture}", ""},
    };
    for (const auto& c : cases) {
        show(c.account);
        EXPECT_EQ(fill(c.text), c.page) << c.account << " " << c.text;
    }
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
}

TEST_F(media_commands_test, the_link_target_cannot_leave_its_attribute) {
    int attendant = add_account(domain, "70", "attendants");
    put_file("recordings/att" + std::to_string(attendant) + ".wav", "RIFF");
    http_session& session = bind_session(level_domain, domain, attendant);
    session.set(str("filename"), "acc\"><script>.htm");
    std::string page = fill("{ssi wavlink wavfile}");
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_NE(page.find("acc%22%3E%3Cscript%3E.htm?deletewav=true"), std::string::npos) << page;
}

TEST_F(media_commands_test, recorded_hoots_lists_messages_with_a_duration) {
    int hoot = add_account(domain, "73", "hoots");
    int other = add_account(domain, "74", "hoots");
    auto message = [](int account, const char* from, const char* duration) {
        int row = messages.new_row(false);
        put(messages, row, "user", std::to_string(account));
        put(messages, row, "from", from);
        if (duration) put(messages, row, "duration", duration);
        return row;
    };
    int first = message(hoot, "\"<b>Ann</b>\" <sip:41@example.test>", "65");
    message(hoot, "<sip:42@example.test>", nullptr);
    message(other, "<sip:43@example.test>", "5");
    int long_one = message(hoot, "<sip:44@example.test>", "3725");
    message(hoot, "<sip:45@example.test>", "59");
    message(hoot, "<sip:46@example.test>", "0");
    show(hoot);
    std::string page = fill("{ssi recorded_hoots}");
    int rows = 0;
    for (size_t at = page.find("<tr>"); at != std::string::npos; at = page.find("<tr>", at + 1)) rows++;
    EXPECT_EQ(rows, 4) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    // Durations read as in the voice-message list.
    for (const char* shown : {"01:05", "1:02:05", "00:59", "00:00"})
        EXPECT_NE(page.find(std::string("<td class=\"cText\">") + shown + "</td>"), std::string::npos) << shown << "\n"
                                                                                                       << page;
    EXPECT_NE(page.find(" <a href=\"page.htm?pagedel=" + std::to_string(first) +
                        "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" title=\"Delete\" /></a>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("pagedel=" + std::to_string(long_one)), std::string::npos);
}

}  // namespace
}  // namespace template_test
