// Shared by the tests of call control's reactions to dialog events: a
// domain, the application hooks replaced by recorders, calls with a
// primary leg and called legs on ports, and the commands queued for the
// server side summed up as "<Message> <Element>=<value> ..." with only the
// elements a test names.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "call_fixture.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_hooks.h"

namespace event_test_hooks {

inline std::vector<std::string> calls;
inline bool answer_accepted = true;
inline bool connected = true;
inline int ringing_code = 180;
inline bool park_result = true;
inline std::string group_music;

inline void install() {
    calls.clear();
    answer_accepted = true;
    connected = true;
    ringing_code = 180;
    park_result = true;
    group_music.clear();
    // Recorders for the applications of every type, each hearing the
    // events its application will hear.
    auto ringing = [](int c, const str& type, const dialog_response& r) {
        calls.push_back("ringing " + std::to_string(c) + " " + s(type) + " " + std::to_string(r.code) +
                        (r.has_sdp ? " sdp" : ""));
    };
    auto answered = [](int c, const str& type, const dialog_response& r) {
        calls.push_back("answered " + std::to_string(c) + " " + s(type) + " " + s(r.call_id) +
                        (r.local ? " internal" : ""));
        return answer_accepted;
    };
    auto failed = [](int c, const str& type, const dialog_response& r) {
        calls.push_back("failed " + std::to_string(c) + " " + s(type) + " " + std::to_string(r.code) + " " +
                        s(r.explanation));
    };
    auto hangup = [](int c, const str& type, int leg, int primary) {
        calls.push_back("hangup " + std::to_string(c) + " " + s(type) + " " + std::to_string(leg) + " " +
                        std::to_string(primary));
    };
    auto eof = [](int c, const str& type, int leg, bool on_primary) {
        calls.push_back("eof " + std::to_string(c) + " " + s(type) + " " + std::to_string(leg) +
                        (on_primary ? " primary" : " called"));
    };
    auto key = [](int c, const str& type, int leg, bool on_primary, const str& k) {
        calls.push_back("dtmf " + std::to_string(c) + " " + s(type) + " " + std::to_string(leg) +
                        (on_primary ? " primary " : " called ") + s(k));
    };
    auto timeout = [](int c, const str& type, int leg, const str& name, const str& arg) {
        calls.push_back("timeout " + std::to_string(c) + " " + s(type) + " " + std::to_string(leg) + " " + s(name) +
                        " " + s(arg));
    };
    auto is_connected = [](int, const str&) { return connected; };
    auto group_moh = [](int, const str&) { return str(group_music.c_str()); };
    auto start = [](int c, const str& type, int ext, const str& dest) {
        calls.push_back("start " + std::to_string(c) + " " + s(type) + " " + std::to_string(ext) + " " + s(dest));
    };
    const unsigned both_keys = app_keys_of_caller | app_keys_of_called;
    const unsigned both_eofs = app_eof_of_caller | app_eof_of_called;
    const unsigned caller_only = app_keys_of_caller | app_eof_of_caller;
    auto video = [](int c) { calls.push_back("video " + std::to_string(c) + " " + s(cobjs.get(c, "type"))); };
    clear_call_apps();
    register_call_app({"attendant", start, ringing, answered, failed, hangup, eof, key, timeout, is_connected, nullptr,
                       both_keys | both_eofs, app_answer::extension_call, nullptr, video});
    register_call_app({"extcall", start, ringing, answered, failed, hangup, eof, key, timeout, is_connected, nullptr,
                       caller_only, app_answer::external_call});
    register_call_app({"hunt", start, ringing, answered, failed, hangup, eof, key, timeout, is_connected, group_moh,
                       app_keys_of_called | app_eof_of_called | app_group_pickup, app_answer::group_call, "rec_hunt",
                       video});
    register_call_app({"acd", start, ringing, answered, failed, hangup, eof, key, timeout, is_connected, group_moh,
                       both_keys | both_eofs | app_keeps_music | app_group_pickup | app_queue_timing,
                       app_answer::group_call, "rec_acd", video});
    register_call_app({"hoot", start, ringing, answered, failed, hangup, eof, nullptr, timeout, nullptr, nullptr,
                       both_eofs | app_keeps_music, app_answer::alone});
    register_call_app({"caller", start, nullptr, answered, failed, nullptr, eof, key, timeout, nullptr, nullptr,
                       caller_only | app_keeps_music | app_no_ring_back, app_answer::alone});
    register_call_app({"mailbox", start, nullptr, nullptr, nullptr, hangup, eof, key, timeout, nullptr, nullptr,
                       caller_only, app_answer::join});
    register_call_app({"conference", start, nullptr, nullptr, nullptr, hangup, eof, key, nullptr, nullptr, nullptr,
                       caller_only, app_answer::join});
    register_call_app({"starcode", start, nullptr, nullptr, nullptr, hangup, eof, key, nullptr,
                       [](int, const str&) { return true; }, nullptr, caller_only, app_answer::join});
    register_call_app({"orbit", start, nullptr, nullptr, nullptr, nullptr, nullptr, key, timeout, nullptr, nullptr,
                       app_keys_of_caller, app_answer::join});
    call_app srvflag;
    srvflag.type = "srvflag";
    srvflag.start = start;
    srvflag.flags = app_ends_after_playback;
    register_call_app(srvflag);
    register_call_app({"ivrnode", start, nullptr, nullptr, nullptr, nullptr, eof, key, timeout, nullptr, nullptr,
                       caller_only, app_answer::join});
    call_hooks.ringing_response_code = [](int) { return ringing_code; };
    call_hooks.park_user_call = [](int ext, int leg, const str& orbit) {
        calls.push_back("park " + std::to_string(ext) + " " + std::to_string(leg) + " " + s(orbit));
        return park_result;
    };
    call_hooks.starcode_execute = [](int c, const str& code, int flags) {
        calls.push_back("starcode " + std::to_string(c) + " [" + s(code) + "] " + std::to_string(flags));
    };
}

}  // namespace event_test_hooks

