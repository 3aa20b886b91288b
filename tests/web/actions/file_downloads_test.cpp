// The downloads through the dispatcher: content held for one fetch, the
// TFTP folder for administrators and authenticated phones (and the files
// phones put), recordings and pictures for sessions of their domain, and
// the session downloads with the rows that decide who may have them.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "media/wav_format.h"
#include "net/bytes.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/session_downloads.h"
#include "web/server/downloads.h"
#include "web/server/request_auth.h"
#include "web/server/request_dispatcher.h"
#include "web/server/web_routes.h"

using namespace web_test;

namespace {

std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

bool logged_anywhere(const std::string& part) {
    mutex_hold hold(log_mutex, "logged_anywhere", __LINE__);
    for (const log_entry& e : log_entries)
        if (s(e.message).find(part) != std::string::npos || s(e.extra).find(part) != std::string::npos) return true;
    return false;
}

str pcap_recorder() { return str("pcap-bytes"); }
str performance_recorder() { return str("performance-bmp"); }
std::string graph_key;
str calls_recorder(const str& key) {
    graph_key = s(key);
    return str("calls-bmp");
}

class downloads_test : public web_fixture {
protected:
    int office = 0, other = 0;
    int alice = 0, bob = 0, carol = 0, menu = 0;
    int saved_pause = 0;

    void SetUp() override {
        web_fixture::SetUp();
        declare_cdr_tables();
        saved_pause = credential_failure_pause_ms;
        credential_failure_pause_ms = 0;
        web_routes = web_route_table();
        web_routes.serve_tftp_file = serve_tftp_file;
        web_routes.serve_recording = serve_recording;
        web_routes.serve_phone_file = serve_phone_file;
        web_routes.serve_session_download = serve_session_download;
        download_sources = download_source_table();
        download_sources.packet_trace_pcap = pcap_recorder;
        download_sources.performance_graph_bmp = performance_recorder;
        download_sources.calls_graph_bmp = calls_recorder;
        office = add_domain("office.example");
        other = add_domain("other.example");
        alice = add_account(office, "alice");
        put(extensions, users.get(alice, "id").to_int(), "web_pass", "secret");
        bob = add_account(office, "bob");
        carol = add_account(other, "carol");
        menu = add_account(office, "menu", "attendants");
        connection = open_connection(address_bytes(127, 0, 0, 1));
    }
    void TearDown() override {
        web_routes = web_route_table();
        download_sources = download_source_table();
        credential_failure_pause_ms = saved_pause;
        web_fixture::TearDown();
    }

