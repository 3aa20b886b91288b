// The ACDWelcome report of a queued call.
#include "apps/common/acd_welcome.h"

#include <string>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"

acd_queue_entry acd_queue_entry_of(int call_object, const str& state, const str& reason) {
    acd_queue_entry e;
    e.call_id = cobjs.get(call_object, "id");
    e.from = cobjs.get(call_object, "from");
    e.to = cobjs.get(call_object, "to");
    ms_timestamp start(cobjs.get(call_object, "ss"));
    ms_timestamp now;
    e.duration = start.value > 0 && now.value > start.value ? now.seconds_since(start) : 0;
    e.state = state.empty() ? cobjs.get(call_object, "is") : state;
    int extension = cobjs.get_int(call_object, "ia");
    if (extension != 0) e.extension = user_address(extension);
    int agent = cobjs.get_int(call_object, "i3");
    if (agent != 0) e.agent = user_name(agent);
    e.reason = reason;
    return e;
}

str soap_acd_welcome_body(const str& queue, const acd_queue_entry& e) {
    auto element = [](const char* name, const str& value) {
        return str("<") + str(name) + str(">") + xml_escape(value) + str("</") + str(name) + str(">");
    };
    str body = str("<sns:ACDWelcome>") + element("Queue", queue) + str("<Element>") + element("CallID", e.call_id) +
               element("From", e.from) + element("To", e.to) +
               element("Duration", str(std::to_string(e.duration).c_str())) + element("State", e.state);
    if (!e.extension.empty()) body += element("Extension", e.extension);
    if (!e.agent.empty()) body += element("Agent", e.agent);
    if (!e.reason.empty()) body += element("Reason", e.reason);
    body += str("</Element></sns:ACDWelcome>");
    return wrap_soap_envelope(body);
}
