// The SIP method constants kept with the message type.
#include "sip/sip_message.h"

const str m_invite("INVITE"), m_ack("ACK"), m_cancel("CANCEL"), m_bye("BYE"), m_prack("PRACK"), m_update("UPDATE"),
    m_refer("REFER"), m_info("INFO"), m_message("MESSAGE"), m_publish("PUBLISH"), m_subscribe("SUBSCRIBE"),
    m_notify("NOTIFY"), m_register("REGISTER"), m_options("OPTIONS"), m_discover("DISCOVER"), m_log("LOG"),
    m_ping("PING"), m_service("SERVICE");
