#include "apps/attendant/ivr_node.h"

#include <map>

#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "bus/bus.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "media/wav_format.h"
#include "provisioning/web_client.h"
#include "routing/trunk_calls.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

const char* const announcement_state = "announcement";
const char* const key_timer = "ivrto";
const char* const ended_symbol = "E";
const char* const timer_symbol = "T";

// Keys grow with every end of a repeating announcement; a call that sits
// for hours keeps only the latest of them.
constexpr int max_keys = 1000;
// The largest key timer, in seconds: a day.
constexpr int max_timer_seconds = 86400;
// What an application server's answer may hold.
constexpr int max_answer_bytes = 64 * 1024;
constexpr int max_prompt_bytes = 4096;
constexpr int max_prompt_names = 64;
constexpr int max_destination_bytes = 256;

str number(int n) { return str(n, 0); }

const str& blank_set() {
    static const str set(" \t\r\n");
    return set;
}

// The element name without its namespace prefix.
str local_name(const str& tag) {
    int colon = tag.find(":");
    return colon < 0 ? tag : tag.substr(colon + 1);
}

// The first child whose local name is the name, compared without case;
// false when there is none.
bool find_child(const xml_element& parent, const char* name, xml_element& out) {
    str rest = parent.body();
    while (!rest.empty()) {
        str item = xml_cut_element(rest);
        xml_element child(item, xml_element::fragment);
        if (child.tag().empty()) continue;
        if (local_name(child.tag()).equals_nocase(name)) {
            out = child;
            return true;
        }
    }
    return false;
}

bool silence_item(const str& name) {
    if (name.length() < 6 || name.length() > 9 || !(name.left(5) == "space")) return false;
    return name.substr(5).is_integer();
}

bool prompt_name_allowed(const str& name) {
    if (silence_item(name)) return true;
    // The folder shorthands become "audio_<language>/", "audio_<tones>/"
    // and "audio_moh/" for the port.
    if (name.length() > 3 && name.at(0) == '$' && name.at(2) == '/' &&
        (name.at(1) == 'a' || name.at(1) == 't' || name.at(1) == 'm'))
        return audio_path_allowed(str("audio_x/") + name.substr(3));
    return audio_path_allowed(name);
}

// A destination from outside: visible text of a sane length.
bool destination_allowed(const str& destination) {
    if (destination.length() > max_destination_bytes) return false;
    for (int i = 0; i < destination.length(); i++) {
        int c = destination.at(i);
        if (c <= ' ' || c == 127) return false;
    }
    return true;
}

}  // namespace

// ---- pieces --------------------------------------------------------------------

str ivr_match_rules(const str& rules, const str& subject) {
    for (int k = 0;; k++) {
        str rule = rules.field(k, ' ');
        if (rule.empty()) return str();
        str result = regex_replace(subject, rule);
        if (!result.empty()) return result;
    }
}

bool ivr_prompts_allowed(const str& list) {
    if (list.length() > max_prompt_bytes) return false;
    for (int k = 0;; k++) {
        str name = list.field(k, ' ');
        if (name.empty()) return true;
        if (k >= max_prompt_names || !prompt_name_allowed(name)) return false;
    }
}

ivr_answer parse_ivr_answer(const str& body) {
    ivr_answer answer;
    if (body.length() > max_answer_bytes) return answer;
    xml_element root(body, xml_element::document);
    if (!local_name(root.tag()).equals_nocase("envelope")) return answer;
    xml_element soap_body, output;
    if (!find_child(root, "body", soap_body) || !find_child(soap_body, "ivroutput", output)) return answer;
    answer.valid = true;
    str rest = output.body();
    while (!rest.empty()) {
        str item = xml_cut_element(rest);
        xml_element child(item, xml_element::fragment);
        str name = local_name(child.tag());
        if (name.empty()) continue;
        if (name.equals_nocase("callid") || name.equals_nocase("call-id"))
            answer.call_id = child.text();
        else if (name.equals_nocase("destination"))
            answer.destination = child.text();
        else if (name.equals_nocase("wavfile"))
            answer.wav_file = child.text();
        else if (name.equals_nocase("clear"))
            answer.clear = child.text();
    }
    return answer;
}

