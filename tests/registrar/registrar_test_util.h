// Shared set-up of the registrar tests: a SIP UDP socket and a device
// socket on loopback, REGISTER texts from the device, the answers it gets
// and the bus texts the server side posts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/registration_messages.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "registrar/reg_in.h"
#include "registrar/register_handling.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_ports.h"
#include "sip/sip_receive.h"
#include "sip/sip_transaction.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

inline const str loopback = parse_ip_adr(str("127.0.0.1"));

class registrar_test : public logging_test {
protected:
    str key{"udp:977"};
    udp device;
    int device_port = 0;
    int cseq = 0;

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("registrar_test", __LINE__);
        assign_setting_defaults();
        reg_ins.clear();
        ipadr2regs.clear();
        transactions_clear();
        dialog_cseqs.clear();
        clear_bus_queues();
        {
            mutex_hold hold(bw_mutex, "registrar_test", __LINE__);
            authentication_failures.clear();
            authentication_list.clear();
        }
        install_registration_message_handlers();
        ASSERT_TRUE(sip_udp_ports[key].bind(0, loopback, false));
        ASSERT_TRUE(device.bind(0, loopback, false));
        device_port = device.get_local_port();
        clear_log();
    }
    void TearDown() override {
        reg_ins.clear();
        ipadr2regs.clear();
        transactions_clear();
        sip_udp_ports.erase(key);
        clear_bus_queues();
        srv_run_mutex.unlock("registrar_test", __LINE__);
        logging_test::TearDown();
    }

    std::string port_text() const { return std::to_string(device_port); }

    // The server side's record of a REGISTER (event empty) or SUBSCRIBE of
    // 701 from the device socket; the caller adds the rest.
    reg_in& device_record(const std::string& call_id, const std::string& event = "") {
        reg_in& r = reg_ins[T(call_id)];
        r.call_id = T(call_id);
        if (!event.empty()) rare(r).event = T(event);
        r.from = str("<sip:701@demo.test>;tag=dev1");
        r.to = str("<sip:701@demo.test>;tag=pbx7");
        r.source = ip_port(loopback, device_port);
        r.transport = 1;
        r.socket_key = key;
        return r;
    }

    // A REGISTER of 701@demo.test from the device socket; extra header
    // lines end with CRLF.
    std::string register_text(const std::string& call_id, const std::string& contact_line,
                              const std::string& extra = "", const std::string& to = "<sip:701@demo.test>") {
        cseq++;
        return "REGISTER sip:demo.test SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:" +
               port_text() + ";branch=z9hG4bK-r" + std::to_string(cseq) +
               ";rport\r\n"
               "From: \"Ann <A&B>\" <sip:701@demo.test>;tag=dev1\r\n"
               "To: " +
               to +
               "\r\n"
               "Call-ID: " +
               call_id +
               "\r\n"
               "CSeq: " +
               std::to_string(cseq) + " REGISTER\r\n" + contact_line + extra + "Content-Length: 0\r\n\r\n";
    }
    std::string contact(const std::string& params = ";expires=60") {
        return "Contact: <sip:701@127.0.0.1:" + port_text() + ">" + params + "\r\n";
    }

    // The request as the receive path hands it on: sender, transport,
    // socket, Via marked, and the To tag the front door gives.
    sip_message received(const std::string& text, int from_port = 0, int transport = 1) {
        sip_message m(T(text));
        m.peer = ip_port(loopback, from_port ? from_port : device_port);
        m.transport = transport;
        m.socket_key = key;
        via_received_rport(m, m.peer);
        return m;
    }
    void deliver(const std::string& text, int from_port = 0) {
        sip_message m = received(text, from_port);
        bool had_tag = !m.to.get_tag().empty();
        if (!had_tag) new_to_tag(m);
        registrar_request(m, had_tag);
    }

    // What the device gets, parsed; an empty message (status 0) when nothing
    // came within the wait.
    sip_message device_receives(int wait_ms = 300) {
        std::string text = udp_receive(device, wait_ms);
        return text.empty() ? sip_message() : sip_message(T(text));
    }
    std::vector<sip_message> all_received(int wait_ms = 150) {
        std::vector<sip_message> out;
        for (;;) {
            sip_message m = device_receives(wait_ms);
            if (m.status == 0) break;
            out.push_back(m);
        }
        return out;
    }

    // The control-side texts posted so far that hold the message, and
    // forgetting them.
    static std::vector<std::string> posted(const std::string& name) {
        std::vector<std::string> out;
        for (const str& text : ctrl_queue_texts()) {
            std::string t = S(text);
            size_t at = t.find("<sns:" + name + ">");
            if (at == std::string::npos) continue;
            size_t end = t.find("</sns:" + name + ">", at);
            out.push_back(t.substr(at, end == std::string::npos ? std::string::npos : end + name.size() + 7 - at));
        }
        return out;
    }
    static void forget_posted() { clear_bus_queues(); }

    // The control side's answers, handled the way the SIP thread does.
    static void policy(const std::string& call_id, bool found, const std::string& password = "secret",
                       const std::string& trusted = "") {
        post_set_register_policy(found, T(call_id), T(trusted), str("demo.test"), str("701"), T(password));
        tarvsrv_soap();
    }
    static void respond(const std::string& call_id, unsigned number, int code, const std::string& explanation,
                        int expires, const std::string& replaced = "") {
        post_register_response(T(call_id), number, code, T(explanation), expires, T(replaced));
        tarvsrv_soap();
    }

    // The Authorization value answering the challenge, for that password.
    static std::string authorization(const sip_message& challenge, const std::string& password,
                                     const std::string& uri = "sip:demo.test") {
        str value = challenge.get_header(str("WWW-Authenticate"), str());
        str nonce = get_text_param(value.words_from(1, str(" ")), str("nonce"), ',');
        str response = digest_response(nonce, str("701"), str("demo.test"), T(password), str("REGISTER"), T(uri), str(),
                                       str(), str());
        return "Authorization: Digest username=\"701\",realm=\"demo.test\",nonce=\"" + S(nonce) + "\",uri=\"" + uri +
               "\",response=\"" + S(response) + "\",algorithm=MD5\r\n";
    }

    static std::string header(const sip_message& m, const char* name) { return S(m.get_header(str(name), str())); }
};
