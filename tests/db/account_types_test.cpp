// The catalogue of account types against the tables and the lists made
// from it: each type is a table of its own name, its name column is one of
// that table's, and the questions that SOAP, the directory, the domain
// export and the administration pages ask answer from the same lines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/account_settings.h"
#include "db/account_tables.h"
#include "db/account_types.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class account_types : public root_fixture {};

TEST_F(account_types, every_type_is_a_table_of_its_name_reachable_by_that_name) {
    std::set<std::string> names, labels;
    for (int i = 0; i < account_type_count; i++) {
        const account_type& t = account_type_catalogue[i];
        EXPECT_TRUE(names.insert(t.type).second) << t.type << " twice";
        EXPECT_TRUE(labels.insert(t.label).second) << t.label << " twice";
        EXPECT_EQ(s(t.table->name), t.type);
        EXPECT_EQ(&table_by_name(str(t.type)), t.table) << t.type;
        EXPECT_TRUE(is_table_name(str(t.type))) << t.type << ": SOAP reaches every account table";
        EXPECT_TRUE(is_table_name(str(t.type), level_domain)) << t.type;
        EXPECT_TRUE(is_account_table(str(t.type))) << t.type;
        EXPECT_EQ(table_of_type(str(t.type)), t.table) << t.type;
        EXPECT_EQ(find_account_type(str(t.type)), &t);
        if (*t.name_column) {
            EXPECT_TRUE(t.table->has_column(str(t.name_column))) << t.type << "." << t.name_column;
        }
        // The directory lists an account by its name.
        if (t.has(account_in_directory)) {
            EXPECT_NE(*t.name_column, 0) << t.type;
        }
    }
    EXPECT_EQ(names.size(), 11u);
    for (const char* other : {"users", "mailbox", "Extensions", "hunt", ""}) {
        EXPECT_FALSE(is_account_table(str(other))) << other;
        EXPECT_EQ(table_of_type(str(other)), nullptr) << other;
    }
}

// Which types have what: the lists the code spelt out before, now read from
// the catalogue, with the same members.
TEST_F(account_types, traits_give_the_lists_they_replace) {
    auto with = [](account_trait trait) {
        std::set<std::string> out;
        for (int i = 0; i < account_type_count; i++)
            if (account_type_catalogue[i].has(trait)) out.insert(account_type_catalogue[i].type);
        return out;
    };
    // SOAP's CreateAccount makes the settings row for all but a CO line.
    EXPECT_EQ(with(account_settings_row),
              (std::set<std::string>{"extensions", "acds", "hunts", "hoots", "attendants", "callingcards", "srvflags",
                                     "ivrnodes", "conferences", "orbits"}));
    EXPECT_EQ(with(account_in_directory), (std::set<std::string>{"extensions", "acds", "hunts", "attendants", "hoots",
                                                                 "ivrnodes", "conferences", "orbits"}));
    EXPECT_EQ(with(account_in_buddy_lists), (std::set<std::string>{"extensions"}));
    EXPECT_EQ(with(account_recordings), (std::set<std::string>{"attendants", "ivrnodes", "acds", "hoots"}));
}

TEST_F(account_types, an_accounts_row_name_comes_from_its_types_column) {
    int domain = add_domain("example.com");
    int hunt = db_test::add_account(domain, "50", "hunts");
    put(hunts, users.get_int(hunt, "id"), "display", "Sales");
    int orbit = db_test::add_account(domain, "51", "orbits");
    put(orbits, users.get_int(orbit, "id"), "name", "Lot");
    int card = db_test::add_account(domain, "52", "callingcards");
    int extension = db_test::add_account(domain, "53");
    put(extensions, users.get_int(extension, "id"), "display_name", "Smith");
    EXPECT_EQ(s(account_row_name(hunt)), "Sales");
    EXPECT_EQ(s(account_row_name(orbit)), "Lot");
    EXPECT_EQ(s(account_row_name(card)), "") << "a type without a name column";
    EXPECT_EQ(s(account_row_name(extension)), "") << "an extension's name has rules of its own";
    EXPECT_EQ(s(account_row_name(0)), "");
    EXPECT_EQ(account_type_of(hunt), find_account_type(str("hunts")));
    EXPECT_EQ(account_type_of(0), nullptr);
}

}  // namespace
