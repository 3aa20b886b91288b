// Shared by the database tests: a fresh root directory per test (the
// working directory, as in the server), ctrl_run_mutex held as the real
// callers hold it, the settings at their defaults, the tables loaded from
// the empty root, and a capture of what is logged.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

namespace db_test {

using ::s;
using ::z;

inline void put_file(const std::string& path, const std::string& content) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Over another fixture, whose set-up comes first and tear-down last.
template <typename Base = testing::Test>
class root_fixture_on : public Base {
protected:
    std::filesystem::path old_dir;
    // The root is a folder of its own temporary folder, so that what a test
    // puts beside the root ("../x") is its own too.
    std::filesystem::path outer;
    std::filesystem::path root;

    // Files a test wants in the root before the tables load.
    virtual void prepare_root() {}

    void SetUp() override {
        Base::SetUp();
        old_dir = std::filesystem::current_path();
        char pattern[] = "/tmp/db_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outer = pattern;
        root = outer / "root";
        std::filesystem::create_directory(root);
        std::filesystem::current_path(root);
        ctrl_run_mutex.lock("db_test", __LINE__);
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        prepare_root();
        load_tables();
    }

    void TearDown() override {
        ctrl_run_mutex.unlock("db_test", __LINE__);
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(outer, ignored);
        Base::TearDown();
    }
};
using root_fixture = root_fixture_on<>;

// Shorthands for the cells the tests write and read.
inline void put(db_table& t, int row, const char* column, const std::string& value) {
    t.set(row, str(column), z(value), db_table::to_file, db_table::notify);
}
inline std::string get(db_table& t, int row, const char* column) { return s(t.get(row, str(column))); }

// A domain whose one alias is its name.
inline int add_domain(const char* name) {
    int domain = domains.new_row(false);
    put(domains, domain, "name", name);
    int alias = domain_alias.new_row(false);
    put(domain_alias, alias, "domain", std::to_string(domain));
    put(domain_alias, alias, "name", name);
    return domain;
}

// An account of the type in the domain with its row in the type's table
// and one alias, its primary one; returns the `users` row.
inline int add_account(int domain, const char* name, const char* type = "extensions") {
    int user = users.new_row(false);
    put(users, user, "type", type);
    put(users, user, "domain", std::to_string(domain));
    int row = table_by_name(str(type)).new_row(true);
    put(users, user, "id", std::to_string(row));
    int alias = user_alias.new_row(false);
    put(user_alias, alias, "user", std::to_string(user));
    put(user_alias, alias, "domain", std::to_string(domain));
    put(user_alias, alias, "name", name);
    put(users, user, "alias", std::to_string(alias));
    return user;
}

// A dial plan of the account that sends every number to one trunk,
// "carrier" of the domain; returns the trunk's row.
inline int add_carrier_plan(int domain, int account) {
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "office");
    put(users, account, "dial_plan", std::to_string(plan));
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    put(trunks, trunk, "domain", std::to_string(domain));
    put(trunks, trunk, "reg_registrar", "127.0.0.2:5070");
    int entry = dial_plan_entry.new_row(false);
    put(dial_plan_entry, entry, "id", std::to_string(plan));
    put(dial_plan_entry, entry, "preference", "10");
    put(dial_plan_entry, entry, "trunk", std::to_string(trunk));
    put(dial_plan_entry, entry, "pattern", "*");
    put(dial_plan_entry, entry, "replacement", "*");
    return trunk;
}

// A `registrations` `date` that many seconds from now (below 0: past), in
// the byte-wise hexadecimal form the table stores.
inline std::string expiry_hex(int seconds_left) {
    rtimestamp t = rtimestamp::current();
    t += rtimestamp::from_seconds(seconds_left);
    char hex[17];
    uint64_t v = static_cast<uint64_t>(t - rtimestamp());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
    for (int i = 0; i < 8; i++) snprintf(hex + 2 * i, 3, "%02x", b[i]);
    return hex;
}

// A `registrations` row from fuser's device to tuser's account, expiring at
// the date (expiry_hex's form); no contact is written when it is empty.
inline int add_registration(int tuser, int fuser, const char* event, const char* callid, const std::string& date,
                            const char* contact = "") {
    int row = registrations.new_row(false);
    put(registrations, row, "tuser", std::to_string(tuser));
    put(registrations, row, "fuser", std::to_string(fuser));
    put(registrations, row, "event", event);
    put(registrations, row, "callid", callid);
    if (*contact) put(registrations, row, "contact", contact);
    put(registrations, row, "date", date);
    return row;
}

}  // namespace db_test
