// Tests of the configuration pull: a Config document served by python3's
// http.server on loopback, fetched with a small blocking GET of the test's
// own and applied; the untrusted-source limits and the directory clean-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "db/config_pull.h"
#include "db_fixture.h"
#include "tests/helper_process.h"

using namespace db_test;

namespace {

// Status and body of GET path from 127.0.0.1:port; status 0 when it failed.
int blocking_get(int port, const std::string& path, std::string& body) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0;
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return 0;
    }
    std::string response;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<size_t>(n));
    close(fd);
    size_t split = response.find("\r\n\r\n");
    if (response.compare(0, 5, "HTTP/") != 0 || split == std::string::npos) return 0;
    body = response.substr(split + 4);
    return std::stoi(response.substr(response.find(' ') + 1, 3));
}

class pull_test : public root_fixture {
protected:
    pid_t server = 0;
    int port = 0;
    void TearDown() override {
        stop_helper(server);
        root_fixture::TearDown();
    }
    // Serves the directory "www" of the root on a port the kernel picks,
    // which the server names on its first line; false when python3 is
    // missing.
    bool start_server() {
        if (system("command -v python3 >/dev/null 2>&1") != 0) return false;
        // "Serving HTTP on 127.0.0.1 port 41234 (http://...) ..."
        port = port_named_in(start_helper(
            {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", "www"}, true, server));
        if (port <= 0) return false;
        std::string ignored;
        for (int i = 0; i < 100; i++) {
            if (blocking_get(port, "/", ignored) != 0) return true;
            usleep(50000);
        }
        return false;
    }
};

const char* const document =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
    "<x:config xmlns:x=\"urn:x\">"
    "<SetSetting name=\"timezone\">Europe/Berlin</SetSetting>"
    "<SetSetting name=\"pw_pass\">stolen</SetSetting>"
    "<DeleteTable table=\"domains\"/>"
    "<SetEntry table=\"domains\" row=\"7\"><Column name=\"name\">pulled.example</Column>"
    "<Column name=\"name\">later.example</Column><Column name=\"\">x</Column></SetEntry>"
    "<SetEntry table=\"extensions\" row=\"3\"><Column name=\"first_name\">carol</Column>"
    "<Column name=\"password\">secret</Column></SetEntry>"
    "<SetEntry table=\"accesslist\" row=\"1\"><Column name=\"adr\">0.0.0.0</Column></SetEntry>"
    "<DeleteDirectory>recordings</DeleteDirectory>"
    "</x:config><Configuration><SetSetting name=\"timezone\">Wrong</SetSetting></Configuration>";

TEST_F(pull_test, document_over_http) {
    put_file("www/config.xml", document);
    put_file("recordings/keep.wav", "keep");
    int old = domains.new_row(true);
    put(domains, old, "name", "old.example");
    if (!start_server()) GTEST_SKIP() << "no python3 http.server";
    std::string body;
    ASSERT_EQ(blocking_get(port, "/config.xml", body), 200);
    log_capture log;
    // Plain HTTP without an integrity check: not trusted.
    on_config_available(str(), str(), str(), 200, z(body), str("text/xml"), false);
    EXPECT_EQ(s(ctrl_read_registry(setting::timezone)), "Europe/Berlin");
    EXPECT_NE(s(ctrl_read_registry(setting::pw_pass)), "stolen");
    EXPECT_FALSE(domains.has_row(old));
    EXPECT_EQ(get(domains, 7, "name"), "later.example");
    EXPECT_EQ(get(extensions, 3, "first_name"), "carol");
    EXPECT_EQ(get(extensions, 3, "password"), "");
    EXPECT_EQ(accesslist.size(), 0);
    EXPECT_EQ(read_file("recordings/keep.wav"), "keep");
    EXPECT_TRUE(log.has("not trusted"));
    // The same document from a trusted source applies everything.
    on_config_available(str(), str(), str(), 200, z(body), str("text/xml"), true);
    EXPECT_EQ(s(ctrl_read_registry(setting::pw_pass)), "stolen");
    EXPECT_EQ(get(extensions, 3, "password"), "secret");
    EXPECT_EQ(accesslist.size(), 1);
    EXPECT_FALSE(std::filesystem::exists("recordings/keep.wav"));
    // A failed fetch applies nothing.
    ASSERT_EQ(blocking_get(port, "/missing.xml", body), 404);
    log_capture log2;
    on_config_available(str(), str(), str(), 404, z(body), str(), true);
    EXPECT_TRUE(log2.has("Loading Configuration: Server returned 404"));
}

TEST_F(pull_test, delete_directory_files) {
    put_file("dir/plain", "1");
    put_file("dir/.hidden", "2");
    put_file("dir/sub/a", "3");
    put_file("dir/.keep/b", "4");
    put_file("outside/target", "5");
    ASSERT_EQ(symlink("../outside", "dir/link"), 0);
    ASSERT_EQ(symlink("../../outside/target", "dir/sub/file_link"), 0);
    delete_directory_files(str("dir"));
    EXPECT_FALSE(std::filesystem::exists("dir/plain"));
    EXPECT_FALSE(std::filesystem::exists("dir/.hidden"));
    EXPECT_FALSE(std::filesystem::exists("dir/sub/a"));
    EXPECT_TRUE(std::filesystem::is_directory("dir/sub"));
    EXPECT_EQ(read_file("dir/.keep/b"), "4");
    EXPECT_FALSE(std::filesystem::is_symlink("dir/link"));
    EXPECT_EQ(read_file("outside/target"), "5");
    put_file("dir/x", "x");
    for (const char* bad : {"/tmp", "../x", "dir/../outside"}) delete_directory_files(str(bad));
    EXPECT_EQ(read_file("dir/x"), "x");
    EXPECT_EQ(read_file("outside/target"), "5");
}

}  // namespace
