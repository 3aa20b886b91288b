// Shared by the call model tests: the dialog fixture with the call-record
// tables declared, every call hook, the account-state hooks of the database
// and a leg listener replaced by recorders that log "<hook> <arguments>" in
// order (the listener as "leg <moment> <leg> <ext> <call object> in|out
// <from> [<state>] <cause> <line> (<the row's state>)"),
// and call objects made the way applications make them.
#pragma once

#include <string>
#include <vector>

#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/leg_changes.h"
#include "core/clock.h"
#include "dialog_fixture.h"

// True when the text has the shape: each '~' of the shape stands for one
// decimal digit and each '^' for one lower-case hexadecimal digit, every
// other character for itself.
inline bool has_shape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        if (shape[i] == '~' ? !digit : shape[i] == '^' ? !(digit || (c >= 'a' && c <= 'f')) : c != shape[i])
            return false;
    }
    return true;
}

namespace call_test_hooks {

inline std::vector<std::string> calls;
inline std::string dial_suffix;  // what uri_to_dial_string appends, to tell it ran
inline bool allocate_result = true;

inline std::string t(const str& text) { return s(text); }

// The application in place of the one (a stand-in) registered for its type.
inline void use_call_app(const call_app& app) {
    remove_call_app(str(app.type));
    register_call_app(app);
}

inline void install() {
    calls.clear();
    dial_suffix.clear();
    allocate_result = true;
    call_hooks = call_hook_table();
    clear_call_apps();
    call_hooks.write_cdr = [](int c, int l) {
        calls.push_back("write_cdr " + std::to_string(c) + " " + std::to_string(l) + " " + s(legs.get(l, "stat")));
    };
    call_hooks.expire_cdr_rows = [](int, uint64_t, db_table& table, const str& column, const str&) {
        calls.push_back("expire " + t(table.name) + " " + t(column));
    };
    call_hooks.acd_timing_ended = [](int c) { calls.push_back("acd_timing_ended " + std::to_string(c)); };
    call_hooks.start_next_recorded_page = [](int a) { calls.push_back("next_page " + std::to_string(a)); };
    call_hooks.allocate_message = [](int a, const str& type, const str& file, const str& from, const str& to,
                                     const str& id) {
        calls.push_back("allocate_message " + std::to_string(a) + " " + t(type) + " " + t(file) + " " + t(from) + " " +
                        t(to) + " " + t(id));
        return allocate_result;
    };
    call_hooks.make_leg_content = [](int ext, int c, int leg, bool inbound, const str& state) {
        return str(("leg " + std::to_string(ext) + " " + std::to_string(c) + " " + std::to_string(leg) + " " +
                    (inbound ? "in" : "out") + " " + t(state))
                       .c_str());
    };
    call_hooks.uri_to_dial_string = [](const str& party, int) {
        name_addr parsed(party);
        return parsed.get_uri().get_user() + str(dial_suffix.c_str());
    };
    call_hooks.record_calls_sample = [](const str& key, uint64_t, int a, int b) {
        calls.push_back("sample [" + t(key) + "] " + std::to_string(a) + " " + std::to_string(b));
    };
    account_state_listeners.clear();
    account_state_listeners.add([](int a) { calls.push_back("account " + std::to_string(a)); });
    leg_listeners.clear();
    leg_listeners.add([](const leg_change& c) {
        const char* moment = c.moment == leg_moment::changed  ? "changed"
                             : c.moment == leg_moment::ending ? "ending"
                                                              : "removed";
        calls.push_back("leg " + std::string(moment) + " " + std::to_string(c.leg) + " " + std::to_string(c.extension) +
                        " " + std::to_string(c.call_object) + " " + (c.inbound ? "in " : "out ") + t(c.calling) + " [" +
                        t(c.state) + "] " + t(c.cause) + " " + t(c.line) + " (" + s(legs.get(c.leg, "state")) + ")");
    });
    call_hooks.post_state_change = [](int a, int d, const str& content, const str& kind) {
        calls.push_back("console " + std::to_string(a) + " " + std::to_string(d) + " " + t(kind) + " <" + t(content) +
                        ">");
    };
}

inline void remove() {
    call_hooks = call_hook_table();
    clear_call_apps();
    leg_listeners.clear();
    account_state_listeners.clear();
}

// The recorded calls whose text begins with the prefix.
inline std::vector<std::string> starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

}  // namespace call_test_hooks

using call_test_hooks::use_call_app;

class call_test : public dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        declare_cdr_tables();
        cdri.delete_all();  // the record tables stay in memory from test to test
        call_test_hooks::install();
    }
    void TearDown() override {
        call_test_hooks::remove();
        dialog_test::TearDown();
    }

    // A call object of the type in the domain, in state "idle" as the
    // applications create them.
    static int make_call(int domain, const char* type = "attendant", const char* from = "<sip:100@example.com>",
                         const char* to = "<sip:200@example.com>") {
        int c = cobjs.new_row(false);
        put(cobjs, c, "type", type);
        put(cobjs, c, "domain", std::to_string(domain));
        put(cobjs, c, "from", from);
        put(cobjs, c, "to", to);
        put(cobjs, c, "state", "idle");
        return c;
    }
    // Moves the running segment's start (or the hold start) back by ms.
    static void age(int c, const char* column, int ms) {
        ms_timestamp then(cobjs.get(c, str(column)));
        then.value -= static_cast<uint64_t>(ms);
        cobjs.set(c, str(column), then.to_text(), db_table::to_file, db_table::notify);
    }
    static int number(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }
    static std::vector<std::string>& hooks() { return call_test_hooks::calls; }
};
