// The command line: option values, the directory separator rule of
// --http-dir, the exits for --version, --help and words that are no
// option, the usage text, and the root directory change.
#include "server/process_start.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "net/interfaces.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"

namespace {

// Runs the parser on the words (the program name is added) and keeps what
// it wrote to standard error.
struct parse_result {
    int status;
    std::string error_output;
};

parse_result parse(std::vector<std::string> words, command_line& options) {
    words.insert(words.begin(), "tarvelo");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int status = parse_command_line(static_cast<int>(words.size()), argv.data(), options);
    return parse_result{status, testing::internal::GetCapturedStderr()};
}

class command_line_test : public testing::Test {
protected:
    void SetUp() override {
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        start_directory = here;
    }
    void TearDown() override {
        http_dir = str("html/");
        daemon_mode = true;
        flash_operation = false;
        config_file_name = str("pbx.xml");
        default_config_file_name = str("default.tar");
        EXPECT_EQ(chdir(start_directory.c_str()), 0);
    }
    std::string start_directory;
};

const char usage_lines[] =
    "usage: tarvelo\r\n--no-daemon: Do not detach from tty\r\n--dir <dir>: Set root directory\r\n"
    "--http-port <n>: set http port\r\n--https-port <n>: set https port\r\n--ldap-port <n>: set ldap port\r\n"
    "--http-dir <dir>: Set http dir\r\n--version: report version\r\n--help: show these options\r\n"
    "--log: Set log level\r\n"
    "--flash: Assume slow file system\r\n--ipv4 <true|false>: Use IPv4\r\n--ipv6 <true|false>: Use IPv6\r\n"
    "--config <f>: read configuration from file f\r\n--pidfile <f>: Write PID to file f\r\n"
    "--default <f>: read default config from file f\r\n";

TEST_F(command_line_test, every_option_sets_its_value) {
    command_line o;
    parse_result r =
        parse({"--http-port", "8080",    "--https-port", "x",     "--ldap-port", "-3",   "--log",       "9",
               "--pidfile",   "run.pid", "--ipv4",       "false", "--ipv6",      "TRUE", "--no-daemon", "--flash",
               "--config",    "c.xml",   "--default",    "d.tar", "--http-port", "8081"},
              o);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.error_output, "");
    EXPECT_EQ(o.http_port, 8081) << "an option given twice keeps its last value";
    EXPECT_EQ(o.https_port, 0) << "a value without digits is 0: the setting stays as configured";
    EXPECT_EQ(o.ldap_port, -3);
    EXPECT_EQ(o.log_level, 9);
    EXPECT_EQ(s(o.pid_file), "run.pid");
    EXPECT_FALSE(o.ipv4);
    EXPECT_TRUE(o.ipv6);
    EXPECT_FALSE(daemon_mode);
    EXPECT_TRUE(flash_operation);
    EXPECT_EQ(s(config_file_name), "c.xml");
    EXPECT_EQ(s(default_config_file_name), "d.tar");
    EXPECT_EQ(s(program_name), "tarvelo");
}

TEST_F(command_line_test, http_dir_gets_a_final_separator) {
    const struct {
        const char* value;
        const char* dir;
    } rows[] = {{"web", "web/"}, {"web/", "web/"}, {"c:\\web", "c:\\web\\"}, {"c:\\web\\", "c:\\web\\"}, {"", "/"}};
    for (const auto& row : rows) {
        command_line o;
        EXPECT_EQ(parse({"--http-dir", row.value}, o).status, -1);
        EXPECT_EQ(s(http_dir), row.dir) << row.value;
    }
}

TEST_F(command_line_test, an_option_takes_the_next_word_even_when_it_looks_like_an_option) {
    command_line o;
    parse_result r = parse({"--http-port", "--version"}, o);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.error_output, "") << "no version is printed";
    EXPECT_EQ(o.http_port, 0);
}

TEST_F(command_line_test, version_and_bad_words_end_the_parse) {
    const struct {
        std::vector<std::string> words;
        int status;
        std::string output;
    } rows[] = {
        {{"--version"}, 0, "Version: 4.5.1.1107 Amber Quillon\n"},
        {{"--no-daemon", "--version", "--bogus"}, 0, "Version: 4.5.1.1107 Amber Quillon\n"},
        {{"--http-port"}, 1, std::string("Error parsing --http-port\n") + usage_lines},
        {{"-d"}, 1, std::string("Error parsing -d\n") + usage_lines},
        {{"--no-daemon", "--Dir", "x"}, 1, std::string("Error parsing --Dir\n") + usage_lines},
    };
    for (const auto& row : rows) {
        command_line o;
        log_up = true;
        parse_result r = parse(row.words, o);
        EXPECT_EQ(r.status, row.status) << row.words.back();
        EXPECT_EQ(r.error_output, row.output);
        EXPECT_FALSE(log_up) << "logging is marked down before every exit";
    }
}

TEST_F(command_line_test, usage_text_names_the_program_and_every_option) {
    command_line o;
    parse({}, o);
    testing::internal::CaptureStderr();
    usage();
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, usage_lines);
    const std::string options = std::string(usage_lines).substr(std::string("usage: tarvelo\r\n").size());
    const struct {
        const char* started_as;
        const char* name;
    } rows[] = {{"/usr/sbin/tarvelo", "tarvelo"}, {"./build/pbx", "pbx"}, {"", "tarvelo"}, {"dir/", "tarvelo"}};
    for (const auto& row : rows) {
        program_name = str(row.started_as);
        EXPECT_EQ(s(usage_text()), std::string("usage: ") + row.name + "\r\n" + options) << row.started_as;
    }
}

TEST_F(command_line_test, help_writes_the_usage_to_standard_output_and_ends_with_0) {
    for (std::vector<std::string> words : {std::vector<std::string>{"--help"}, {"--no-daemon", "--help", "--bogus"}}) {
        command_line o;
        log_up = true;
        testing::internal::CaptureStdout();
        parse_result r = parse(words, o);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error_output, "") << "asked for, the usage is no error";
        EXPECT_EQ(out, usage_lines);
        EXPECT_FALSE(log_up);
    }
}

TEST_F(command_line_test, root_directory_is_entered_at_once_or_refused) {
    char pattern[] = "/tmp/tarvelo_cl_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    command_line o;
    EXPECT_EQ(parse({"--dir", pattern, "--config", "own.xml"}, o).status, -1);
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), std::string(pattern));
    EXPECT_EQ(s(o.root_directory), pattern);

    command_line missing;
    std::string absent = std::string(pattern) + "/absent";
    parse_result r = parse({"--dir", absent}, missing);
    EXPECT_EQ(r.status, 1) << "running elsewhere would use the wrong configuration";
    EXPECT_NE(r.error_output.find("Could not change directory to " + absent), std::string::npos) << r.error_output;
    EXPECT_EQ(chdir("/"), 0);
    rmdir(pattern);
}

TEST_F(command_line_test, every_non_negative_descriptor_can_be_polled) {
    EXPECT_TRUE(fd_in_range(0));
    EXPECT_TRUE(fd_in_range(1023));
    EXPECT_TRUE(fd_in_range(1024)) << "the loops wait with poll, which has no 1024 limit";
    EXPECT_FALSE(fd_in_range(-1));
}

}  // namespace
