// Instant message and TAPI messages: SendMessage (control side to server
// side) sends a request to a set of registrations; Message and TAPI (server
// side to control side) hand over what devices sent outside calls. Nothing
// here believes an identity that the request only claims.
#pragma once

#include <map>
#include <set>

#include "core/str.h"
#include "registrar/reg_in.h"
#include "sip/sip_message.h"

// ---- control side --------------------------------------------------------------
void post_send_message(const std::set<str>& ids, const str& method, const str& from, const str& to,
                       const str& call_id, const str& type, const str& body, const std::map<str, str>& headers);
// A MESSAGE from one account to another: to the given registrations row, or
// (row 0) to every device registration of the destination account.
void send_instant_message(int from_account, int to_account, int registration, const str& body, const str& type,
                          const str& subject);
void soap_message(const str& body);
void soap_tapi(const str& body);
void handle_soap_im(int registration, const str& from, const str& to, const str& body);
void set_user_information(int account, const str& body);
void get_user_information(int registration, int account, const str& body);

// ---- server side ------------------------------------------------------------------
void post_message(const str& from, const str& to, const str& type, const str& body, const str& subject,
                  const str& id);
void post_tapi(const str& call_id, const str& text);
void soap_send_message(const str& body);
// A request whose Call-ID is that of the record, outside any call port:
// true when it was answered here.
bool handle_tapi_request(reg_in& record, const sip_message& request);
// An out-of-dialog MESSAGE: hands it to the control side and answers it.
// A configuration message must prove the administrator's credentials
// (pw_user, pw_pass) by digest, whatever else authenticated its sender: it
// is refused with 403 when it carries no Authorization header or while no
// administrator password is set, and challenged (401) when its header does
// not prove the digest for a nonce given out here.
void receive_out_of_dialog_message(const sip_message& request);
// The media type of a Content-Type: before the first ";", trimmed; the
// letter case is kept.
str media_type_of(const str& content_type);

void install_message_message_handlers();