class event_test : public call_test {
protected:
    int domain = 0;

    void SetUp() override {
        call_test::SetUp();
        domain = add_domain("example.com");
        event_test_hooks::install();
    }

    // A call of the type with its primary leg on the port (inbound,
    // connected unless said) and the call's `leg` set.
    int make_primary(const char* type, const char* port, int extension = 0) {
        int c = make_call(domain, type);
        int leg = make_leg(port, (std::string("p") + port + "@h").c_str(), "", true, c);
        put(cobjs, c, "leg", std::to_string(leg));
        if (extension) put(legs, leg, "ext", std::to_string(extension));
        return c;
    }
    // A called (outbound) leg of the call on the port.
    int add_called(int c, const char* port, const char* state = "", int extension = 0) {
        int leg = make_leg(port, (std::string("c") + port + "@pbx").c_str(), state, false, c);
        if (extension) put(legs, leg, "ext", std::to_string(extension));
        return leg;
    }
    static int primary_of(int c) { return number(get(cobjs, c, "leg")); }

    static dialog_response response(const char* port, int code, const char* reason = "", const char* contact = "") {
        dialog_response r;
        r.call_id = str(port);
        r.code = code;
        r.explanation = str(reason);
        r.redirect = str(contact);
        r.from_port = true;
        return r;
    }

    // The commands queued for the server side, oldest first, each as its
    // message name followed by the named elements in the order they appear.
    static std::vector<std::string> commands(std::initializer_list<const char*> keep) {
        std::vector<std::string> out;
        for (const std::string& body : to_server()) {
            size_t open = body.find("<sns:");
            if (open == std::string::npos) continue;
            size_t close = body.find('>', open);
            std::string name = body.substr(open + 5, close - open - 5);
            std::string line = name;
            size_t at = close + 1;
            while (true) {
                size_t tag = body.find('<', at);
                if (tag == std::string::npos || body.compare(tag, 6, "</sns:") == 0) break;
                size_t tag_end = body.find('>', tag);
                std::string element = body.substr(tag + 1, tag_end - tag - 1);
                bool empty_element = !element.empty() && element.back() == '/';
                if (empty_element) element.pop_back();
                std::string value;
                size_t next = tag_end + 1;
                if (!empty_element) {
                    size_t end = body.find("</" + element + ">", tag_end);
                    if (end == std::string::npos) break;
                    value = body.substr(tag_end + 1, end - tag_end - 1);
                    next = end + element.size() + 3;
                }
                for (const char* k : keep)
                    if (element == k) line += " " + element + "=" + value;
                at = next;
            }
            out.push_back(line);
        }
        return out;
    }
    // The commands as `commands` gives them, taken off the queue.
    static std::vector<std::string> sent_commands(std::initializer_list<const char*> keep) {
        std::vector<std::string> out = commands(keep);
        clear_bus_queues();
        return out;
    }
    static bool has_line(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    static std::vector<std::string>& app_calls() { return event_test_hooks::calls; }
};
