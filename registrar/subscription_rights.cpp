// Dialog subscription rights and feature-event bodies. The registration
// decisions call both on the control thread under ctrl_run_mutex; nothing
// here answers the phone or reads a message element by position.
#include "registrar/subscription_rights.h"

#include <climits>

#include "bus/bus.h"
#include "core/dial_patterns.h"
#include "core/hooks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "net/text_list.h"
#include "registrar/registrar_hooks.h"

namespace {

// The leading number as str::to_int reads it, without wrapping: false when
// there is no digit or the value leaves the range of int.
bool leading_int(const str& text, int& out) {
    // bus_number takes a text without digits as 0: the first character
    // after the blanks and signs must be one.
    str t = text.trim(str(" \t"));
    if (t.left(1) == "+") t = t.substr(1);
    if (t.left(1) == "-") t = t.substr(1);
    if (t.empty() || t.at(0) < '0' || t.at(0) > '9') return false;
    return bus_number(text, out);
}

// The values a feature body asks for; a later value replaces an earlier
// one, also across several request elements.
struct feature_request {
    bool forwarding_asked = false;
    bool dnd_asked = false;
    bool agent_asked = false;
    str forwarding_type;
    str activate;
    str destination;
    str ring_count;
    str dnd;
    str agent_state;
};

void read_request_children(const str& body, feature_request& r) {
    str rest = body;
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), xml_element::fragment);
        if (child.tag().empty()) continue;
        str name = strip_namespace_prefix(child.tag());
        if (name.equals_nocase("forwardingType"))
            r.forwarding_type = child.text();
        else if (name.equals_nocase("activateForward"))
            r.activate = child.text();
        else if (name.equals_nocase("forwardDN"))
            r.destination = child.text();
        else if (name.equals_nocase("ringCount"))
            r.ring_count = child.text();
        else if (name.equals_nocase("doNotDisturbOn"))
            r.dnd = child.text();
        else if (name.equals_nocase("requestedAgentState"))
            r.agent_state = child.text();
    }
}

void apply_forwarding(int account, const feature_request& r) {
    const char* column = nullptr;
    bool no_answer = false;
    if (r.forwarding_type.equals_nocase("forwardImmediate")) {
        column = "cfa";
    } else if (r.forwarding_type.equals_nocase("forwardBusy")) {
        column = "cfb";
    } else if (r.forwarding_type.equals_nocase("forwardNoAns")) {
        column = "cfn";
        no_answer = true;
    }
    if (!column) return;
    bool on = r.activate.equals_nocase("true");
    set_extension_value(account, str(column), on ? r.destination : str());
    if (!on || !no_answer || r.ring_count.empty()) return;
    // One ring counts five seconds; a count whose seconds would not fit, or
    // a negative one, leaves the timeout as it was.
    int rings = 0;
    if (!leading_int(r.ring_count, rings) || rings < 0 || rings > INT_MAX / 5) return;
    set_extension_value(account, str("cfn_timeout"), str(rings * 5, 0));
}

}  // namespace

bool dialog_subscribe_allowed(int target, int watcher) {
    str patterns = users.get(target, "dialog_subscribe");
    if (patterns.empty()) return true;
    if (watcher == target) return true;
    str name = user_name(watcher);
    // Blank-separated entries; runs of blanks count as one.
    for (const str& pattern : split_to_list(patterns, ' '))
        if (match_dial_pattern(name, pattern)) return true;
    return false;
}

void apply_feature_request(int account, const str& body) {
    if (!users.get(account, "type").equals("extensions")) return;
    feature_request r;
    str rest = body;
    while (!rest.empty()) {
        xml_element request(xml_cut_element(rest), xml_element::fragment);
        if (request.tag().empty()) continue;
        str name = strip_namespace_prefix(request.tag());
        if (name.equals_nocase("SetForwarding"))
            r.forwarding_asked = true;
        else if (name.equals_nocase("SetDoNotDisturb"))
            r.dnd_asked = true;
        else if (name.equals_nocase("SetAgentState"))
            r.agent_asked = true;
        else
            continue;
        read_request_children(request.body(), r);
    }
    if (r.forwarding_asked) {
        apply_forwarding(account, r);
    } else if (r.dnd_asked) {
        set_extension_value(account, str("dnd"), str(r.dnd.equals_nocase("true") ? "true" : "false"));
    } else if (r.agent_asked) {
        if (r.agent_state.equals_nocase("loggedOn"))
            call_hook(registrar_hooks.agent_login_all, account);
        else if (r.agent_state.equals_nocase("loggedOff"))
            call_hook(registrar_hooks.agent_logout_all, account);
    }
}
