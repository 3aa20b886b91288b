// The instant, configuration, SOAP and TAPI messages on both sides: a
// MESSAGE or TAPI request received outside a dialog is checked and passed
// on, the control side answers it or sends instant messages through the
// registrations of an account, and the server side sends them. Each side
// under its own lock; credentials and bodies are never logged.
#include "registrar/registrar_message_handlers.h"

#include <map>
#include <set>

#include "bus/bus.h"
#include "bus/message_messages.h"
#include "core/constant_strings.h"
#include "core/file.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/registrations.h"
#include "net/bytes.h"
#include "provisioning/default_configuration.h"
#include "registrar/registrar_hooks.h"
#include "registrar/registration_requests.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"

namespace {

void answer(const sip_message& request, int status, const str& reason) {
    sip_message response(status, reason, request);
    send_packet(response);
}

str picture_file(int account) { return str_format("recordings/extensions%d.jpg", account); }

const char* picture_url_prefix = "http://{x-pre-http}/images";

}  // namespace

int send_instant_message(int from_account, int to_account, int registration, const str& body, const str& type,
                         const str& subject) {
    ctrl_run_mutex.must_own("send_instant_message", __LINE__);
    std::set<str> ids;
    int taken = 0;
    if (registration) {
        str call_id = registrations.get(registration, "callid");
        if (!call_id.empty()) ids.insert(call_id), taken++;
    } else {
        for (int row : registrations_of_user(to_account, str())) {
            str call_id = registrations.get(row, "callid");
            if (!call_id.empty()) ids.insert(call_id), taken++;
        }
    }
    std::map<str, str> headers;
    if (!subject.empty()) headers[str("Subject")] = subject;
    str from = user_name_addr(from_account, str()), to = user_name_addr(to_account, str());
    str call_id = random_string(16) + str("@im");
    post_send_message(ids, m_message, from, to, call_id, type, body, headers);
    str from_address = user_address(from_account), to_address = user_address(to_account);
    log_line(log_sip, level_event, "Sending IM from %s to %s (%d destinations)", &from_address, &to_address,
             static_cast<int>(ids.size()));
    return taken;
}

void on_message(const str& body) {
    message_args args;
    read_bus_fields(body, {MESSAGE_FIELDS(BUS_READ)});
    ctrl_run_mutex.must_own("on_message", __LINE__);
    str media = media_type_of(args.type);
    if (media == "x-pbx-config") {
        // The server side passes a configuration message on only once the
        // administrator's digest has been checked.
        if (ctrl_read_registry(setting::message_management) == "true") {
            str address = args.body.field(0, ' ').trim(str::lws);
            log_line(log_webserver, level_warning, "Received configuration message for PBX: %s", &address);
            if (!address.empty()) default_configuration(address);
        } else {
            log_line(log_webserver, level_warning, str("Permission denied for configuration message"));
        }
        return;
    }
    int row = args.id.empty() ? 0 : registrations.find("callid", args.id);
    if (media == "application/x-buttons") {
        if (row) call_hook(registrar_hooks.handle_button_message, row, args.from, args.to, args.body);
        return;
    }
    if (media == "application/soap+xml") {
        if (row)
            handle_soap_im(row, args.from, args.to, args.body);
        else
            log_line(log_soap, level_event, "Registration %s for SOAP request not found", &args.id);
        return;
    }
    // An instant message speaks for the account whose registration it came
    // through; the From it claims names nobody until then.
    if (!row || !registrations.get(row, "event").empty()) return;
    int sender = registrations.get_int(row, "fuser");
    int claimed = 0, claimed_domain = 0, destination = 0, destination_domain = 0;
    if (!find_user_by_uri(args.from, claimed, claimed_domain) || claimed != sender) return;
    if (!find_user_by_uri(args.to, destination, destination_domain)) return;
    send_instant_message(sender, destination, 0, args.body, args.type, args.subject);
}