    // A session of the level for the account (0: none), with its domain.
    std::string session(int level, int account, int domain) {
        static int made = 0;
        std::string number = std::to_string(++made);
        std::string id = "d" + std::string(19 - number.size(), '0') + number;
        http_session& s = sessions[z(id)];
        s.level = level;
        s.account = str("someone");
        if (account) s.set(str("id"), str(account, 0));
        if (domain) s.set(str("domain"), str(domain, 0));
        return id;
    }
    std::string fetch(const std::string& target, const std::string& id = "", const std::string& more = "") {
        std::string text = "GET /" + target + " HTTP/1.1\r\nHost: office.example\r\n";
        if (!id.empty()) text += "Cookie: session=" + id + "\r\n";
        handle_http_request(*connection, z(text + more + "\r\n"));
        return received_all();
    }
    std::string put_file_request(const std::string& target, const std::string& body, const std::string& more = "") {
        std::string text = "PUT /" + target +
                           " HTTP/1.1\r\nHost: office.example\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n" + more + "\r\n" + body;
        handle_http_request(*connection, z(text));
        return received_all();
    }
    static std::string basic(const std::string& decoded) {
        return "Authorization: Basic " + s(base64_encode(z(decoded), 0)) + "\r\n";
    }
    // What was sent and what still waits in the connection's queue.
    std::string received_all() {
        std::string out = received();
        return out + s(connection->connection.take_pending_output());
    }
    // The rest of a streamed download.
    std::string drain_download() {
        std::string out;
        for (str chunk = read_download_chunk(*connection); !chunk.empty(); chunk = read_download_chunk(*connection))
            out += s(chunk);
        return out;
    }
};

TEST_F(downloads_test, no_session_is_a_key_to_static_content) {
    std::string owner = session(level_user, alice, office);
    std::string answer;
    // A browser's session id names no content: nothing of it is shown and
    // its lifetime stays as it was.
    sessions[z(owner)].set(str("content"), "private");
    int before = sessions[z(owner)].expiry.seconds_left();
    answer = fetch("static/" + owner);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(answer.find("private"), std::string::npos);
    EXPECT_GE(sessions[z(owner)].expiry.seconds_left(), before - 1);
}

TEST_F(downloads_test, tftp_folder_to_the_administrator_whole_or_streamed) {
    std::string small(max_whole_tftp_file, 's'), large(max_whole_tftp_file + 1, 'l');
    db_test::put_file("tftp/small.bin", small);
    db_test::put_file("tftp/large.bin", large);
    std::string admin = session(level_administrator, 0, 0);

    std::string answer = fetch("tftp/small.bin", admin);
    EXPECT_TRUE(body_of(answer) == small);
    EXPECT_EQ(connection->download_file, -1) << "answered in one piece";
    // Too large for one piece, and a session is no phone: not served here.
    answer = fetch("tftp/large.bin", admin);
    EXPECT_EQ(answer.find(large.substr(0, 100)), std::string::npos);

    // Without a session: only a device that proves who it is.
    answer = fetch("tftp/small.bin");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 401 Unauthorized") << "loopback may give Basic credentials";
    answer = fetch("tftp/large.bin", "", basic("alice@office.example:wrong"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 401 Unauthorized");
    answer = fetch("tftp/large.bin", "", basic("alice@office.example:secret"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(head_of(answer).find("Content-Length: 240000\r\n"), std::string::npos) << head_of(answer);
    EXPECT_TRUE(body_of(answer) + drain_download() == large);
    answer = fetch("tftp/small.bin?authorization=Basic%20" + s(base64_encode(str("alice@office.example:secret"), 0)));
    EXPECT_TRUE(body_of(answer) + drain_download() == small) << "the credentials as an argument";

    // Where Basic credentials cannot be taken, a plain request from the
    // network gets nothing; without a provisioning it ends at the login.
    connection = open_connection(address_bytes(10, 0, 0, 5));
    answer = fetch("tftp/small.bin", "", basic("alice@office.example:secret"));
    EXPECT_EQ(answer.find(small.substr(0, 100)), std::string::npos);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 404 Not Found") << answer.substr(0, 200);
    mkdir("tftp/folder", 0700);
    connection = open_connection(address_bytes(127, 0, 0, 1));
    answer = fetch("tftp/folder", "", basic("alice@office.example:secret"));
    EXPECT_EQ(answer.find("200 Ok"), std::string::npos) << "a folder is no file";
}

TEST_F(downloads_test, phones_put_files_only_when_allowed_and_hear_when_nothing_was_stored) {
    std::string good = basic("alice@office.example:secret");
    struct put_case {
        const char* write_setting;
        const char* target;
        int size;
        bool credentials;
        const char* status;
    } cases[] = {
        {"false", "tftp/a.cfg", 10, true, "403 Forbidden"},
        {"true", "tftp/../a.cfg", 10, true, "400 Bad Request"},
        {"true", "tftp/a.cfg", max_phone_upload + 1, true, "413 Payload Too Large"},
        {"true", "tftp/a.cfg", 10, false, "401 Unauthorized"},
        {"true", "tftp/dir/a.cfg", 10, true, "200 Ok"},
        {"true", "tftp/a.cfg", max_phone_upload, true, "200 Ok"},
    };
    for (const put_case& c : cases) {
        ctrl_write_registry(setting::tftp_write, str(c.write_setting), false);
        std::filesystem::remove_all("tftp");
        std::string body(static_cast<size_t>(c.size), 'p');
        body.replace(0, 6, "pass=1");
        log_capture capture;
        std::string answer = put_file_request(c.target, body, c.credentials ? good : "");
        EXPECT_EQ(status_of(answer), std::string("HTTP/1.1 ") + c.status) << c.target << " " << c.size;
        std::string stored = "tftp/" + std::string(c.target).substr(5);
        bool ok = std::string(c.status) == "200 Ok";
        EXPECT_EQ(std::filesystem::exists(stored), ok) << c.target;
        if (ok) {
            EXPECT_TRUE(db_test::read_file(stored) == body);
        }
        EXPECT_FALSE(logged_anywhere("pass=1")) << "the body is not logged";
    }
}

TEST_F(downloads_test, the_owner_of_a_recording_by_row_setting_or_name) {
    int message = messages.new_row(false);
    put(messages, message, "user", std::to_string(bob));
    put(messages, message, "filename", "recordings/msg7.wav");
    put(extensions, users.get(carol, "id").to_int(), "picture", "http://{x-pre-http}/images/carol.jpg");
    std::string a = std::to_string(alice);
    struct owner_case {
        std::string file;
        int account;
    } cases[] = {
        {"recordings/msg7.wav", bob},
        {"recordings/msg8.wav", 0},
        {"recordings/carol.jpg", carol},
        {"recordings/name" + a + ".wav", alice},
        {"recordings/ringback" + a + ".wav", alice},
        {"recordings/personal" + a + "-2.wav", alice},
        {"recordings/att" + a + ".wav", alice},
        {"recordings/att3_" + a + ".wav", alice},
        {"recordings/acd3_" + a + ".wav", alice},
        {"recordings/extensions" + a + ".jpg", alice},
        {"recordings/pag" + a + ".wav", alice},
        {"recordings/name" + a + ".wav.x", 0},
        {"recordings/acd" + a + ".wav", 0},
        {"recordings/name999.wav", 0},
        {"tftp/name" + a + ".wav", 0},
    };
    for (const owner_case& c : cases) EXPECT_EQ(recording_account(z(c.file)), c.account) << c.file;
}

TEST_F(downloads_test, images_for_logged_in_sessions_of_the_recordings_domain) {
    std::string file = "recordings/name" + std::to_string(alice) + ".wav";
    db_test::put_file(file, "RIFF-alice");
    std::string path = "images/name" + std::to_string(alice) + ".wav";
    EXPECT_EQ(fetch(path).find("RIFF"), std::string::npos) << "no session";
    EXPECT_EQ(fetch(path, session(level_user, carol, other)).find("RIFF"), std::string::npos);
    EXPECT_EQ(fetch(path, session(level_login, 0, office)).find("RIFF"), std::string::npos);
    EXPECT_EQ(body_of(fetch(path, session(level_user, bob, office))), "RIFF-alice");
    EXPECT_EQ(body_of(fetch(path + "/x", session(level_administrator, 0, 0))), "RIFF-alice");
    db_test::put_file("recordings/unowned.wav", "RIFF-x");
    EXPECT_EQ(fetch("images/unowned.wav", session(level_domain, 0, office)).find("RIFF"), std::string::npos);
}

TEST_F(downloads_test, voice_messages_to_their_owner_marked_heard) {
    int message = messages.new_row(false);
    put(messages, message, "user", std::to_string(alice));
    put(messages, message, "filename", "recordings/msg1.wav");
    put(messages, message, "new", "true");
    put(messages, message, "callid", "call-1");
    db_test::put_file("recordings/msg1.wav", "RIFF-msg");
    std::string target = "message.wav?msg=" + std::to_string(message);
    EXPECT_EQ(status_of(fetch(target, session(level_user, bob, office))), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get(messages, message, "new"), "true");
    std::string answer = fetch(target, session(level_user, alice, office));
    EXPECT_EQ(body_of(answer), "RIFF-msg");
    EXPECT_NE(head_of(answer).find("Content-Type: audio/wav"), std::string::npos);
    EXPECT_EQ(get(messages, message, "new"), "false");
}

TEST_F(downloads_test, voice_messages_for_the_player_as_pcm) {
    int message = messages.new_row(false);
    put(messages, message, "user", std::to_string(alice));
    put(messages, message, "filename", "recordings/msg2.wav");
    put(messages, message, "new", "true");
    put(messages, message, "callid", "call-2");
    // Two GSM blocks of silence: 640 samples.
    str gsm = wav_header(wav_format_gsm, 2 * wav_gsm_block, false) + str(char(0), 2 * wav_gsm_block);
    db_test::put_file("recordings/msg2.wav", s(gsm));
    std::string target = "message.wav?msg=" + std::to_string(message) + "&format=pcm";
    EXPECT_EQ(status_of(fetch(target, session(level_user, bob, office))), "HTTP/1.1 404 Not Found");
    std::string body = body_of(fetch(target, session(level_user, alice, office)));
    ASSERT_EQ(body.size(), 44u + 2 * 640);
    EXPECT_EQ(body.substr(0, 4), "RIFF");
    EXPECT_EQ(body[20], 1) << "16-bit PCM";
    EXPECT_EQ(body[34], 16);
    EXPECT_EQ(get(messages, message, "new"), "false");
    // The download stays the stored file.
    EXPECT_EQ(body_of(fetch("message.wav?msg=" + std::to_string(message), session(level_user, alice, office))), s(gsm));
    // A file the player cannot be given is not found, and stays unheard.
    put(messages, message, "new", "true");
    db_test::put_file("recordings/msg2.wav", "RIFF-torn");
    EXPECT_EQ(status_of(fetch(target, session(level_user, alice, office))), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get(messages, message, "new"), "true");
}

TEST_F(downloads_test, greetings_and_prompts_by_the_accounts_type) {
    int queue = add_account(office, "queue", "acds"), paging = add_account(office, "paging", "hoots");
    db_test::put_file("recordings/att" + std::to_string(menu) + ".wav", "RIFF-welcome");
    db_test::put_file("recordings/acd2_" + std::to_string(queue) + ".wav", "RIFF-queue");
    db_test::put_file("recordings/pag" + std::to_string(paging) + ".wav", "RIFF-paging");
    struct prompt_case {
        int account;
        const char* file;
        const char* played;
    } prompts[] = {
        {menu, "wavfile", "RIFF-welcome"}, {queue, "wavfile2", "RIFF-queue"},  {queue, "wavfile", ""},
        {queue, "wavfile2/../2", ""},      {paging, "wavfile", "RIFF-paging"}, {paging, "wavfile1", ""},
    };
    for (const prompt_case& c : prompts) {
        std::string answer =
            fetch(std::string("playback.wav?file=") + c.file, session(level_domain, c.account, office));
        EXPECT_EQ(*c.played ? body_of(answer) : status_of(answer), *c.played ? c.played : "HTTP/1.1 404 Not Found")
            << c.account << " " << c.file;
    }

    int shared = audiofiles.new_row(false);
    put(audiofiles, shared, "name", "audio/shared.wav");
    int own = audiofiles.new_row(false);
    put(audiofiles, own, "name", "audio/other.wav");
    put(audiofiles, own, "domain", std::to_string(other));
    int unsafe = audiofiles.new_row(false);
    put(audiofiles, unsafe, "name", "../pbx.xml");
    db_test::put_file("audio/shared.wav", "RIFF-shared");
    db_test::put_file("audio/other.wav", "RIFF-other");
    db_test::put_file("pbx.xml", "<secret/>");
    std::string domain_admin = session(level_domain, 0, office);
    auto play = [&](int row, const std::string& id) {
        return body_of(fetch("playback.wav?file=audiofile_" + std::to_string(row), id));
    };
    EXPECT_EQ(play(shared, domain_admin), "RIFF-shared");
    EXPECT_EQ(play(own, domain_admin).find("RIFF"), std::string::npos) << "another domain's file";
    EXPECT_EQ(play(own, session(level_administrator, 0, 0)), "RIFF-other");
    EXPECT_EQ(play(unsafe, session(level_administrator, 0, 0)).find("secret"), std::string::npos);
}

TEST_F(downloads_test, call_recordings_through_the_rows_that_name_them) {
    auto recording = [](const std::string& file) {
        db_test::put_file(file, "RIFF-" + file);
        return file;
    };
    int message = messages.new_row(false);
    put(messages, message, "user", std::to_string(alice));
    put(messages, message, "type", "record");
    put(messages, message, "filename", recording("recordings/msg5.wav"));
    int record = cdre.new_row(false);
    put(cdre, record, "u", std::to_string(carol));
    put(cdre, record, "d", std::to_string(other));
    put(cdre, record, "rec", recording("recordings/call9.wav"));
    int stray = messages.new_row(false);
    put(messages, stray, "user", std::to_string(alice));
    put(messages, stray, "filename", "pbx.xml");
    recording("pbx.xml");
    recording("recordings/nobody.wav");

    std::string alice_s = session(level_user, alice, office), bob_s = session(level_user, bob, office);
    std::string office_admin = session(level_domain, bob, office), other_admin = session(level_domain, 0, other);
    std::string system = session(level_administrator, 0, 0);
    struct play_case {
        const char* file;
        const std::string& id;
        bool played;
    } cases[] = {
        {"recordings/msg5.wav", alice_s, true},
        {"recordings/msg5.wav", bob_s, false},
        {"recordings/msg5.wav", office_admin, true},
        {"recordings/msg5.wav", other_admin, false},
        {"recordings/call9.wav", other_admin, true},
        {"recordings/call9.wav", office_admin, false},
        {"recordings/call9.wav", system, true},
        {"recordings/nobody.wav", system, false},
        {"pbx.xml", alice_s, false},
        {"recordings/../pbx.xml", system, false},
    };
    for (const play_case& c : cases) {
        std::string answer = fetch(std::string("playrec.wav?file=") + c.file, c.id);
        EXPECT_EQ(answer.find("RIFF") != std::string::npos, c.played) << c.file << " " << c.id;
    }
    // What was refused is shown on the not-found page that follows, escaped.
    std::string answer = fetch("playrec.wav?file=%3Cb%3E", alice_s);
    EXPECT_NE(answer.find("Recording &#60;b&#62; not found"), std::string::npos) << answer;
}

TEST_F(downloads_test, administrator_downloads_and_the_graphs_of_trunks) {
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "domain", std::to_string(office));
    std::string system = session(level_administrator, 0, 0), user = session(level_user, alice, office);
    std::string office_admin = session(level_domain, 0, office), other_admin = session(level_domain, 0, other);
    EXPECT_EQ(body_of(fetch("trace.pcap", system)), "pcap-bytes");
    EXPECT_EQ(body_of(fetch("performance.bmp", system)), "performance-bmp");
    EXPECT_EQ(status_of(fetch("trace.pcap", office_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(fetch("registrations.bmp", system)), "HTTP/1.1 404 Not Found") << "no generator, no answer";

    std::string tar = body_of(fetch("domain.tar?domain=office.example", system));
    EXPECT_GT(tar.size(), 512u);
    EXPECT_NE(tar.find("domain.xml"), std::string::npos);
    EXPECT_EQ(status_of(fetch("domain.tar?domain=nowhere", system)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(fetch("pbx.tar", user)), "HTTP/1.1 404 Not Found");

    EXPECT_EQ(body_of(fetch("calls.bmp", system)), "calls-bmp");
    EXPECT_EQ(graph_key, "") << "the system's graph";
    EXPECT_EQ(status_of(fetch("calls.bmp", office_admin)), "HTTP/1.1 404 Not Found");
    sessions[z(office_admin)].set(str("trunk"), str(trunk, 0));
    sessions[z(other_admin)].set(str("trunk"), str(trunk, 0));
    EXPECT_EQ(body_of(fetch("calls.bmp", office_admin)), "calls-bmp");
    EXPECT_EQ(graph_key, std::to_string(trunk));
    EXPECT_EQ(status_of(fetch("calls.bmp", other_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(fetch("mos.bmp", office_admin).substr(0, 15), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_of(fetch("mos.bmp", other_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(fetch("mos.bmp", user)), "HTTP/1.1 404 Not Found");
}

}  // namespace
