// The server side of the dialog policy messages and the checks that every
// one-port command passes. Under srv_run_mutex.
#pragma once

#include "core/str.h"

// Server side: true (with a log line) when the message names, by its SIP-ID,
// another dialog than the one the port serves now. A free port, an empty
// SIP-ID or a port without a Call-ID never counts as another dialog.
bool port_serves_other_dialog(int port, const str& sip_id, const char* message);

// Server side: the port a one-port command is for; -1 for none or another
// call's port.
int command_port(const str& call_id, const str& sip_id, const char* message);

// Server side: a call port of an incoming dialog asks how to treat its caller.
void post_get_dialog_policy(int port, const str& transport, const str& from, const str& to, const str& trunk);

void on_set_dialog_policy(const str& body);

class sip_message;
// Server side: who a new INVITE's caller claims to be for the policy
// question: its P-Preferred-Identity, else its From.
str policy_identity(const sip_message& request);
// Server side: the realm of the challenge the last policy for this caller
// and trunk (row number, "lo" or empty) asked for, when it asked for a
// digest within the last seconds; false otherwise. A new INVITE without
// credentials from such a caller is challenged at once, without a port or
// a policy question: a flood of them costs no more than its answers. Once
// the time is over, the first such INVITE asks the policy again while the
// caller's next ones are still challenged for a moment.
bool remembered_challenge(const sip_message& request, const str& trunk, str& realm);

void on_set_dialog_credentials(const str& body);

void on_send_password(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_policy_handlers();
