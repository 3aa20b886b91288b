// The handling of instant, configuration, SOAP and TAPI messages. The
// control-side functions run under ctrl_run_mutex, the server-side ones
// under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "registrar/reg_in.h"
#include "sip/sip_message.h"

// A MESSAGE from one account to another: to the given registrations row, or
// (row 0) to every device registration of the destination account. The
// number of registrations addressed (registrations sharing a Call-ID get
// the message once).
int send_instant_message(int from_account, int to_account, int registration, const str& body, const str& type,
                         const str& subject);

void on_message(const str& body);

void on_tapi(const str& body);

void handle_soap_im(int registration, const str& from, const str& to, const str& body);

void set_user_information(int account, const str& body);

void get_user_information(int registration, int account, const str& body);

void on_send_message(const str& body);

// A request whose Call-ID is that of the record, outside any call port:
// true when it was answered here.
bool handle_tapi_request(reg_in& record, const sip_message& request);

// An out-of-dialog MESSAGE: hands it to the control side and answers it.
// A configuration message is refused with 403 and a log line, whatever
// authenticated its sender: only the administrator may send one, and the
// administrator's stored password (a salted hash) cannot check a digest.
void receive_out_of_dialog_message(const sip_message& request);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_message_message_handlers();
