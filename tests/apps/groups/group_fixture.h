// What the tests of the groups share: registered phones, and the
// StartDialog and other commands for the server side read back.
#pragma once

#include <string>
#include <vector>

#include "db/account_identity.h"
#include "db/tables.h"
#include "tests/callcontrol/event_fixture.h"

class group_test : public event_test {
public:
    static void ext_set(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
    // A current registration of the account at a loopback contact.
    int registration(int account) {
        int r = registrations.new_row(false);
        std::string name = user_name(account).c_str();
        put(registrations, r, "contact", "sip:" + name + "@127.0.0.1:7000");
        put(registrations, r, "callid", "reg-" + name);
        put(registrations, r, "tuser", std::to_string(account));
        put(registrations, r, "fuser", std::to_string(account));
        return r;
    }
    // The members that a StartDialog rings, in order, as their contacts' users.
    static std::vector<std::string> invited() {
        std::vector<std::string> out;
        for (const std::string& line : commands({"URI"}))
            if (line.rfind("StartDialog", 0) == 0) out.push_back(line.substr(line.find("sip:") + 4, 2));
        return out;
    }
    static std::vector<std::string> lines(const char* prefix, std::initializer_list<const char*> keep) {
        std::vector<std::string> out;
        for (const std::string& line : commands(keep))
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // The live leg of the call that rings the extension.
    static int member_leg(int c, int member) {
        for (int l : legs.search("ref", str(c, 0), db_table::no_limit, 0, false))
            if (get(legs, l, "ext") == std::to_string(member) && get(legs, l, "state") != "terminated") return l;
        return 0;
    }
};