str ivr_input_body(const str& call_id, const str& output, const str& from, const str& to, const str& ip_address) {
    str body("<sns:IVRInput>");
    const std::pair<const char*, const str*> items[] = {
        {"CallID", &call_id}, {"Output", &output}, {"From", &from}, {"To", &to}, {"IpAdr", &ip_address},
    };
    for (const auto& [name, value] : items) body += str_format("<%S>%m</%S>", name, value, name);
    body += "</sns:IVRInput>";
    return body;
}

// ---- the view ------------------------------------------------------------------

ivrnode_cobj::ivrnode_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    account = cobjs.get_int(cobj, "iu");
    if (users.cell_is(account, "type", "ivrnodes")) node = users.get_int(account, "id");
    domain = users.get_int(account, "domain");
    load_fields(*this, fields);
}

ivrnode_cobj::~ivrnode_cobj() { write_back_fields(*this, fields); }

str ivrnode_cobj::setting(const char* column) const { return node ? ivrnodes.get(node, str(column)) : str(); }

bool ivrnode_cobj::play_next(bool answer_when_empty) {
    str rest = prompts.trim(blank_set());
    str file;
    if (!rest.empty()) {
        int space = rest.find(" ");
        file = space < 0 ? rest : rest.left(space);
        prompts = space < 0 ? str() : rest.substr(space + 1).trim(blank_set());
    } else {
        prompts = str();
    }
    // Nothing to play is sent only to answer the call: asked to play
    // nothing, the port may report the end at once, and that end would
    // skip a file of the restarted announcement.
    if (file.empty() && !answer_when_empty) return false;
    post_set_dialog_state(leg, leg_id, file, false, true, false, str(), 200, str(c_ok), str(), false);
    return !file.empty();
}

void ivrnode_cobj::arm_timer() {
    str seconds = setting("timeout").trim(blank_set());
    if (seconds.empty()) return;
    int value = seconds.to_int();
    if (value < 1) value = 1;
    if (value > max_timer_seconds) value = max_timer_seconds;
    post_set_dialog_timeout(leg_id, number(value * 1000), str(key_timer), str(timer_symbol));
}

bool ivrnode_cobj::initial_match(const char* rules_column, const char* party_column) {
    str rules = setting(rules_column);
    if (rules.empty()) return false;
    str user = name_addr(cobjs.get(cobj, str(party_column))).get_uri().get_user();
    str result = ivr_match_rules(rules, user);
    if (result.empty()) return false;
    log_line(log_app, level_verbose, "IVR Node: Go to %s because of initial match", &result);
    dispatch(result, false);
    return true;
}

void ivrnode_cobj::start() {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    str lang = setting("lang");
    if (!lang.empty()) {
        log_line(log_app, level_verbose, "IVR Node: Set language to %s", &lang);
        cobjs.set(cobj, "lang", lang, db_table::to_file, db_table::notify);
    }
    keys = str();
    if (initial_match("match_from", "from") || initial_match("match_to", "to")) return;
    set_call_segment(cobj, str(c_segment_talking));
    set_cobj_state(cobj, str(c_connected));
    state = announcement_state;
    prompts = setting("wavfile");
    play_next(true);
    arm_timer();
}

void ivrnode_cobj::on_eof() {
    if (play_next(false)) return;
    // The announcement is over: it starts again, and its end counts as a key.
    prompts = setting("wavfile");
    play_next(false);
    on_dtmf(str(ended_symbol));
}

void ivrnode_cobj::on_timeout(const str& name, const str& argument) {
    if (name == key_timer) on_dtmf(argument);
}

void ivrnode_cobj::on_dtmf(const str& key) {
    if (key.length() != 1) {
        log_line(log_app, level_always, "Received unknown DTMF %s", &key);
        return;
    }
    if (keys.empty() && !(setting("mute") == "false"))
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
    keys += key;
    if (keys.length() > max_keys) keys = keys.right(max_keys);
    str result = ivr_match_rules(setting("match"), keys);
    if (!result.empty()) {
        dispatch(result == "-" ? str() : result, true);
        return;
    }
    if (!(key == ended_symbol) && !(key == timer_symbol)) arm_timer();
}

