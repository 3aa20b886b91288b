// The server side's record of one SIP trunk (`trunk`), the map `srvtrunks`
// of all of them by name and the two index maps that lead back to a record
// from its line parameter and from its REGISTER Call-ID. Server side only:
// every function here expects srv_run_mutex held and never blocks.
#pragma once

#include <map>
#include <set>

#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "registrar/registration_metrics.h"
#include "sip/name_addr.h"
#include "sip/sip_auth.h"
#include "sip/sip_message.h"
#include "sip/stun_message.h"

class trunk {
public:
    str name;  // the trunks row number as decimal text
    str trunk_name;
    // The Contact parameter "line": a per-trunk random secret, never derived
    // from the row number, so nobody can forge a trunk's identity by hashing
    // a guessed row number. Set from the row when the control side keeps
    // one, made at random otherwise.
    str line_hash;
    str display_name;
    str account;
    str registrar;
    str username;
    str password;
    str expires;
    str addresses;
    str direction;
    str proxy_require;
    str outbound_proxy;
    str instance_id;
    std::set<str> domains;
    std::set<str> dids;
    str country_code;
    str area_code;
    bool rfc_rtp = false;
    bool analog = false;
    bool prack = true;
    bool dtmf = false;
    int request_timeout = 0;
    bool send_instance = true;
    std::set<str> issued_nonces;
    bool firewall = false;
    int service_access_fail_count = 0;
    ::registration_metrics registration_metrics;
    bool disabled = false;
    bool registered = false;
    str cid_update;
    // The last qop "auth" challenge answered, repeated on later REGISTERs.
    stored_challenge challenge;
    int state = 0;
    str call_id;
    str from_tag;
    ip_port mapped_address;
    timeout refresh_timer;
    sip_message register_message;
    str stun_request;
    timeout stun_timer;
    ip_port stun_server;
    int stun_tries = 0;
    int keep_alive_interval = 0;
    timeout keep_alive_timeout;
    int keep_alive_mode = 0;
    std::set<str> trusted_addresses;
    std::set<str> inbound_addresses;
    int flow_transport = 0;
    ip_port flow_destination;
    str flow_socket;
    std::set<str> pending_trusted_addresses;
    std::set<str> pending_inbound_addresses;
    // A trunk with neither outbound proxy nor addresses is known by no
    // address of its own; its calls may still come from any proxy of its
    // registrar's domain (its SRV and A records), kept here as transport
    // keys. They prove where a call comes from but do not identify a trunk.
    std::set<str> source_addresses;
    std::set<str> pending_source_addresses;
    // The shortest registration the registrar accepts (its 423 Min-Expires);
    // 0 until one was asked for. Later REGISTERs ask for at least this.
    int min_expires = 0;

    static std::map<str, str> index_hash;    // line parameter -> name
    static std::map<str, str> index_callid;  // REGISTER Call-ID -> name

    // Identity (trunk.cpp).
    void prepare_identifiers();
    void add_to_index(std::map<str, str>& index, const str& key) const;
    static void remove_from_index(std::map<str, str>& index, const str& key);
    name_addr address_of_record() const;

    // Discovery and REGISTER (trunk_register.cpp).
    void start_registration();
    void send_discover();
    void send_source_discover();
    void send_register();
    void registration_result(const sip_message& response);
    static void refresh_procedure(const str& trunk_name_key);

    // Keep-alive and STUN (trunk_keepalive.cpp).
    void apply_keep_alive_configuration();
    void check_firewall_support(const sip_message& response);
    void start_stun(const ip_port& server);
    void on_stun_response(const stun_message& response);
};

// The server side's trunks by name.
extern std::map<str, trunk> srvtrunks;

// The trunk the index holds for the key, or srvtrunks.end().
std::map<str, trunk>::iterator find_from_index(const std::map<str, str>& index, const str& key);
// The named trunk or null.
trunk* find_srvtrunk(const str& name);
// Sets the state of the named trunk; false when there is none.
bool trunk_set_state(const str& trunk_name_key, int state);
// The number of trunks; takes srv_run_mutex itself (control-side callers).
int srvtrunks_size();
