// The SOAP API's entry: the envelope is parsed, each element of its Body is
// handed to the handler of its local name, and the handler's answer
// becomes the HTTP answer. Also the helpers every handler shares and the
// call transfer request.
#include "soap/soap_api.h"

#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/http_session.h"
#include "db/pin_rule.h"
#include "db/tables.h"
#include "presence/csta_soap.h"
#include "soap/soap_requests.h"

namespace {

using sns_handler = str (*)(const str& body);
using session_handler = str (*)(http_session& session, const str& body);
using csta_handler = void (*)(const str& body, int& status, str& reason, str& answer);

struct soap_route {
    const char* name;
    sns_handler sns;
    session_handler with_session;
    csta_handler csta;
};

// In the order they are compared; the names are distinct.
const soap_route soap_routes[] = {
    {"ReferCallRequest", soap_refer_call, nullptr, nullptr},
    {"DBSet", soap_db_set, nullptr, nullptr},
    {"DBGet", soap_db_get, nullptr, nullptr},
    {"GetRegistrations", soap_get_registrations, nullptr, nullptr},
    {"DBSearch", soap_db_search, nullptr, nullptr},
    {"SetExtensionParameterRequest", soap_set_extension_parameter, nullptr, nullptr},
    {"ResetExtensionParameterRequest", soap_reset_extension_parameter, nullptr, nullptr},
    {"DBIndex", soap_db_index, nullptr, nullptr},
    {"MakeCall", nullptr, nullptr, soap_csta_make_call},
    {"ClearCall", nullptr, nullptr, soap_csta_clear_call},
    {"DirectedPickup", nullptr, nullptr, soap_csta_directed_pickup},
    {"TransferCall", nullptr, nullptr, soap_csta_transfer_call},
    {"GetDoNotDisturb", nullptr, nullptr, soap_csta_get_dnd},
    {"SetDoNotDisturb", nullptr, nullptr, soap_csta_set_dnd},
    {"GetForwarding", nullptr, nullptr, soap_csta_get_forwarding},
    {"SetForwarding", nullptr, nullptr, soap_csta_set_forwarding},
    {"CreateExtension", soap_create_extension, nullptr, nullptr},
    {"DeleteExtension", soap_delete_extension, nullptr, nullptr},
    {"CreatePaging", soap_create_paging, nullptr, nullptr},
    {"DeletePaging", soap_delete_paging, nullptr, nullptr},
    {"CreateDialplan", soap_create_dialplan, nullptr, nullptr},
    {"DeleteDialplan", soap_delete_dialplan, nullptr, nullptr},
    {"CreateTrunk", soap_create_trunk, nullptr, nullptr},
    {"DeleteTrunk", nullptr, soap_delete_trunk, nullptr},
    {"AddCredit", soap_add_credit, nullptr, nullptr},
    {"AgentLogin", soap_agent_login, nullptr, nullptr},
    {"AgentLogout", soap_agent_logout, nullptr, nullptr},
    {"CountRegistrations", soap_count_registrations, nullptr, nullptr},
    {"CreateDomain", soap_create_domain, nullptr, nullptr},
    {"DeleteDomain", soap_delete_domain, nullptr, nullptr},
    {"CreateAccount", soap_create_account, nullptr, nullptr},
    {"ModifyAccount", soap_modify_account, nullptr, nullptr},
    {"DeleteAccount", soap_delete_account, nullptr, nullptr},
    {"ScheduleConference", soap_schedule_conference, nullptr, nullptr},
    {"ModifyConference", soap_modify_conference, nullptr, nullptr},
    {"DeleteConference", soap_delete_conference, nullptr, nullptr},
};

void dispatch(http_session& session, const xml_element& request, int& status, str& reason, str& answer,
              const str& allowed) {
    str name = strip_namespace_prefix(request.tag());
    for (const soap_route& route : soap_routes) {
        if (!name.equals_nocase(route.name)) continue;
        if (!allowed.empty() && !allowed.equals_nocase(route.name)) return;
        if (route.csta) {
            route.csta(request.body(), status, reason, answer);
            return;
        }
        answer = route.sns ? route.sns(request.body()) : route.with_session(session, request.body());
        status = 200;
        reason = str("Ok");
        return;
    }
}

const char* const credential_names[] = {"password",   "web_pass", "mb_pin", "reg_pass", "prov_pass", "prov_pin",
                                        "email_pass", "pin",      "upin",   "mpin",     "pass",      "private"};

bool is_credential_name(const str& name) {
    for (const char* c : credential_names)
        if (name.equals_nocase(c)) return true;
    return false;
}

// The inside of a tag with the values of attributes named like a
// credential masked (pass="..." becomes pass="********").
str masked_attributes(const str& tag) {
    str out;
    int i = 0, n = tag.length();
    while (i < n) {
        int eq = i;
        while (eq < n && tag.at(eq) != '=') eq++;
        int open = eq + 1;
        while (open < n && str::lws.contains(tag.at(open))) open++;
        if (open >= n || (tag.at(open) != '"' && tag.at(open) != '\'')) {
            out += tag.substr(i);
            break;
        }
        char quote = tag.at(open);
        int close = open + 1;
        while (close < n && tag.at(close) != quote) close++;
        int name_end = eq;
        while (name_end > i && str::lws.contains(tag.at(name_end - 1))) name_end--;
        int name_start = name_end;
        while (name_start > i && !str::lws.contains(tag.at(name_start - 1))) name_start--;
        str name = strip_namespace_prefix(tag.substr(name_start, name_end - name_start));
        out += tag.substr(i, open + 1 - i);
        out += is_credential_name(name) ? str("********") : tag.substr(open + 1, close - open - 1);
        i = close;
    }
    return out;
}

}  // namespace

