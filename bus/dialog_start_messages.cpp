// StartDialog and UpdateCID builders and handlers; handlers run on the drainer
// threads holding their side's lock and never log the challenge password.
// Both go across as values, printed only when a queue is shown.
#include "bus/dialog_start_messages.h"

#include <utility>

#include "bus/bus.h"

void post_start_dialog(const start_dialog_args& a) {
    bus_values v("StartDialog", 24);
    v.add("CallID", a.call_id);
    v.add_if("Trunk", a.trunk);
    v.add_if("Registration", a.registration);
    v.add_if("OtherSide", a.other_side);
    if (a.secure) v.add("Secure", str("true"));
    v.add_if("Username", a.username);
    v.add_if("Password", a.password);
    v.add("URI", a.uri);
    v.add("From", a.from);
    v.add("To", a.to);
    v.add("OutboundProxy", a.outbound_proxy);
    v.add_if("PPI", a.ppi);
    v.add_if("PAI", a.pai);
    v.add_if("RPI", a.rpi);
    v.add_if("Privacy", a.privacy);
    v.add_if("PCV", a.pcv);
    v.add_if("AlertInfo", a.alert_info);
    v.add_if("Picture", a.picture);
    v.add_if("Diversion", a.diversion);
    if (a.accept_redirect) v.add("AcceptRedirect", str("true"));
    v.add_if("Codec", a.codecs);
    v.add("CodecLock", bool_text(a.codec_lock));
    v.add_if("DtmfMode", a.dtmf_mode);
    v.add_if("UserHdr", a.user_header);
    post_server_values(std::move(v));
}

void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs) {
    bus_values v("StartDialog", 4);
    v.add("CallID", call_id);
    v.add("MediaDestination", media_destination);
    v.add("To", to);
    v.add_if("Codec", codecs);
    post_server_values(std::move(v));
}

void post_update_cid(const str& sip_call_id, int port) {
    bus_values v("UpdateCID", 2);
    v.add("Old", sip_call_id);
    v.add("New", number_text(port));
    post_control_values(std::move(v));
}