void on_tapi(const str& body) {
    tapi_args args;
    read_bus_fields(body, {TAPI_FIELDS(BUS_READ)});
    int row = args.call_id.empty() ? 0 : registrations.find("callid", args.call_id);
    if (row && registrations.cell_is(row, "event", "x-tapi"))
        call_hook(registrar_hooks.tapi_handle_action, row, args.state);
}

void handle_soap_im(int registration, const str& from, const str& to, const str& body) {
    int account = registrations.get_int(registration, "fuser");
    if (!is_extension(account)) {
        log_line(log_soap, level_event, "Received SOAP MESSAGE without valid extension from %s to %s", &from, &to);
        return;
    }
    xml_element envelope(body, xml_element::document);
    if (!strip_namespace_prefix(envelope.tag()).equals_nocase("Envelope")) return;
    for_each_bus_element(envelope.body(), [&](const str& name, const xml_element& part) {
        if (!name.equals_nocase("Body")) return;
        for_each_bus_element(part.body(), [&](const str& request, const xml_element& element) {
            log_line(log_soap, level_verbose, "Recv IM SOAP %s", &request);
            if (request.equals_nocase("SetUserInformation"))
                set_user_information(account, element.body());
            else if (request.equals_nocase("GetUserInformation"))
                get_user_information(registration, account, element.body());
        });
    });
}

void set_user_information(int account, const str& body) {
    if (!is_extension(account)) return;
    int extension = users.get_int(account, "id");
    for_each_bus_element(body, [&](const str& name, const xml_element& element) {
        if (name.equals_nocase("picture")) {
            str data = base64_decode(element.text());
            str file = picture_file(account);
            if (data.empty()) {
                remove_file(file);
                extensions.set(extension, "picture", str(), db_table::to_file, db_table::notify);
            } else if (write_file(data, file)) {
                extensions.set(extension, "picture", str(picture_url_prefix) + file.substr(10), db_table::to_file,
                               db_table::notify);
            }
        } else if (name.equals_nocase("tagline")) {
            set_extension_value(account, str("tagline"), element.text());
        }
    });
}

void get_user_information(int registration, int account, const str& body) {
    if (!is_extension(account)) return;
    str requested;
    for_each_bus_element(body, [&](const str& name, const xml_element& element) {
        if (name.equals_nocase("user")) requested = element.text();
    });
    int domain = user_domain(account);
    int target = account;
    if (!requested.empty()) {
        int other = find_user(domain, requested, false, false);
        if (other && user_domain(other) == domain) target = other;
    }
    str name = display_name(target), title = get_extension_setting(target, "position"),
        tagline = get_extension_setting(target, "tagline"), user = user_name(target),
        domain_text = domains.get(domain, "display"), picture = get_extension_setting(target, "picture");
    int prefix = static_cast<int>(std::char_traits<char>::length(picture_url_prefix));
    str data;
    if (picture.left(prefix) == picture_url_prefix) picture = picture.substr(prefix);
    // Only the system's own picture folder is read.
    if (!picture.empty() && picture.at(0) == '/' && picture.find("..") < 0)
        data = load_file(str("recordings") + picture, 1);
    str out("<?xml version=\"1.0\"?>\r\n");
    out += "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\r\n";
    out += "<soap:Body>\r\n";
    out += "<m:GetUserInformation xmlns:m=\"urn:tarvelo:user-information\">\r\n";
    out += str_format("<m:RequestedUser>%m</m:RequestedUser>\r\n", &requested);
    out += str_format("<m:User>%m</m:User>\r\n", &user);
    out += str_format("<m:Domain>%m</m:Domain>\r\n", &domain_text);
    out += str_format("<m:Name>%m</m:Name>\r\n", &name);
    out += str_format("<m:Title>%m</m:Title>\r\n", &title);
    out += str_format("<m:Tagline>%m</m:Tagline>\r\n", &tagline);
    if (data.length() <= 16383) {
        out += "<m:Picture encoding=\"base64\">";
        out += base64_encode(data, 18);
        out += "</m:Picture>\r\n";
    }
    out += "</m:GetUserInformation>\r\n</soap:Body>\r\n</soap:Envelope>\r\n";
    send_instant_message(account, account, registration, out, str("application/soap+xml"), requested);
}