namespace {

// The body as tags and texts, cut as soap_text_for_log's walk cuts it; a
// tag keeps its inside, an unfinished one at the end is a tag with
// `unfinished` set.
struct xml_piece {
    bool tag = false;
    bool unfinished = false;
    str text;
};

std::vector<xml_piece> xml_pieces(const str& body) {
    std::vector<xml_piece> out;
    int i = 0, n = body.length();
    while (i < n) {
        int open = i;
        while (open < n && body.at(open) != '<') open++;
        if (open > i) out.push_back(xml_piece{false, false, body.substr(i, open - i)});
        if (open >= n) break;
        int close = open + 1;
        while (close < n && body.at(close) != '>' && body.at(close) != '<') close++;
        if (close >= n) {
            out.push_back(xml_piece{true, true, body.substr(open + 1)});
            break;
        }
        if (body.at(close) == '<') {
            out.push_back(xml_piece{false, false, body.substr(open, close - open)});
            i = close;
            continue;
        }
        out.push_back(xml_piece{true, false, body.substr(open + 1, close - open - 1)});
        i = close + 1;
    }
    return out;
}

bool names_credential(const str& text) {
    str t = xml_unescape(text).trim(str::lws);
    if (t.right(1) == "/") t = t.left(t.length() - 1).trim(str::lws);
    return is_credential_name(strip_namespace_prefix(t.word(0, str::lws)));
}

str element_name(const xml_piece& p) { return p.tag ? strip_namespace_prefix(p.text.word(0, str::lws)) : str(); }

bool is_open(const xml_piece* p, const char* name) {
    return p && p->tag && !p->unfinished && element_name(*p).equals_nocase(name) && p->text.right(1) != "/";
}

bool is_close(const xml_piece* p, const str& name) {
    return p && p->tag && !p->unfinished && p->text.left(1) == "/" &&
           strip_namespace_prefix(p->text.substr(1).trim(str::lws)).equals_nocase(name);
}

// Whether every mention of a credential's name in the body is one whose
// value the plain walk masks: an element of that name holding plain text,
// or a Name or Parameter naming it followed by its Value holding plain
// text. Anything else (the value before the name, text beside the
// elements, a CDATA section, an attribute, an unfinished tag) is a shape
// in which the value cannot be told apart.
bool credentials_in_plain_shape(const std::vector<xml_piece>& pieces) {
    int n = static_cast<int>(pieces.size());
    auto at = [&](int k) { return k >= 0 && k < n ? &pieces[k] : nullptr; };
    for (int k = 0; k < n; k++) {
        const xml_piece& p = pieces[k];
        if (p.tag && (p.text.left(1) == "!" || p.unfinished)) {
            if (p.text.contains('>') || names_credential(p.text.substr(1)) || p.unfinished) return false;
            continue;
        }
        if (p.tag) {
            // Attributes are masked by name; a close tag or a Name's
            // element needs nothing.
            for (int q = 0; q + 1 < p.text.length(); q++) {
                char quote = p.text.at(q);
                if (quote != '"' && quote != '\'') continue;
                int e = p.text.substr(q + 1).find(str(quote == '"' ? "\"" : "'"));
                if (e < 0) {
                    if (names_credential(p.text.substr(q + 1))) return false;
                    break;
                }
                e += q + 1;
                if (names_credential(p.text.substr(q + 1, e - q - 1))) return false;
                q = e;
            }
            str name = element_name(p);
            if (p.text.left(1) == "/" || !is_credential_name(name)) continue;
            if (p.text.right(1) == "/") continue;
            bool plain = (at(k + 1) && !at(k + 1)->tag && is_close(at(k + 2), name)) || is_close(at(k + 1), name);
            if (!plain) return false;
            continue;
        }
        if (!names_credential(p.text)) continue;
        bool named = is_open(at(k - 1), "Name") || is_open(at(k - 1), "Parameter");
        if (!named || !is_close(at(k + 1), element_name(*at(k - 1))) || !is_open(at(k + 2), "Value")) return false;
        bool text = at(k + 3) && !at(k + 3)->tag;
        bool plain = text ? is_close(at(k + 4), str("Value")) : is_close(at(k + 3), str("Value"));
        // A second Value would be the one that counts.
        if (!plain || is_open(at(k + (text ? 5 : 4)), "Value")) return false;
        k += 2;
    }
    return true;
}

bool mentions_credential(const str& body) { return !credentials_in_plain_shape(xml_pieces(body)); }

// The walk of soap_text_for_log. With mask_all, every text but a Name's or
// Parameter's, and every CDATA section and comment, is masked: the body
// names a credential somewhere, and which text is its value cannot be told
// from a body of any shape.
str masked_for_log(const str& body, bool mask_all) {
    str out;
    bool mask_next_value = false, keep_text = false;
    int i = 0, n = body.length();
    auto add_text = [&](const str& text) {
        if (!mask_all || keep_text || text.trim(str::lws).empty())
            out += text;
        else
            out += str("********");
    };
    while (i < n) {
        int open = i;
        while (open < n && body.at(open) != '<') open++;
        add_text(body.substr(i, open - i));
        if (open >= n) break;
        int close = open + 1;
        while (close < n && body.at(close) != '>' && body.at(close) != '<') close++;
        if (close >= n) {
            if (mask_all)
                out += str("<********");
            else
                out += body.substr(open);
            break;
        }
        // A "<" that opens no tag is text; the tag starts at the next one.
        if (body.at(close) == '<') {
            add_text(body.substr(open, close - open));
            i = close;
            continue;
        }
        str tag = body.substr(open + 1, close - open - 1);
        if (mask_all && !tag.empty() && tag.at(0) == '!') {
            // A CDATA section or comment may hold '>': all of it up to its
            // proper end is masked.
            int stop = body.substr(open).find(str(tag.left(8) == "![CDATA[" ? "]]>" : "-->"));
            out += str("<!********>");
            i = stop < 0 ? n : open + stop + 3;
            keep_text = false;
            continue;
        }
        out += str("<") + masked_attributes(tag) + str(">");
        i = close + 1;
        keep_text = false;
        if (tag.empty() || tag.at(0) == '/' || tag.at(0) == '?' || tag.at(0) == '!' || tag.right(1) == "/") continue;
        str name = strip_namespace_prefix(tag.word(0, str::lws));
        bool names_element = name.equals_nocase("Name") || name.equals_nocase("Parameter");
        keep_text = names_element && !is_credential_name(name);
        int end = i;
        while (end < n && body.at(end) != '<') end++;
        str text = body.substr(i, end - i);
        bool value_element = name.equals_nocase("Value");
        if (is_credential_name(name) || (value_element && mask_next_value)) {
            if (!text.trim(str::lws).empty()) out += str("********");
            i = end;
        }
        if (names_element)
            mask_next_value = is_credential_name(xml_unescape(text).trim(str::lws));
        else if (value_element)
            mask_next_value = false;
    }
    return out;
}

}  // namespace

