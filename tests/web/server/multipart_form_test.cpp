// The multipart form parser: the parts of an upload as arguments, files
// kept byte for byte, and the answer to a body that ends too soon.
#include "web/server/multipart_form.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/log_capture.h"
#include "tests/web/server/web_fixture.h"
#include "web/server/web_routes.h"

namespace {

std::string text_of(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

str bytes(const std::string& s) { return str(s.data(), static_cast<int>(s.size())); }

// One part of the boundary "XyZ".
std::string part(const std::string& disposition, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
}
const std::string closing = "--XyZ--\r\n";

struct multipart_case {
    const char* what;
    std::string body;
    std::map<std::string, std::string> expected;
};

class multipart_body : public logging_test {};

TEST_F(multipart_body, cuts_every_part_into_its_argument) {
    // Bytes that a trimming would damage: blanks and tabs at both ends,
    // CR LF inside and at the ends, a NUL.
    const std::string file = std::string(" \t\x00RIFF\r\n\t data \r\n", 19) + " \t";
    const multipart_case cases[] = {
        {"two fields; text after the closing delimiter is ignored",
         part("name=\"a\"", "one") + part("name=\"b\"", "two") + closing + "trailing junk",
         {{"a", "one"}, {"b", "two"}}},
        {"a field is trimmed of blanks and tabs only",
         part("name=\"t\"", "  x\t") + part("name=\"n\"", "\r\ny\r\n") + closing,
         {{"t", "x"}, {"n", "\r\ny\r\n"}}},
        {"a file keeps every byte", part("name=\"upload\"; filename=\"a.wav\"", file) + closing, {{"upload", file}}},
        {"the later of two parts of one name wins",
         part("name=\"a\"", "first") + part("name=\"a\"", "second") + closing,
         {{"a", "second"}}},
        {"a name without quotes, case kept", part("name=Field", "v") + closing, {{"Field", "v"}}},
        {"a part without an empty line stores an empty value under an empty name",
         "--XyZ\r\nno headers here\r\n" + part("name=\"a\"", "v") + closing,
         {{"", ""}, {"a", "v"}}},
        {"a file named like a field is still a field", part("name=\"filename\"", " f ") + closing, {{"filename", "f"}}},
    };
    for (const multipart_case& c : cases) {
        std::map<str, str> arguments;
        ASSERT_TRUE(parse_multipart_body(bytes(c.body), str("XyZ"), arguments)) << c.what;
        std::map<std::string, std::string> got;
        for (auto& entry : arguments) got[text_of(entry.first)] = text_of(entry.second);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(multipart_body, logs_the_trimming_of_a_field) {
    std::map<str, str> arguments;
    ASSERT_TRUE(parse_multipart_body(bytes(part("name=\"t\"", "  x\t") + closing), str("XyZ"), arguments));
    EXPECT_TRUE(was_logged("6 Removing whitespace in \"  x\t\" (field name t)")) << log_text();
}

TEST_F(multipart_body, without_the_closing_delimiter_nothing_is_taken) {
    const std::string truncated[] = {
        part("name=\"a\"", "one") + "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\npartial",
        part("name=\"a\"", "one") + "--Other--\r\n",
        part("name=\"a\"", "one") + "--XyZ-",
    };
    for (const std::string& body : truncated) {
        clear_log();
        std::map<str, str> arguments{{str("keep"), str("me")}};
        EXPECT_FALSE(parse_multipart_body(bytes(body), str("XyZ"), arguments)) << body;
        EXPECT_EQ(arguments.size(), 1u);
        EXPECT_TRUE(was_logged("3 multipart/form-data: Could not find end XyZ in body")) << log_text();
    }
    std::map<str, str> arguments;
    EXPECT_FALSE(parse_multipart_body(bytes(part("name=\"a\"", "one") + closing), str(), arguments));
}

// The route: the parts reach the form action as the request's arguments.
class multipart_route : public web_test::web_fixture {
protected:
    static inline std::map<std::string, std::string> seen;
    static bool record_action(http_connection&, http_request& r) {
        seen.clear();
        for (auto& entry : r.arguments) seen[text_of(entry.first)] = text_of(entry.second);
        return true;
    }
    void SetUp() override {
        web_fixture::SetUp();
        saved = web_routes;
        seen.clear();
    }
    void TearDown() override {
        web_routes = saved;
        web_fixture::TearDown();
    }
    web_route_table saved;

    http_request request(const std::string& content_type, const std::string& body) {
        connection->version = str("HTTP/1.1");
        http_request r;
        r.headers = bytes("POST /upload.htm HTTP/1.1\r\nContent-Type: " + content_type + "\r\n\r\n");
        r.body = bytes(body);
        r.arguments[str("page")] = str("x");
        return r;
    }
};

TEST_F(multipart_route, hands_the_parts_to_the_form_action) {
    web_routes.handle_form_action = record_action;
    http_request r = request("multipart/form-data; boundary=\"XyZ\"", part("name=\"page\"", "y") + closing);
    EXPECT_TRUE(parse_multipart_request(*connection, r));
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"page", "y"}}));
    EXPECT_EQ(received(), "");
}

TEST_F(multipart_route, answers_an_incomplete_upload_with_an_error) {
    web_routes.handle_form_action = record_action;
    http_request r = request("multipart/form-data; boundary=XyZ", part("name=\"f\"", "cut off"));
    EXPECT_TRUE(parse_multipart_request(*connection, r));
    EXPECT_TRUE(seen.empty());
    std::string answer = received();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
}

TEST_F(multipart_route, without_a_form_action_the_page_is_served) {
    http_request r = request("multipart/form-data; boundary=XyZ", part("name=\"f\"", "v") + closing);
    EXPECT_FALSE(parse_multipart_request(*connection, r));
}

}  // namespace
