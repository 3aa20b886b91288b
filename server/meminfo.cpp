// get_meminfo: the sizes of the long-lived containers of both sides and a
// summary of the main tables. Caller holds ctrl_run_mutex; each count is
// read under the lock of its container; nothing is changed.
#include "server/meminfo.h"

#include "bus/bus.h"
#include "callport/call_port.h"
#include "core/callback.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "db/tables.h"
#include "media/confmix.h"
#include "media/moh_rtp.h"
#include "net/access_list.h"
#include "net/ip_routing.h"
#include "provisioning/definitions.h"
#include "provisioning/web_client.h"
#include "registrar/reg_in.h"
#include "registrar/trunks.h"
#include "security/tls.h"
#include "sip/sip_connection.h"
#include "sip/sip_publishers.h"
#include "sip/sip_transaction.h"
#include "web/actions/ajax_lookups.h"
#include "web/server/web_sessions.h"

namespace {

void line(str& out, const char* label, int value) {
    out += str_format("%S: %d", label, value);
    out += str::crlf;
}

void table_line(str& out, const char* label, db_table& table) {
    str stats = table.stats_text();
    out += str_format("%S: %s", label, &stats);
    out += str::crlf;
}

}  // namespace

str get_meminfo() {
    ctrl_run_mutex.must_own("get_meminfo", __LINE__);
    str out;
    srv_run_mutex.lock("get_meminfo", __LINE__);
    line(out, "call_port_index", static_cast<int>(call_port_map.size()));
    line(out, "sip_connections", static_cast<int>(sip_connections.size()));
    line(out, "ip_adr_cache", ip_adr_cache_size());
    line(out, "reg_ins", reg_ins_size());
    line(out, "ipadr2regs", ipadr2regs_size());
    line(out, "confmixs", confmixs_size());
    line(out, "sip_connection_objects", sip_connection_objects());
    line(out, "pending_packets", static_cast<int>(pending_packets.size() + kept_answers.size()));
    line(out, "srvtrunks", srvtrunks_size());
    int entries;
    {
        mutex_hold hold(log_mutex, "get_meminfo", __LINE__);
        entries = static_cast<int>(log_entries.size());
    }
    line(out, "log_entries", entries);
    line(out, "dialog_cseqs", static_cast<int>(dialog_cseqs.size()));
    line(out, "srv_queue", srv_queue_size());
    line(out, "publishers", publishers_size());
    line(out, "moh_rtps", moh_rtps_size());
    srv_run_mutex.unlock("get_meminfo", __LINE__);

    line(out, "tls_sessions", sessions_size());
    line(out, "ringtone_entries", ringtone_entries_size());
    // Containers whose subsystems keep no such list yet report 0.
    line(out, "pnp_ua", pnp_ua_size());
    line(out, "pnp_entries", pnp_entries_size());
    line(out, "ctrl_queue", ctrl_queue_size());
    line(out, "sessions", http_session_count());
    line(out, "web_requests", web_requests_size());
    line(out, "web_responses", web_responses_size());
    line(out, "current_ajax_acd_agents", ajax_acd_agents_cache_size());
    line(out, "current_ajax_acd_calls", ajax_acd_calls_cache_size());
    int failures, blocked;
    {
        mutex_hold hold(bw_mutex, "get_meminfo", __LINE__);
        failures = static_cast<int>(authentication_failures.size());
        blocked = static_cast<int>(authentication_list.size());
    }
    line(out, "authentication_failures", failures);
    line(out, "authentication_list", blocked);
    line(out, "sip_thread_queue", sip_thread_queue.size());
    line(out, "rtp_thread_queue", rtp_thread_queue.size());
    line(out, "http_thread_queue", http_thread_queue.size());
    line(out, "callback_objects", callback_objects.load());
    line(out, "timeout_objects", timeout_objects.load());

    struct {
        const char* label;
        db_table& table;
    } tables[] = {
        {"domains", domains},
        {"domain_alias", domain_alias},
        {"users", users},
        {"user_alias", user_alias},
        {"extensions", extensions},
        {"attendants", attendants},
        {"auto_callbacks", autocallback},
        {"callingcards", callingcards},
        {"hunts", hunts},
        {"hoots", hoots},
        {"srvflags", srvflags},
        {"ivrnodes", ivrnodes},
        {"acds", acds},
        {"conferences", conferences},
        {"schedules", schedules},
        {"wipers", wipers},
        {"registrations", registrations},
        {"regidx", regidx},
        {"dial_plan", dial_plan},
        {"dial_plan_entry", dial_plan_entry},
        {"calls", cobjs},
        {"legs", legs},
        {"trunk_cdr", cdrt},
        {"ext_cdr", cdre},
        {"ivr_cdr", cdri},
        {"messages", messages},
        {"adrbook", adrbook},
        {"trunks", trunks},
        {"colines", colines},
        {"lamps", lamps},
        {"mohs", mohs},
        {"button_lists", button_lists},
        {"buttons", buttons},
        {"pnp_parms", pnp_parms},
    };
    for (auto& t : tables) table_line(out, t.label, t.table);
    return out;
}
