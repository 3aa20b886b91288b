// Shared by the dialog message tests: a fresh root with the tables loaded
// and ctrl_run_mutex held as the control thread holds it, the call ports
// allocated, the handlers of the dialog families entered, empty queues, a
// log capture, and the hand-over of queued texts to the other side's
// dispatcher. Accounts and call ports are made the way the tables hold them.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_response_handlers.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/side_locks.h"
#include "db/tables.h"
#include "registrar/registrar_dialog_policy_handlers.h"
#include "settings/settings_registry.h"
#include "tests/callcontrol/call_recorder.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

// One builder call and the one text it queues for the side it names.
struct builder_case {
    const char* name;
    void (*build)();
    bool to_server;
    const char* body;
};

class dialog_test : public db_test::root_fixture_on<logging_test> {
protected:
    std::vector<int> ports_used;

    void SetUp() override {
        root_fixture_on::SetUp();
        allocate_call_ports();
        install_dialog_policy_handlers();
        install_port_policy_handlers();
        install_registration_password_handler();
        install_dialog_setup_handlers();
        install_port_setup_handlers();
        install_dialog_response_handlers();
        install_port_timer_handlers();
        clear_bus_queues();
        call_control_seen.clear();
        clear_log();
    }
    void TearDown() override {
        for (int p : ports_used) {
            clear_call_port_dialog(p);
            call_port& c = call_ports[p];
            c.in_use = false;
            c.call_id = str();
            c.incoming = false;
            c.hangup_reason = str();
            c.requests_processed = 0;
            c.last_request_method = str();
        }
        call_port_map.clear();
        clear_bus_queues();
        call_control_seen.clear();
        root_fixture_on::TearDown();
    }

    // A port in use for the SIP Call-ID, with one dialog when asked.
    void open_port(int port, const char* sip_id, bool incoming = true, bool with_dialog = true) {
        call_ports[port].in_use = true;
        call_ports[port].call_id = str(sip_id);
        call_ports[port].incoming = incoming;
        call_port_map.insert({str(sip_id), port});
        if (with_dialog) port_dialog(port).dialog_tags.insert(str("tag-") + str(port, 0));
        ports_used.push_back(port);
    }
    // A port number the test touches without opening it.
    void use_port(int port) { ports_used.push_back(port); }

    // The message elements of the queued envelopes, oldest first; the queues
    // keep them.
    static std::vector<std::string> bodies(const std::vector<str>& texts) {
        std::vector<std::string> out;
        for (const str& t : texts) {
            std::string text = s(t);
            size_t start = text.find("<env:Body>");
            size_t end = text.rfind("</env:Body>");
            if (start == std::string::npos || end == std::string::npos) {
                out.push_back(text);
                continue;
            }
            start += 10;
            out.push_back(text.substr(start, end - start));
        }
        return out;
    }
    static std::vector<std::string> to_server() { return bodies(srv_queue_texts()); }
    static std::vector<std::string> to_control() { return bodies(ctrl_queue_texts()); }

    // Hands the texts queued for one side to its dispatcher, under that
    // side's lock, and empties both queues of what was handed over.
    static void deliver_to_server() {
        std::vector<str> texts = srv_queue_texts();
        std::vector<str> other = ctrl_queue_texts();
        clear_bus_queues();
        for (const str& t : other) out_post(t);
        srv_run_mutex.lock("dialog_test", __LINE__);
        for (const str& t : texts) dispatch_srv_message(t);
        srv_run_mutex.unlock("dialog_test", __LINE__);
    }
    static void deliver_to_control() {
        std::vector<str> texts = ctrl_queue_texts();
        std::vector<str> other = srv_queue_texts();
        clear_bus_queues();
        for (const str& t : other) tarvsrv_post(t);
        for (const str& t : texts) dispatch_ctrl_message(t);
    }
    // Each case alone on empty queues; with other_side_empty, nothing may
    // reach the other side either.
    static void expect_builder_texts(std::span<const builder_case> cases, bool other_side_empty = false) {
        for (const auto& c : cases) {
            clear_bus_queues();
            c.build();
            std::vector<std::string> queued = c.to_server ? to_server() : to_control();
            ASSERT_EQ(queued.size(), 1u) << c.name;
            EXPECT_EQ(queued[0], c.body) << c.name;
            if (other_side_empty) {
                EXPECT_TRUE((c.to_server ? to_control() : to_server()).empty()) << c.name;
            }
        }
    }
    // A server-side builder or handler call, made under srv_run_mutex.
    template <typename F>
    static void on_server(F f) {
        srv_run_mutex.lock("dialog_test", __LINE__);
        f();
        srv_run_mutex.unlock("dialog_test", __LINE__);
    }

    // An extension with one alias and its password; returns the account.
    int make_extension(int domain, const char* name, const char* password, const char* auth_adr = "") {
        int account = add_account(domain, name);
        int row = users.get(account, "id").to_int();
        put(extensions, row, "password", password);
        if (*auth_adr) put(extensions, row, "auth_adr", auth_adr);
        return account;
    }
    // A call object and its leg for the port reference; returns the leg.
    int make_leg(const char* id, const char* sip_id, const char* state = "", bool inbound = true, int call_object = 0) {
        if (!call_object) {
            call_object = cobjs.new_row(false);
            put(cobjs, call_object, "type", "attendant");
        }
        int leg = legs.new_row(false);
        put(legs, leg, "ref", std::to_string(call_object));
        put(legs, leg, "id", id);
        put(legs, leg, "cid", sip_id);
        if (*state) put(legs, leg, "state", state);
        if (inbound) put(legs, leg, "inbound", "true");
        return leg;
    }
};
