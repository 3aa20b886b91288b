// The recorded welcomes of auto attendants and announcements of IVR nodes
// as the web pages see them: which field names which file, when a
// recording counts as present, and what deleting one does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/attendant/attendant_recordings.h"
#include "db/tables.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

class recordings : public event_test {
public:
    void SetUp() override {
        event_test::SetUp();
        std::filesystem::create_directories("recordings");
    }
    static void write(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
    static bool present(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(recordings, fields_name_the_files) {
    EXPECT_EQ(s(attendant_welcome_recording_name(12)), "recordings/att12.wav");
    EXPECT_EQ(s(attendant_conditional_recording_name(12, str("3"))), "recordings/att3_12.wav");
    EXPECT_EQ(s(ivr_recording_name(12)), "recordings/ivr12.wav");
    std::pair<const char*, const char*> cases[] = {
        {"wavfile", "recordings/att12.wav"},
        {"wf3", "recordings/att3_12.wav"},
        {"wf", ""},
        {"wfa", ""},
        {"wf1x", ""},
        {"wf../x", ""},
        {"welcome", ""},
        {"", ""},
    };
    for (const auto& [field, path] : cases)
        EXPECT_EQ(s(attendant_recording_path(12, str(field))), path) << "[" << field << "]";
}

TEST_F(recordings, only_a_file_with_content_is_shown_played_and_linked) {
    write("recordings/att12.wav", "");
    write("recordings/att2_12.wav", "RIFFdata");
    EXPECT_EQ(s(attendant_recording_file(12, str("wavfile"))), "");
    EXPECT_EQ(s(attendant_recording_links(12, str("wavfile"), str("aa.htm"))), "");
    EXPECT_EQ(s(attendant_recording_file(12, str("wf3"))), "") << "missing";
    EXPECT_EQ(s(attendant_read_recording(12, str("wf3"))), "");

    EXPECT_EQ(s(attendant_recording_file(12, str("wf2"))), "recordings/att2_12.wav");
    EXPECT_EQ(s(attendant_read_recording(12, str("wf2"))), "RIFFdata");
    EXPECT_EQ(s(attendant_recording_links(12, str("wf2"), str("aa.htm"))),
              "<a href=\"playback.wav?file=wf2\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
              "<a href=\"aa.htm?deletewav=true&file=wf2\" onclick=\"return confirm_delete();\">"
              "<img src=\"img/delete.gif\" /></a>");
    EXPECT_EQ(s(attendant_read_recording(12, str("other"))), "");

    write("recordings/ivr12.wav", "RIFFivr");
    EXPECT_EQ(s(ivr_recording_file(12, str("wavfile"))), "recordings/ivr12.wav");
    EXPECT_EQ(s(ivr_read_recording(12, str("wavfile"))), "RIFFivr");
    EXPECT_EQ(s(ivr_recording_file(12, str("wf1"))), "") << "a node has only its announcement";
    EXPECT_NE(s(ivr_recording_links(12, str("wavfile"), str("ivr.htm"))).find("ivr.htm?deletewav=true&file=wavfile"),
              std::string::npos);
}

TEST_F(recordings, deleting_removes_the_file_the_cached_copy_and_the_field) {
    int aa = add_account(domain, "800", "attendants");
    int row = number(get(users, aa, "id"));
    put(attendants, row, "wf2", "recordings/att2_x.wav");
    put(attendants, row, "wavfile", "recordings/att.wav");
    std::string file = "recordings/att2_" + std::to_string(aa) + ".wav";
    write(file, "RIFF");
    clear_bus_queues();
    attendant_delete_recording(aa, str("wf2"));
    EXPECT_FALSE(present(file));
    EXPECT_EQ(commands({"Name", "Cache"}), std::vector<std::string>{"DeleteFile Name=" + file + " Cache=true"});
    EXPECT_EQ(get(attendants, row, "wf2"), "");
    EXPECT_EQ(get(attendants, row, "wavfile"), "recordings/att.wav");

    // A file that is already gone: the field is cleared all the same.
    attendant_delete_recording(aa, str("wavfile"));
    EXPECT_EQ(get(attendants, row, "wavfile"), "");

    // A field that names no recording deletes nothing.
    write("recordings/att" + std::to_string(aa) + ".wav", "RIFF");
    clear_bus_queues();
    attendant_delete_recording(aa, str("wfx"));
    EXPECT_TRUE(commands({"Name"}).empty());
    EXPECT_TRUE(present("recordings/att" + std::to_string(aa) + ".wav"));
}

TEST_F(recordings, deleting_clears_only_a_row_of_the_accounts_own_type) {
    // The `id` of an extension names an extensions row; the attendant row
    // of that number belongs to someone else and stays.
    int aa = add_account(domain, "800", "attendants");
    int aa_row = number(get(users, aa, "id"));
    put(attendants, aa_row, "wavfile", "recordings/keep.wav");
    int ext = add_account(domain, "40", "extensions");
    put(users, ext, "id", std::to_string(aa_row));
    attendant_delete_recording(ext, str("wavfile"));
    EXPECT_EQ(get(attendants, aa_row, "wavfile"), "recordings/keep.wav");

    int node = add_account(domain, "900", "ivrnodes");
    int node_row = number(get(users, node, "id"));
    put(ivrnodes, node_row, "wavfile", "recordings/ivr.wav $a/x.wav");
    std::string file = "recordings/ivr" + std::to_string(node) + ".wav";
    write(file, "RIFF");
    clear_bus_queues();
    ivr_delete_recording(node, str("wf1"));
    EXPECT_TRUE(present(file));
    ivr_delete_recording(node, str("wavfile"));
    EXPECT_FALSE(present(file));
    EXPECT_EQ(commands({"Name", "Cache"}), std::vector<std::string>{"DeleteFile Name=" + file + " Cache=true"});
    EXPECT_EQ(get(ivrnodes, node_row, "wavfile"), "");
}

}  // namespace
