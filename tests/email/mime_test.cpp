// Building and reading mails: multipart pieces and their split, RFC 2047
// header lines, addresses with display names, HTML titles, and the texts
// of the SMTP dialogue (reply parsing, paths, AUTH PLAIN, DATA with its
// dot transparency).
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "email/mime_builder.h"
#include "email/smtp_client.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

TEST(mime_builder, pieces_of_a_multipart_message) {
    str b = mime_make_boundary();
    ASSERT_EQ(b.length(), 28);
    EXPECT_EQ(s(b.left(2)), "b-");
    for (int i = 2; i < b.length(); i++) {
        char c = static_cast<char>(b.at(i));
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
    }
    EXPECT_NE(s(mime_make_boundary()), s(b));

    str text("preamble\r\n\r\n");
    mime_add_boundary(text, str("b-1"));
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    // Transparency gives every line a CRLF end; the SMTP dot is added when sent.
    mime_add_part_body(text, str("text/plain"), str(".one\ntwo\r.\n\r.three"), true);
    mime_add_boundary(text, str("b-1"));
    mime_add_part_body(text, str("text/plain"), str(".kept\n"), false);
    mime_add_final_boundary(text, str("b-1"));
    mime_add_header(text, str("X-Epilogue"), str("1"));
    EXPECT_EQ(s(text),
              "preamble\r\n\r\n--b-1\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n"
              ".one\r\ntwo\r\n.\r\n.three\r\n\r\n--b-1\r\nContent-Type: text/plain\r\n\r\n.kept\n\r\n--b-1--\r\n"
              "X-Epilogue: 1\r\n");

    std::list<str> parts = split_multipart(text, str("b-1"));
    ASSERT_EQ(parts.size(), 3u);
    auto p = parts.begin();
    EXPECT_EQ(s(*p++), "preamble\r\n\r\n");
    EXPECT_EQ(
        s(*p++),
        "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n.one\r\ntwo\r\n.\r\n.three\r\n\r\n");
    EXPECT_EQ(s(*p), "Content-Type: text/plain\r\n\r\n.kept\n\r\n");

    EXPECT_EQ(split_multipart(str("--b-1\r\nA\r\n--b-1--"), str("b-1")).size(), 1u) << "no preamble element";
    EXPECT_TRUE(split_multipart(str("no delimiter"), str("b-1")).empty());
    EXPECT_EQ(split_multipart(str("pre--b-1\r\nunclosed part"), str("b-1")).size(), 1u)
        << "an unclosed part is dropped";
}

