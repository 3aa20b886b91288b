// Which tables each login level may name from outside, as the reach of
// their lines in db/tables.def gives it: every table, level by level.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db_fixture.h"

using namespace db_test;

namespace {

class table_reach : public root_fixture {};

TEST_F(table_reach, each_level_names_exactly_its_tables) {
    const std::set<std::string> all = {
        "domains",      "domain_alias", "users",         "user_alias",   "extensions",   "login",
        "macs",         "cells",        "attendants",    "autocallback", "callingcards", "hunts",
        "hoots",        "srvflags",     "ivrnodes",      "acds",         "conferences",  "orbits",
        "schedules",    "wipers",       "registrations", "regidx",       "dial_plan",    "dial_plan_entry",
        "cobjs",        "legs",         "messages",      "adrbook",      "trunks",       "rates",
        "cdrt",         "cdre",         "cdri",          "colines",      "lamps",        "mohs",
        "audiofiles",   "button_lists", "buttons",       "pnp_parms",    "accesslist",   "webpages",
        "certificates", "outbounds"};
    ASSERT_EQ(all.size(), 44u);
    const std::set<std::string> unreachable = {"webpages", "audiofiles"};
    const std::set<std::string> domain = {
        "domains",      "domain_alias", "users",     "user_alias",      "extensions",    "attendants",  "callingcards",
        "hunts",        "hoots",        "srvflags",  "ivrnodes",        "acds",          "conferences", "orbits",
        "colines",      "schedules",    "dial_plan", "dial_plan_entry", "trunks",        "rates",       "mohs",
        "button_lists", "buttons",      "messages",  "adrbook",         "registrations", "login",       "cdrt",
        "cdre",         "cdri",         "outbounds"};
    const std::set<std::string> user = {"users",       "user_alias", "extensions",    "attendants",   "callingcards",
                                        "hunts",       "hoots",      "srvflags",      "ivrnodes",     "acds",
                                        "conferences", "orbits",     "schedules",     "button_lists", "buttons",
                                        "messages",    "adrbook",    "registrations", "login",        "cdrt",
                                        "cdre",        "cdri",       "outbounds"};
    for (const std::string& name : all) {
        str t(name.c_str());
        EXPECT_EQ(is_table_name(t), !unreachable.count(name)) << name;
        EXPECT_EQ(is_table_name(t, level_administrator), !unreachable.count(name)) << name;
        EXPECT_EQ(is_table_name(t, level_domain), domain.count(name) == 1) << name;
        EXPECT_EQ(is_table_name(t, level_user), user.count(name) == 1) << name;
        EXPECT_EQ(is_table_name(t, level_console), user.count(name) == 1) << name;
        EXPECT_FALSE(is_table_name(t, level_login)) << name;
    }
}

}  // namespace