void ivrnode_cobj::route_to(const str& destination) {
    set_call_segment(cobj, str());
    int call_object = cobj;
    cobj = 0;
    route_dialled_call(account, call_object, sip_uri(make_sip_uri(destination, domain)), destination);
}

void ivrnode_cobj::dispatch(const str& destination, bool from_keys) {
    if (!cobj) return;
    str address = from_keys ? setting("soap_uri").trim(blank_set()) : str();
    if (address.empty()) {
        if (destination.empty())
            hang_up();
        else
            route_to(destination);
        return;
    }
    int colon = address.find(":");
    str scheme = (colon < 0 ? address : address.left(colon)).to_lower();
    if (scheme == "action")
        run_actions(destination, address);
    else
        ask_application_server(destination, address);
}

void ivrnode_cobj::set_prompts(const str& list, const str& clear) {
    if (list.empty()) return;
    if (!(clear == "false")) keys = str();
    prompts = list;
    play_next(false);
}

void ivrnode_cobj::hang_up() { hangup_all_legs(cobj, 486, str(c_busy)); }

// ---- local actions -----------------------------------------------------------

void ivrnode_cobj::run_actions(const str& destination, const str& address) {
    int target = destination.empty() ? 0 : find_user(domain, destination, false, false);
    // Settings and dial plans change only for the accounts the node's
    // administrator listed: a caller picks the target by the keys.
    str allowed = setting("allow");
    bool may_change = target && (has_word(allowed, user_name(target)) || has_word(allowed, destination));
    bool call_gone = false;  // after a goto or a bye the call is no longer the node's
    int colon = address.find(":");
    str list = address.substr(colon + 1);
    for (int k = 0;; k++) {
        str action = list.field(k, ':');
        if (action.empty()) break;
        int question = action.find("?");
        str verb = question < 0 ? action : action.left(question);
        std::map<str, str> parameters;
        if (question >= 0) {
            str query = action.substr(question + 1);
            for (int j = 0;; j++) {
                str pair = query.field(j, '&');
                if (pair.empty()) break;
                int equals = pair.find("=");
                str name = equals < 0 ? pair : pair.left(equals);
                if (name.empty()) continue;
                parameters[name] = equals < 0 ? str() : pair.substr(equals + 1);
            }
        }
        auto parameter = [&parameters](const char* name) { return url_decode(parameters[str(name)]); };
        if (verb == "dialplan") {
            str plan = parameter("plan");
            if (!target) {
                log_line(log_app, level_notice, "IVR Node: User %s not found", &destination);
            } else if (!may_change) {
                log_line(log_app, level_notice, "IVR Node: User %s may not be changed by this node", &destination);
            } else {
                int row = dial_plan.find("name", plan, "domain", number(domain));
                if (row) {
                    log_line(log_app, level_trace, "IVR Node: Set dial plan for u %s to %s", &destination, &plan);
                    users.set(target, "dial_plan", number(row), db_table::to_file, db_table::notify);
                } else {
                    log_line(log_app, level_notice, "IVR Node: Dial plan %s not found", &plan);
                }
            }
        } else if (verb == "set") {
            str name = parameter("name");
            if (!target)
                log_line(log_app, level_notice, "IVR Node: User %s not found", &destination);
            else if (name.empty())
                log_line(log_app, level_notice, "IVR Node: Parameter not set");
            else if (!may_change)
                log_line(log_app, level_notice, "IVR Node: User %s may not be changed by this node", &destination);
            else
                set_extension_value(target, name, parameter("value"));
        } else if (verb == "cmc") {
            if (!target)
                log_line(log_app, level_notice, "IVR Node: User %s not found", &destination);
            else if (!call_gone)
                set_call_cmc(cobj, parameter("value"));
        } else if (verb == "goto") {
            str dest = parameter("dest");
            if (dest.empty()) {
                log_line(log_app, level_notice, "IVR Node: Destination missing for goto");
            } else if (!call_gone) {
                route_to(dest);
                call_gone = true;
            }
        } else if (verb == "bye") {
            if (!call_gone) hang_up();
            call_gone = true;
        } else {
            log_line(log_app, level_notice, "IVR Node: Unknown action %s", &verb);
        }
    }
}

