// CSTA frames: the frame and the shared answers byte for byte, and the
// reading of requests out of input that arrives split, joined, with
// declarations and prefixes, or not framed at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presence/csta_frames.h"
#include "tests/test_text.h"

namespace {

std::string frame(const std::string& invoke, const std::string& xml) {
    size_t length = 4 + invoke.size() + xml.size();
    return std::string("\0\0", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + invoke + xml;
}

TEST(csta_frames, frame_and_answers) {
    EXPECT_EQ(s(csta_frame(str("0001"), str("<a/>"))), frame("0001", "<a/>"));
    std::string big(70000, 'x');
    std::string framed = s(csta_frame(str("0002"), z(big)));
    // The length is written modulo 65536.
    EXPECT_EQ(static_cast<unsigned char>(framed[2]) * 256 + static_cast<unsigned char>(framed[3]), (70008) % 65536);
    EXPECT_EQ(s(csta_error_code("invalidSessionID")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CSTAErrorCode "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><operation>invalidSessionID"
              "</operation></CSTAErrorCode>");
    EXPECT_EQ(s(csta_positive_ack("AnswerCallResponse", true)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AnswerCallResponse "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>");
    EXPECT_EQ(s(csta_positive_ack("MakeCallResponse", false)).substr(38),
              "<MakeCallResponse xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">");
    std::string error = s(csta_error_frame(z(frame("0042", "")), "serviceNotSupported"));
    EXPECT_EQ(error.substr(4, 4), "0042");
    EXPECT_EQ(error.substr(8), s(csta_error_code("serviceNotSupported")));
}

TEST(csta_frames, requests_split_joined_and_dressed) {
    const std::string start = "<?xml version=\"1.0\"?><StartApplicationSession><x>1</x></StartApplicationSession>";
    const std::string make = "<csta:MakeCall xmlns:csta=\"urn:x\"><callingDevice>40</callingDevice></csta:MakeCall>";
    str buffer;
    std::vector<csta_request> requests;
    // One frame split over two reads: nothing until its last byte.
    std::string first = frame("0001", start);
    buffer = z(first.substr(0, 10));
    EXPECT_EQ(csta_read_requests(buffer, requests), csta_read_status::waiting);
    EXPECT_TRUE(requests.empty());
    buffer += z(first.substr(10));
    EXPECT_EQ(csta_read_requests(buffer, requests), csta_read_status::waiting);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(s(requests[0].name), "StartApplicationSession");
    EXPECT_EQ(s(requests[0].body), "<x>1</x>");
    EXPECT_EQ(s(requests[0].header).substr(4), "0001");
    EXPECT_TRUE(buffer.empty());
    // Two frames in one read, the second prefixed and followed by the start
    // of a third.
    requests.clear();
    std::string third = frame("0004", "<GetCSTAFeatures/>");
    buffer = z(frame("0002", " \r\n<!-- c -->" + make) + frame("0003", "<monitorstart/>") + third.substr(0, 6));
    EXPECT_EQ(csta_read_requests(buffer, requests), csta_read_status::waiting);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(s(requests[0].name), "MakeCall");
    EXPECT_EQ(s(requests[0].body), "<callingDevice>40</callingDevice>");
    EXPECT_EQ(s(requests[0].header).substr(4), "0002");
    EXPECT_EQ(s(requests[1].name), "monitorstart");
    EXPECT_EQ(s(requests[1].header).substr(4), "0003");
    EXPECT_EQ(buffer.length(), 6);
}

TEST(csta_frames, what_is_no_frame) {
    const struct {
        const char* name;
        std::string input;
        csta_read_status status;
        int left;
    } cases[] = {
        {"nothing", "", csta_read_status::waiting, 0},
        {"three bytes", std::string("\0\0\0", 3), csta_read_status::waiting, 3},
        {"length below the header",
         std::string("\0\0\0\x07"
                     "0001",
                     8),
         csta_read_status::invalid, 8},
        {"not starting with zero bytes", "<MakeCall/>", csta_read_status::invalid, 11},
        {"frame without XML", frame("0001", ""), csta_read_status::waiting, 0},
        {"text only", frame("0001", "hello"), csta_read_status::waiting, 0},
    };
    for (const auto& c : cases) {
        str buffer = z(c.input);
        std::vector<csta_request> requests;
        EXPECT_EQ(csta_read_requests(buffer, requests), c.status) << c.name;
        EXPECT_EQ(buffer.length(), c.left) << c.name;
        EXPECT_TRUE(requests.empty()) << c.name;
    }
}

}  // namespace
