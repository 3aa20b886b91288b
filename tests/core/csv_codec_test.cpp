// The CSV reader and quoting that every import and export shares: lines
// that keep quoted line breaks, fields with doubled quotes, the guess of
// the separator, and values that python's csv module reads back as they
// were written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/csv_cells.h"
#include "tests/test_text.h"

namespace {

TEST(csv_codec, lines) {
    struct {
        const char* text;
        const char *line, *rest;
    } cases[] = {
        {"\"a\nb\";x\r\nc", "\"a\nb\";x", "c"},   {"\r\n", "", ""},     {"\r\na;b\r", "", "a;b\r"},
        {"a\"b;c\nd\"e\nf", "a\"b;c\nd\"e", "f"},  // a stray quote joins two lines
        {"\"\"\"\";x\ny", "\"\"\"\";x", "y"},     {"last", "last", ""}, {"", "", ""},
    };
    for (const auto& c : cases) {
        str text(c.text);
        EXPECT_EQ(s(csv_take_line(text)), c.line) << c.text;
        EXPECT_EQ(s(text), c.rest) << c.text;
    }
}

TEST(csv_codec, fields) {
    struct {
        const char* line;
        char separator;
        const char *field, *rest;
    } cases[] = {
        {"\"a\"\"b\" ;c", ';', "a\"b", "c"},
        {"\"abc", ';', "abc", ""},
        {"x", ';', "x", ""},
        {";", ';', "", ""},
        {"", ';', "", ""},
        {"a, b", ',', "a", " b"},
        {"\"a,b\",c", ',', "a,b", "c"},
        {"a\tb", '\t', "a", "b"},
        {"\"\"", ';', "", ""},
    };
    for (const auto& c : cases) {
        str line(c.line);
        EXPECT_EQ(s(csv_take_field(line, c.separator)), c.field) << c.line;
        EXPECT_EQ(s(line), c.rest) << c.line;
    }
}

TEST(csv_codec, separators) {
    struct {
        const char* text;
        char separator;
    } cases[] = {
        {"name,number", ','}, {"name\tnumber", '\t'}, {"name number", ';'}, {"name\nnumber,x", ';'},
        {"\"a,b\";c", ';'},   {"\"ab\",c", ','},      {"\"ab\"x,c", ';'},   {"", ';'},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_detect_separator(str(c.text)), c.separator) << c.text;
}

TEST(csv_codec, quoting) {
    EXPECT_EQ(s(csv_quote(str("abc"), ';')), "abc");
    EXPECT_EQ(s(csv_quote(str("a;b"), ';')), "\"a;b\"");
    EXPECT_EQ(s(csv_quote(str("a\"b"), ';')), "\"a\"\"b\"");
    EXPECT_EQ(s(csv_quote(str("=1+2"), ';')), "=1+2");  // no guard: a value as typed
    EXPECT_EQ(s(csv_cell(str("=1+2"), ';')), "'=1+2");  // exports carry the guard
}

// Written by the codec, read by python's csv module with the same
// separator, and read back by the codec: the same values every way.
TEST(csv_codec, round_trip_through_python) {
    const std::vector<std::string> values = {"plain", "a;b", "say \"hi\"", "two\r\nlines", " blank ", "", "x,y"};
    for (char separator : {';', ','}) {
        std::string line;
        for (size_t i = 0; i < values.size(); i++)
            line += (i ? std::string(1, separator) : "") + s(csv_quote(z(values[i]), separator));
        // Named for the process: the tests of two builds may run at once.
        std::string path = testing::TempDir() + "csv_round_trip_" + std::to_string(getpid()) + ".csv";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        std::string command =
            "python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1], newline=''), "
            "delimiter=sys.argv[2])); sys.stdout.write(repr(r))\" " +
            path + " '" + std::string(1, separator) + "'";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ASSERT_EQ(pclose(p), 0) << out;
        EXPECT_EQ(out, "[['plain', 'a;b', 'say \"hi\"', 'two\\r\\nlines', ' blank ', '', 'x,y']]") << separator;

        str text = z(line);
        str taken = csv_take_line(text);
        for (const std::string& value : values) EXPECT_EQ(s(csv_take_field(taken, separator)), value) << separator;
        std::remove(path.c_str());
    }
}

}  // namespace