// ---- the application server ------------------------------------------------------

void ivrnode_cobj::ask_application_server(const str& destination, const str& address) {
    str call_id = legs.get(leg, "cid");
    str body = wrap_soap_envelope(
        ivr_input_body(call_id, destination, cobjs.get(cobj, "from"), cobjs.get(cobj, "to"), legs.get(leg, "source")));
    str scheme, host, path;
    split_url(address, scheme, host, path);
    // The answer finds its call by the row and the leg's Call-ID together: a
    // row number alone may meanwhile belong to another call. "s" marks an
    // HTTPS request, whose answer counts only when its server was checked.
    const char* secure = scheme == "https" ? "s" : "p";
    str context = str_format("%d %S %s", cobj, secure, &call_id);
    http_client_request(context, scheme, host, path, str("POST"), body,
                        str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), ivr_web_callback);
}

void ivr_web_callback(const str& context, const str& host, const str& path, int status, const str& body,
                      const str& content_type, bool trusted) {
    (void)path;
    (void)content_type;
    str blanks(" ");
    int call_object = context.word(0, blanks).to_int();
    bool secure = context.word(1, blanks) == "s";
    str call_id = context.words_from(2, blanks);
    if (!call_object || !cobjs.has_row(call_object)) return;
    int primary = get_primary_leg(call_object);
    if (!(cobjs.get(call_object, "type") == c_type_ivrnode) || !(legs.get(primary, "cid") == call_id)) {
        log_line(log_app, level_event, "IVR Node: Answer for call %s dropped, the call has left the node", &call_id);
        return;
    }
    if (secure && !trusted && status >= 200 && status < 300) {
        log_line(log_app, level_notice, "IVR Node: Answer of %s could not be verified", &host);
        status = 0;
    }
    if (status < 200 || status >= 300) {
        {
            ivrnode_cobj view(call_object, 0);
            view.dispatch(str(), false);
        }
        log_line(log_app, level_notice, "IVR Node: Received http code %d", status);
        return;
    }
    ivr_answer answer = parse_ivr_answer(body);
    if (answer.valid && !answer.call_id.empty() && !(answer.call_id == call_id)) {
        log_line(log_app, level_notice, "IVR Node: Answer names call %s, expected %s; dropped", &answer.call_id,
                 &call_id);
        return;
    }
    ivrnode_cobj view(call_object, 0);
    if (!answer.wav_file.empty()) {
        if (!ivr_prompts_allowed(answer.wav_file)) {
            log_line(log_app, level_notice, "IVR Node: Refused prompts from the application server");
            view.dispatch(str(), false);
            return;
        }
        log_line(log_soap, level_trace, "Received response code %d with wav %s", status, &answer.wav_file);
        view.set_prompts(answer.wav_file, answer.clear);
        return;
    }
    if (!destination_allowed(answer.destination)) {
        log_line(log_app, level_notice, "IVR Node: Refused destination from the application server");
        view.dispatch(str(), false);
        return;
    }
    log_line(log_soap, level_trace, "Received response code %d with destination %s", status, &answer.destination);
    view.dispatch(answer.destination, false);
}

// ---- call control's entries ----------------------------------------------------------

namespace {

using entries = view_entries<ivrnode_cobj>;

}  // namespace

const call_app ivrnode_app = {
    .type = "ivrnode",
    .start = entries::start<&ivrnode_cobj::start>,
    .eof = entries::caller_eof<&ivrnode_cobj::on_eof>,
    .key = entries::caller_key<&ivrnode_cobj::on_dtmf>,
    .timeout = entries::leg_timeout<&ivrnode_cobj::on_timeout>,
    .flags = app_keys_of_caller | app_eof_of_caller,
};