str soap_text_for_log(const str& body) {
    // Walks the tags: the text of an element named like a credential, or
    // the Value that follows a Name or Parameter naming one, is masked; a
    // body that names a credential anywhere else keeps only its tags and
    // names.
    return masked_for_log(body, mentions_credential(body));
}

void handle_soap_request(http_session& session, const str& body, int& status, str& reason, str& answer) {
    handle_soap_request_for(session, body, status, reason, answer, str());
}

void handle_soap_request_for(http_session& session, const str& body, int& status, str& reason, str& answer,
                             const str& allowed) {
    xml_element root(body, xml_element::document);
    bool envelope = strip_namespace_prefix(root.tag()).equals_nocase("Envelope");
    // Only an envelope's elements tell where its secrets are: of anything
    // else the log gets the length alone.
    if (log_enabled(log_soap, level_event))
        log_add_message(log_soap, level_event, str("Receive SOAP request via HTTP interface"),
                        envelope ? soap_text_for_log(body) : str_format("%d bytes, not an envelope", body.length()));
    if (!envelope) {
        status = 500;
        reason = str("Not Implemented");
        str tag = root.tag();
        log_line(log_soap, level_event, "SOAP: Unrecognized type %s, expect envelope", &tag);
        return;
    }
    str children = root.body();
    while (!children.empty()) {
        xml_element child(xml_cut_element(children), xml_element::fragment);
        // A Header carries nothing the answers depend on.
        if (!strip_namespace_prefix(child.tag()).equals_nocase("Body")) continue;
        str requests = child.body();
        while (!requests.empty()) {
            xml_element request(xml_cut_element(requests), xml_element::fragment);
            if (request.tag().empty()) continue;
            dispatch(session, request, status, reason, answer, allowed);
        }
    }
}

