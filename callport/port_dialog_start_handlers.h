// The server side of StartDialog: the outgoing port is taken and started.
// Under srv_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"
#include "sip/name_addr.h"

// The URI and display name of an address, without its tag or other
// parameters: how an identity is carried into another dialog.
name_addr uri_and_display_name(const name_addr& address);

// The state every outgoing leg starts from on its new port: the call's
// SIP Call-ID, no prompts, no conference, the trunk and the media security
// it is set up with. Each starter sets its own dialog flags. The port is
// one allocate_outgoing_call_port has just handed out.
void prepare_outgoing_port(int port, const str& call_id, const str& trunk, bool secure);

// The INVITE of an outgoing leg: its route, the Trying state and the media.
void start_outgoing_invite(int port, const std::vector<name_addr>& route, const str& outbound_proxy,
                           const str& registration);

void on_start_dialog(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_start_handlers();
