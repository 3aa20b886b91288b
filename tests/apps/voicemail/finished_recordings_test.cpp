// Finished recording files: what each kind of `messages` row becomes, the
// comment joined in front of its message, the `wipers` announcement of a
// call recording, and the MailboxFile envelope with its escaped values.
#include "apps/voicemail/finished_recordings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "db/tables.h"
#include "tests/email/mail_templates.h"

namespace {

using db_test::get;
using db_test::put;

class finished_recordings : public mail_test::template_fixture {
protected:
    int row(const char* type, int age_seconds) {
        int r = messages.new_row(false);
        ms_timestamp start;
        start.value -= static_cast<uint64_t>(age_seconds) * 1000 + 400;
        put(messages, r, "user", "1");
        put(messages, r, "type", type);
        put(messages, r, "new", "true");
        put(messages, r, "start", s(start.to_text()));
        put(messages, r, "filename", "recordings/msg" + std::to_string(r) + ".wav");
        return r;
    }
};

TEST_F(finished_recordings, each_row_type_when_its_file_is_written) {
    struct expectation {
        const char* type;
        const char* duration;
        const char* state;
    };
    for (const expectation& e :
         {expectation{"rec", "64", "false"}, expectation{"msg", "64", "true"}, expectation{"record", "64", "true"},
          expectation{"page", "64", "to_be_played"}, expectation{"vmail", "", "true"}}) {
        int r = row(e.type, 64);
        handle_written_file(messages.get(r, "filename"));
        ASSERT_TRUE(messages.has_row(r)) << e.type;
        // The duration counts from the row's start to the moment the file
        // is handled: a busy machine may take a second or two in between.
        std::string duration = get(messages, r, "duration");
        if (*e.duration) {
            ASSERT_FALSE(duration.empty()) << e.type;
            EXPECT_GE(std::stoi(duration), std::stoi(e.duration)) << e.type;
            EXPECT_LE(std::stoi(duration), std::stoi(e.duration) + 2) << e.type;
        } else {
            EXPECT_EQ(duration, "") << e.type;
        }
        EXPECT_EQ(get(messages, r, "new"), e.state) << e.type;
    }
}

TEST_F(finished_recordings, a_comment_is_removed_and_forgotten) {
    int r = row("vmail", 3);
    put(messages, r, "comment", "recordings/comment9.wav");
    db_test::put_file("recordings/comment9.wav", "RIFF");
    handle_written_file(str("recordings/comment9.wav"));
    EXPECT_EQ(get(messages, r, "comment"), "");
    EXPECT_FALSE(str("recordings/comment9.wav").file_exists());
}

TEST_F(finished_recordings, an_announced_call_recording_takes_its_wipers_row) {
    int w = wipers.new_row(false);
    put(wipers, w, "name", "recordings/call1.wav");
    put(wipers, w, "context", "record");
    put(wipers, w, "info", "abc@host");
    int other = wipers.new_row(false);
    put(wipers, other, "name", "recordings/call2.wav");
    put(wipers, other, "context", "tmp");
    handle_written_file(str("recordings/call1.wav"));
    handle_written_file(str("recordings/call2.wav"));
    EXPECT_FALSE(wipers.has_row(w));
    EXPECT_TRUE(wipers.has_row(other)) << "another context is not a recording";
}

TEST_F(finished_recordings, mailbox_file_envelope_escapes_its_values) {
    std::string envelope = s(mailbox_file_envelope(str("a<b>@host"), str("recordings/m&1.wav"), str("mailbox")));
    EXPECT_NE(envelope.find("<sns:MailboxFile><CallID>a&lt;b&gt;@host</CallID><File>recordings/m&amp;1.wav</File>"
                            "<Purpose>mailbox</Purpose></sns:MailboxFile>"),
              std::string::npos)
        << envelope;
}

}  // namespace