// ---- what the handlers share ---------------------------------------------------

std::vector<soap_parameter> soap_parameters(const str& body) {
    std::vector<soap_parameter> out;
    for_each_bus_element(body, [&out](const str& name, const xml_element& e) {
        out.push_back(soap_parameter{name, e.text(), e.body()});
    });
    return out;
}

str soap_parameter_value(const std::vector<soap_parameter>& parameters, const char* name) {
    str value;
    for (const soap_parameter& p : parameters)
        if (p.name.equals_nocase(name)) value = p.value;
    return value;
}

str soap_answer(const char* element, const str& content) {
    return wrap_soap_envelope(str("<") + str(element) + str(">") + content + str("</") + str(element) + str(">"));
}

str soap_ok(bool ok) { return ok ? str("<Ok>true</Ok>") : str("<Ok>false</Ok>"); }

str soap_index(int row) { return str("<Index>") + str(row, 0) + str("</Index>"); }

void log_invalid_soap(const str& body) {
    if (log_enabled(log_soap, level_event))
        log_add_message(log_soap, level_event, str("Invalid SOAP message"), soap_text_for_log(body));
}

void log_soap_failure(const char* format, const str& value) { log_line(log_soap, level_event, format, &value); }

void log_soap_failure(const char* format, const str& first, const str& second) {
    log_line(log_soap, level_event, format, &first, &second);
}

bool soap_pin_refused(int account, const str& column, const str& value) {
    if (!column.equals("mb_pin") || value == get_extension_setting(account, column)) return false;
    pin_fault fault = new_pin_fault(account, value);
    if (fault == pin_fault::none) return false;
    str address = user_address(account);
    str why(fault == pin_fault::too_short ? "too short"
            : fault == pin_fault::trivial ? "too easy to guess (a repeated digit, a run or the extension's name)"
                                          : "too weak for the password policy");
    log_soap_failure("New mailbox PIN of %s refused: %s", address, why);
    return true;
}

std::map<str, str> soap_free_parameters(const std::vector<soap_parameter>& parameters,
                                        std::initializer_list<const char*> named, const char* log_format) {
    std::map<str, str> out;
    for (const soap_parameter& p : parameters) {
        if (p.name.empty()) continue;
        bool is_named = false;
        for (const char* n : named) is_named |= p.name.equals_nocase(n);
        if (is_named) continue;
        str key = p.name.to_lower();
        out[key] = p.value;
        str shown = is_credential_name(key) ? str("********") : p.value;
        if (log_format) log_line(log_soap, level_packet, log_format, &key, &shown);
    }
    return out;
}

bool is_protected_column(const str& name) { return name == "type" || name == "domain" || name == "id"; }

int soap_domain(const str& name) { return name.empty() ? 0 : find_domain_exact(name); }

http_session soap_admin_session(int domain) {
    http_session s;
    s.level = level_administrator;
    if (domain > 0) s.set(str("domain"), str(domain, 0));
    s.set(str("ip"), "soap");
    return s;
}

// ---- the call transfer -------------------------------------------------------------

str soap_refer_call(const str& body) {
    str user, destination;
    for (const soap_parameter& p : soap_parameters(body)) {
        if (p.name == "User") user = p.value;
        if (p.name == "Destination") destination = p.value;
    }
    int account = user.empty() ? 0 : find_user_by_address(user, false);
    int leg = account > 0 ? legs.find("ext", str(account, 0)) : 0;
    if (account == 0)
        log_soap_failure("ReferCallRequest: User %s not found", user);
    else if (leg == 0)
        log_soap_failure("ReferCallRequest: User %s has no call", user);
    else
        call_on_refer(refer_event{legs.get(leg, "id"), destination, str(), str()});
    return soap_answer("sns:ReferCallResponse", str());
}
