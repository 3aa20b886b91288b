// Shared by the web file store tests: a fresh root with the tables loaded
// and ctrl_run_mutex held (the database fixture), the log captured, the web
// folder "html/" under the root, and the built-in registry put back as it
// was after each test.
#pragma once

#include <map>
#include <string>

#include "db/tables.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "webfiles/embedded_files.h"
#include "webfiles/web_file_store.h"

namespace store_test {

using namespace db_test;

class store_fixture : public root_fixture_on<logging_test> {
protected:
    std::map<str, embedded_file> saved_registry;
    str saved_http_dir;
    // The texts that built-in entries of a test point at.
    std::map<std::string, std::string> builtin_texts;

    void SetUp() override {
        root_fixture_on<logging_test>::SetUp();
        saved_registry = embedded_files;
        embedded_files.clear();
        saved_http_dir = http_dir;
        http_dir = str("html/");
        clear_log();
    }

    void TearDown() override {
        embedded_files = saved_registry;
        http_dir = saved_http_dir;
        root_fixture_on<logging_test>::TearDown();
    }

    // A row of webpages; domain and user empty for "none".
    int add_copy(const std::string& name, const std::string& domain, const std::string& user,
                 const std::string& content, const std::string& timestamp = "Mar, 3 2026 10:00:00 GMT") {
        int row = webpages.new_row(false);
        put(webpages, row, "name", name);
        if (!domain.empty()) put(webpages, row, "domain", domain);
        if (!user.empty()) put(webpages, row, "user", user);
        put(webpages, row, "content", content);
        put(webpages, row, "timestamp", timestamp);
        return row;
    }

    void add_disk_file(const std::string& path, const std::string& content) { put_file(path, content); }

    void add_builtin(const std::string& name, const std::string& content) {
        const std::string& kept = builtin_texts[name] = content;
        register_embedded_file(z(name), kept.data(), static_cast<int>(kept.size()));
    }

    static std::string file2(const std::string& name, int domain, int user, std::string* modified = nullptr) {
        str last_modified("unset");
        std::string text = s(get_file2(z(name), last_modified, domain, user));
        if (modified) *modified = s(last_modified);
        return text;
    }

    static int not_found_lines(const std::string& name) {
        return count_logged("5 Web Server: File " + name + " not found");
    }
};

}  // namespace store_test
