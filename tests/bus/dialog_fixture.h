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
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "db/settings_registry.h"
#include "db/tables.h"
#include "server/side_locks.h"
#include "tests/log_capture.h"

inline str z(const std::string& x) { return str(x.data(), static_cast<int>(x.size())); }

class dialog_test : public logging_test {
protected:
    std::filesystem::path old_dir, root;
    std::vector<int> ports_used;

    void SetUp() override {
        logging_test::SetUp();
        old_dir = std::filesystem::current_path();
        char pattern[] = "/tmp/bus_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::current_path(root);
        ctrl_run_mutex.lock("dialog_test", __LINE__);
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        load_tables();
        allocate_call_ports();
        install_dialog_policy_handlers();
        install_dialog_setup_handlers();
        install_dialog_response_handlers();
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
        ctrl_run_mutex.unlock("dialog_test", __LINE__);
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        logging_test::TearDown();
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
    // A server-side builder or handler call, made under srv_run_mutex.
    template <typename F>
    static void on_server(F f) {
        srv_run_mutex.lock("dialog_test", __LINE__);
        f();
        srv_run_mutex.unlock("dialog_test", __LINE__);
    }

    static void put(db_table& t, int row, const char* column, const std::string& value) {
        t.set(row, str(column), z(value), true, true);
    }
    static std::string get(db_table& t, int row, const char* column) { return s(t.get(row, str(column))); }

    int make_domain(const char* name) {
        int domain = domains.new_row(false);
        put(domains, domain, "name", name);
        int alias = domain_alias.new_row(false);
        put(domain_alias, alias, "domain", std::to_string(domain));
        put(domain_alias, alias, "name", name);
        return domain;
    }
    // An extension with one alias and its password; returns the account.
    int make_extension(int domain, const char* name, const char* password, const char* auth_adr = "") {
        int account = users.new_row(false);
        put(users, account, "type", "extensions");
        put(users, account, "domain", std::to_string(domain));
        int row = extensions.new_row(true);
        put(users, account, "id", std::to_string(row));
        put(extensions, row, "password", password);
        if (*auth_adr) put(extensions, row, "auth_adr", auth_adr);
        int alias = user_alias.new_row(false);
        put(user_alias, alias, "user", std::to_string(account));
        put(user_alias, alias, "domain", std::to_string(domain));
        put(user_alias, alias, "name", name);
        put(users, account, "alias", std::to_string(alias));
        return account;
    }
    // A call object and its leg for the port reference; returns the leg.
    int make_leg(const char* id, const char* sip_id, const char* state = "", bool inbound = true,
                 int call_object = 0) {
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
