// StartDialog and UpdateCID builders and handlers; handlers run on the drainer
// threads holding their side's lock and never log the challenge password.
#include "bus/dialog_start_messages.h"

#include "bus/bus.h"

void post_start_dialog(const start_dialog_args& a) {
    str body("<sns:StartDialog>");
    append_bus_element(body, "CallID", a.call_id);
    append_bus_element_if(body, "Trunk", a.trunk);
    append_bus_element_if(body, "Registration", a.registration);
    append_bus_element_if(body, "OtherSide", a.other_side);
    if (a.secure) append_bus_element(body, "Secure", str("true"));
    append_bus_element_if(body, "Username", a.username);
    append_bus_element_if(body, "Password", a.password);
    append_bus_element(body, "URI", a.uri);
    append_bus_element(body, "From", a.from);
    append_bus_element(body, "To", a.to);
    append_bus_element(body, "OutboundProxy", a.outbound_proxy);
    append_bus_element_if(body, "PPI", a.ppi);
    append_bus_element_if(body, "PAI", a.pai);
    append_bus_element_if(body, "RPI", a.rpi);
    append_bus_element_if(body, "Privacy", a.privacy);
    append_bus_element_if(body, "PCV", a.pcv);
    append_bus_element_if(body, "AlertInfo", a.alert_info);
    append_bus_element_if(body, "Picture", a.picture);
    append_bus_element_if(body, "Diversion", a.diversion);
    if (a.accept_redirect) append_bus_element(body, "AcceptRedirect", str("true"));
    append_bus_element_if(body, "Codec", a.codecs);
    append_bus_element(body, "CodecLock", bool_text(a.codec_lock));
    append_bus_element_if(body, "DtmfMode", a.dtmf_mode);
    append_bus_element_if(body, "UserHdr", a.user_header);
    body += str("</sns:StartDialog>");
    post_server_message(body);
}

void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs) {
    str body("<sns:StartDialog>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "MediaDestination", media_destination);
    append_bus_element(body, "To", to);
    append_bus_element_if(body, "Codec", codecs);
    body += str("</sns:StartDialog>");
    post_server_message(body);
}

void post_update_cid(const str& sip_call_id, int port) {
    str body("<sns:UpdateCID>");
    append_bus_element(body, "Old", sip_call_id);
    append_bus_element(body, "New", number_text(port));
    body += str("</sns:UpdateCID>");
    post_control_message(body);
}
