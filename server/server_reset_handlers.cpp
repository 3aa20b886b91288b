// The server-side reset. Everything is dropped under srv_run_mutex in one
// go, except the stream connections: each belongs to its connection thread,
// which may be waiting on it, so it is shut down here and removed by that
// thread when it wakes. Called by dispatch_srv_message only.
#include "server/server_reset_handlers.h"

#include <sys/socket.h>

#include <set>
#include <vector>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_engine.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/side_locks.h"
#include "media/confmix.h"
#include "registrar/reg_in.h"
#include "registrar/trunk.h"
#include "sip/sip_connection.h"
#include "sip/sip_transaction.h"

namespace {

// The registrations go without RegisterExpires: the restored tables are
// the control side's truth now. Their NOTIFY sequence numbers go with them.
void drop_registrations() {
    for (auto& [call_id, record] : reg_ins) {
        str tag = registration_to(record).get_tag();
        dialog_cseq_erase(record.call_id, tag);
        for (const auto& [package, notify_call_id] : rare_of(record).notify_call_ids)
            dialog_cseq_erase(notify_call_id, tag);
    }
    reg_ins.clear();
    ipadr2regs.clear();
}

void close_connections() {
    for (auto it = sip_connections.begin(); it != sip_connections.end();) {
        sip_connection& c = it->second;
        // The registrations it carried are gone already.
        c.registration_keys.clear();
        if (c.thread_number != 0 && c.connection.get_socket() >= 0) {
            // The thread's wait returns at once with end of file; the
            // thread then erases the record itself.
            ::shutdown(c.connection.get_socket(), SHUT_RDWR);
            ++it;
        } else {
            it = sip_connections.erase(it);
        }
    }
}

void drop_trunks() {
    for (auto& [name, t] : srvtrunks) dialog_cseq_erase(t.call_id, t.from_tag);
    srvtrunks.clear();
    trunk::index_hash.clear();
    trunk::index_callid.clear();
}

}  // namespace

void on_reset(const str&) {
    drop_registrations();
    srv_run_mutex.must_own("on_reset", __LINE__);
    std::vector<int> ports;
    for (const auto& [call_id, port] : call_port_map) ports.push_back(port);
    std::set<int> released;
    for (int port : ports) {
        if (!is_call_port(port) || !released.insert(port).second) continue;
        // The peer learns of the end: a BYE, a CANCEL, or the final answer
        // a ringing caller's INVITE still waits for.
        if (call_ports && call_ports[port].in_use && !call_ports[port].hangup_begun)
            hangup_port(call_ports[port], str("bye"));
        if (call_ports && call_ports[port].hangup_reason.empty()) call_ports[port].hangup_reason = str("bye");
        release_call_port(port);
    }
    call_port_map.clear();
    close_connections();
    // A mixer outlives its last member port only until here: the restored
    // configuration starts without conferences.
    confmixs.clear();
    transactions_clear();
    drop_trunks();
}

void install_server_reset_handlers() { set_srv_handler("Reset", on_reset); }