void on_send_message(const str& body) {
    srv_run_mutex.must_own("on_send_message", __LINE__);
    std::set<str> ids;
    std::map<str, str> headers;
    str call_id, from, to, method, type, text;
    for_each_bus_element(body, [&](const str& name, const xml_element& element) {
        if (name == "ID")
            ids.insert(element.text());
        else if (name == "CallID")
            call_id = element.text();
        else if (name == "From")
            from = element.text();
        else if (name == "To")
            to = element.text();
        else if (name == "Method")
            method = element.text();
        else if (name == "Type")
            type = element.text();
        else if (name == "Body")
            text = element.text();
        else if (name == "OtherHeader")
            headers[element.attribute(str("name"))] = element.text();
    });
    std::multimap<str, str> extra(headers.begin(), headers.end());
    for (const str& id : ids) {
        auto it = reg_ins.find(id);
        if (it == reg_ins.end()) {
            log_line(log_general, level_trace, "Send Message: Did not find call-id %s", &id);
            continue;
        }
        send_request_through_registration(it->second, method, to, from, call_id, type, text, extra);
    }
}

bool handle_tapi_request(reg_in& record, const sip_message& request) {
    srv_run_mutex.must_own("handle_tapi_request", __LINE__);
    if (!(registration_event(record) == "x-tapi") || !(media_type_of(request.content_type) == "application/x-tapi"))
        return false;
    // The Call-ID is no secret: only the flow the subscription was granted
    // over speaks for its account.
    if (!record.confirmed || request.transport != record.transport || !(request.peer == record.source)) {
        answer(request, 403, sip_reason(403));
        return true;
    }
    answer(request, 200, c_ok);
    if (!request.other_bodies.empty()) post_tapi(request.call_id, request.other_bodies.front());
    return true;
}

namespace {

// A button code seizes lines and changes the sender's own settings: the
// phone proves the credentials of the registration it speaks for, not only
// its address. True when the message was answered (challenged or refused)
// and goes no further.
bool button_message_challenged(const sip_message& request, const str& registration) {
    auto record = registration.empty() ? reg_ins.end() : reg_ins.find(registration);
    if (record == reg_ins.end() || record->second.password.empty()) {
        answer(request, 403, c_authentication_required);
        return true;
    }
    sip_message checked = request;
    checked.authenticated = false;
    reg_in& r = record->second;
    return challenge_request(checked, rare(r).nonces, r.realm, r.username, r.password);
}

}  // namespace

void receive_out_of_dialog_message(const sip_message& request) {
    srv_run_mutex.must_own("receive_out_of_dialog_message", __LINE__);
    if (media_type_of(request.content_type).equals_nocase("x-pbx-config")) {
        // Only the administrator may make the system pull a configuration;
        // an extension's registration proves nothing here. A SIP digest can
        // be checked only by whoever holds the password or the MD5 of
        // user:realm:password, and the administrator's password is kept as
        // a salted hash (in older files the MD5 of the password alone):
        // neither proves a digest, and the stored text itself must never
        // stand in for the password, or whoever reads the settings file
        // passes. So no configuration message can be proven and none is
        // taken; the administrator pulls a configuration from the web
        // interface instead.
        str source = request.peer.to_text();
        log_line(log_sip, level_notice,
                 "Configuration MESSAGE from %s refused: the administrator's password cannot be checked against a "
                 "SIP digest",
                 &source);
        answer(request, 403, c_authentication_required);
        return;
    }
    str registration = find_registration_of_request(request);
    if (media_type_of(request.content_type).equals_nocase("application/x-buttons") &&
        button_message_challenged(request, registration))
        return;
    str body = request.other_bodies.empty() ? str() : request.other_bodies.front();
    post_message(request.from.text(), request.to.text(), request.content_type, body,
                 request.get_header(str("Subject"), str("s")), registration);
    answer(request, 200, c_ok);
}

void install_message_message_handlers() {
    set_srv_handler("SendMessage", on_send_message);
    set_ctrl_handler("Message", on_message);
    set_ctrl_handler("TAPI", on_tapi);
}