TEST(mime_builder, header_lines) {
    struct {
        const char* name;
        const char* value;
        bool address;
        const char* line;
    } cases[] = {
        {"Subject:", "Hello", false, "Subject:Hello"},
        {"Subject:", "Hello there", false, "Subject: =?UTF-8?Q?Hello_there?="},
        {"Subject:", "a=b?c_d", false, "Subject: =?UTF-8?Q?a=3Db=3Fc=5Fd?="},
        {"Subject:",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         false, "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
        {"From:", "PBX <pbx@example.com>", true, "From: =?UTF-8?Q?PBX_?= <pbx@example.com>"},
        {"From:", "<pbx@example.com>", true, "From:<pbx@example.com>"},
        {"To:", "Bea<b@x>", true, "To:Bea<b@x>"},
        {"To:", "J\xc3\xb6rg <j@x>", true, "To: =?UTF-8?Q?J=C3=B6rg_?= <j@x>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(encode_header_line(str(c.name), str(c.value), c.address)), c.line) << c.value;

    // 100 plain characters: too long for one line, folded into encoded words.
    std::string line = s(encode_header_line(str("Subject:"), z(std::string(100, 'a')), false));
    EXPECT_EQ(line.rfind("Subject: =?UTF-8?Q?", 0), 0u);
    size_t start = 0, lines = 0, letters = 0;
    for (;;) {
        size_t end = line.find("\r\n", start);
        std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(piece.size(), 71u) << piece;
        EXPECT_EQ(piece.substr(piece.size() - 2), "?=");
        for (char ch : piece) letters += ch == 'a';
        lines++;
        if (end == std::string::npos) break;
        EXPECT_EQ(line.substr(end + 2, 11), " =?UTF-8?Q?");
        start = end + 2;
    }
    EXPECT_GE(lines, 2u);
    EXPECT_EQ(letters, 100u);

    EXPECT_FALSE(needs_q_encoding(str("plain~text!")));
    EXPECT_TRUE(needs_q_encoding(str("tab\there")));
}

// The text of one Q-encoded word, decoded back to bytes.
std::string q_decoded(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        if (word[i] == '_') {
            out += ' ';
        } else if (word[i] == '=' && i + 2 < word.size()) {
            out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

// True when the bytes are whole UTF-8 characters.
bool whole_utf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(mime_builder, long_subjects_fold_between_characters) {
    std::string umlauts, euros, emoji, mixed;
    for (int i = 0; i < 40; i++) umlauts += "\xc3\xbc";
    for (int i = 0; i < 30; i++) euros += "\xe2\x82\xac";
    for (int i = 0; i < 20; i++) emoji += "\xf0\x9f\x93\x9e";
    for (int i = 0; i < 12; i++) mixed += "ab \xc3\xa4\xe2\x82\xac\xf0\x9f\x93\x9e";
    const std::string subjects[] = {
        umlauts,
        "x" + umlauts,
        "xy" + umlauts,
        euros,
        "x" + euros,
        "xy" + euros,
        emoji,
        "x" + emoji,
        "xyz" + emoji,
        mixed,
        "Voicemail from M\xc3\xbcller-L\xc3\xbc"
        "denscheid, J\xc3\xbcrgen (+49 2351 123456) "
        "on 2024-01-01 at 12:00, length 0:42",
    };
    // Bytes that are no UTF-8 are folded as well; each stands for itself.
    std::string stray(60, '\x80'), cut;
    for (int i = 0; i < 30; i++) cut += "\xe2\x82";
    for (const std::string& subject : {stray, cut}) {
        std::string line = s(encode_header_line(str("Subject:"), z(subject), false));
        std::string decoded;
        size_t start = 9;
        for (;;) {
            size_t end = line.find("\r\n", start);
            std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_LE(piece.size() + (start == 9 ? 9 : 0), 76u) << piece;
            std::string word = piece.substr(piece.find_first_not_of(' '));
            decoded += q_decoded(word.substr(10, word.size() - 12));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        EXPECT_EQ(decoded, subject);
    }
    for (const std::string& subject : subjects) {
        std::string line = s(encode_header_line(str("Subject:"), z(subject), false));
        ASSERT_EQ(line.rfind("Subject: ", 0), 0u) << line;
        std::string decoded, rest = line.substr(9);
        size_t lines = 0;
        for (;;) {
            size_t end = rest.find("\r\n");
            std::string piece = rest.substr(0, end);
            EXPECT_LE(piece.size() + (lines == 0 ? 9 : 0), 76u) << piece;
            std::string word = piece.substr(piece.find_first_not_of(' '));
            ASSERT_EQ(word.rfind("=?UTF-8?Q?", 0), 0u) << word;
            ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
            std::string bytes = q_decoded(word.substr(10, word.size() - 12));
            EXPECT_TRUE(whole_utf8(bytes)) << "an encoded word of " << subject << " cuts a character: " << word;
            decoded += bytes;
            lines++;
            if (end == std::string::npos) break;
            rest = rest.substr(end + 2);
            EXPECT_EQ(rest.substr(0, 1), " ") << "a folded line starts with a blank";
        }
        EXPECT_GE(lines, 2u) << line;
        EXPECT_EQ(decoded, subject);
    }
}

TEST(mime_builder, mail_addresses) {
    struct {
        const char* text;
        bool ok;
        const char* name;
        const char* address;
    } cases[] = {
        {"\"Bauer, Bea\" <b@example.com>", true, "Bauer, Bea", "b@example.com"},
        {"\"say \\\"hi\\\"\" <h@x>", true, "say \"hi\"", "h@x"},
        {"  Bea Bauer   <b@example.com> ", true, "Bea Bauer", "b@example.com"},
        {"b@example.com", true, "", "b@example.com"},
        {"Ops [ops@x]", true, "Ops", "ops@x"},
        {"odd>", true, "", "odd>"},
        {"<>", false, "", ""},
        {"", false, "", ""},
        {" \t\r\n", false, "", ""},
        {"\"unclosed <a@x>", false, "", ""},
        {"\"name only\"", false, "", ""},
    };
    for (const auto& c : cases) {
        str name("stale"), address("stale");
        EXPECT_EQ(parse_mail_address(str(c.text), name, address), c.ok) << c.text;
        EXPECT_EQ(s(name), c.name) << c.text;
        EXPECT_EQ(s(address), c.address) << c.text;
    }
    EXPECT_EQ(s(normalize_mail_address(str("Bea Bauer <b@example.com>"))), "Bea Bauer<b@example.com>");
    EXPECT_EQ(s(normalize_mail_address(str("b@example.com"))), "<b@example.com>");
    EXPECT_EQ(s(normalize_mail_address(str("<>"))), "");
    EXPECT_EQ(s(format_mail_address(str(""), str("a@x"))), "<a@x>");
    EXPECT_FALSE(contains_at_sign(str("@start")));
    EXPECT_FALSE(contains_at_sign(str("41")));
    EXPECT_TRUE(contains_at_sign(str("a@x")));
    EXPECT_TRUE(contains_at_sign(str("@a@x")));
}

TEST(mime_builder, html_titles) {
    log_capture log;
    EXPECT_EQ(s(html_title(str("<HTML><TITLE>Missed call</Title></HTML>"))), "Missed call");
    EXPECT_EQ(s(html_title(str("<title>first<title>second</title>"))), "second");
    EXPECT_EQ(log.count("Could not find title tag in html document"), 0);
    EXPECT_EQ(s(html_title(str("<title>never closed"))), "");
    EXPECT_EQ(log.count("Could not find title tag in html document"), 1);
    log.clear();
    EXPECT_EQ(s(html_title(str("<title></title>"))), "");
    EXPECT_EQ(log.count("Could not find title tag in html document"), 1);
}

// The dialogue's texts read the settings: a fresh root for each.
class smtp_texts : public db_test::root_fixture {};

TEST_F(smtp_texts, replies_and_commands) {
    str mechanism;
    bool starttls = false;
    str buffer("250-mail.example\r\n250-AUTH cram-md5 LOGIN plain\r\n250-STARTTLS\r\n25");
    EXPECT_EQ(parse_smtp_reply(buffer, mechanism, starttls), 0) << "no final line yet";
    EXPECT_EQ(s(mechanism), "PLAIN");
    EXPECT_TRUE(starttls);
    EXPECT_EQ(s(buffer), "25") << "complete lines are consumed as they come";
    buffer += "0 SIZE 100\r\n";
    EXPECT_EQ(parse_smtp_reply(buffer, mechanism, starttls), 250);

    struct {
        const char* reply;
        const char* mechanism;
        int code;
    } cases[] = {
        {"250-x\r\n250 AUTH LOGIN\r\n", "LOGIN", 250},
        {"250-x\r\n250 AUTH CRAM-MD5\r\n", "", 250},
        {"250-x\r\n250-auth PLAIN\r\n250 AUTH=PLAIN\r\n", "keep", 250},
        {"220 ready\r\n", "keep", 220},
        {"220\r\n", "keep", 220},  // a bare code is a final line too
        {"550 no\r\n", "keep", 550},
    };
    for (const auto& c : cases) {
        str m("keep");
        bool t = false;
        str b(c.reply);
        EXPECT_EQ(parse_smtp_reply(b, m, t), c.code) << c.reply;
        EXPECT_EQ(s(m), c.mechanism) << c.reply;
    }
    ctrl_write_registry(setting::smtp_starttls, str("false"), false);
    str b("250-x\r\n250 STARTTLS\r\n");
    bool t = false;
    EXPECT_EQ(parse_smtp_reply(b, mechanism, t), 250);
    EXPECT_FALSE(t) << "STARTTLS only when smtp_starttls is \"true\"";

    str line("a\r\nb");
    EXPECT_EQ(s(cut_reply_line(line)), "a");
    EXPECT_EQ(s(cut_reply_line(line)), "");
    EXPECT_EQ(s(line), "b");

    EXPECT_EQ(s(ehlo_line()), "EHLO localhost\r\n");
    ctrl_write_registry(setting::email_domain, str("pbx.example"), false);
    EXPECT_EQ(s(ehlo_line()), "EHLO pbx.example\r\n");

    spool_message m;
    m.user = str("user");
    m.password = str("pa:ss");
    EXPECT_EQ(s(base64_decode(auth_plain_response(m))), std::string("\0user\0pa:ss", 11));

    struct {
        const char* value;
        const char* path;
    } paths[] = {{"", ""},         {"PBX<pbx@x>", "<pbx@x>"}, {"\"A <b>\" <c@x>", "<c@x>"}, {"\"A\" c@x", "<c@x>"},
                 {"a@x", "<a@x>"}, {"<a@x>", "<a@x>"},        {"x <y> <z@x>", "<z@x>"}};
    for (const auto& p : paths) EXPECT_EQ(s(smtp_path(str(p.value))), p.path) << p.value;
}

TEST_F(smtp_texts, data_carries_every_line_unchanged) {
    // Each line that begins with "." gets a second one, which the receiving
    // server strips: the reader sees the body as it was written.
    struct {
        const char* body;
        const char* data;
    } cases[] = {{".", ".."},
                 {"a\r\n.\r\nb", "a\r\n..\r\nb"},
                 {".profile\n..two\rx\r.", "..profile\n...two\rx\r.."},
                 {"no dots. here.", "no dots. here."}};
    for (const auto& c : cases) EXPECT_EQ(s(smtp_data_body(str(c.body))), c.data) << c.body;

    spool_message m;
    m.from = str("Office PBX<pbx@x>");
    m.to = str("<b@x>");
    m.subject = str("PBX Start");
    m.content_type = str("text/plain");
    m.body = str("line\r\n.\r\n");
    str head;
    std::string text = s(smtp_message_text(m, 1426467600, head));
    EXPECT_EQ(text,
              "From: =?UTF-8?Q?Office_PBX?= <pbx@x>\r\nTo:<b@x>\r\nSubject: =?UTF-8?Q?PBX_Start?=\r\n"
              "Date: Mon, 16 Mar 2015 01:00:00 -0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
              "Content-Length: 9\r\n\r\nline\r\n..\r\n\r\n.\r\n");
    EXPECT_EQ(s(head), text.substr(0, text.find("\r\n\r\n") + 2)) << "the log sees the headers only";
    m.transfer_encoding = str("base64");
    EXPECT_NE(s(smtp_message_text(m, 0, head)).find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
}

}  // namespace
