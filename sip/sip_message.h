// `sip_message`: one SIP request or response. Only the fields that the
// message trace reads exist so far; the parser and printer complete it.
#pragma once

#include "core/str.h"

class sip_message {
public:
    bool is_request = false;
    str method;           // the request method; "SIP/2.0" in a response
    int port_index = -1;  // the call port (0 to 511) of the message's dialog; -1 none
};

// The SIP methods.
extern const str m_invite, m_ack, m_cancel, m_bye, m_prack, m_update, m_refer, m_info, m_message, m_publish,
    m_subscribe, m_notify, m_register, m_options, m_discover, m_log, m_ping, m_service;
