// CSTA application sessions and the capability answers. Control side,
// under ctrl_run_mutex. No password reaches a log line.
#include "presence/csta_sessions.h"

#include <initializer_list>

#include "bus/bus.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "net/bytes.h"
#include "net/credential_guard.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"

std::map<str, csta_session> csta_sessions;

namespace {

const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char schema_instance[] = "http://www.w3.org/2001/XMLSchema-instance";

// The unescaped text of the element reached by the path of local names
// (compared without case) from the body; the last match at each step wins.
str text_at(const str& body, std::initializer_list<const char*> path);
str invoke_id(const str& header) { return header.substr(4, 4); }
// The start tag of an application-session answer.
str session_answer_start(const char* name);
void schedule_expiry(csta_session& session, const str& id, int seconds);

}  // namespace

void csta_start_application_session(const str& header, const str& body, str& session_id, str& answer,
                                    const csta_connection_info& connection) {
    str user_name = text_at(body, {"applicationInfo", "applicationSpecificInfo", "SessionLoginInfo", "userName"});
    str password = text_at(body, {"applicationInfo", "applicationSpecificInfo", "SessionLoginInfo", "password"});
    str domain_text = text_at(body, {"applicationInfo", "applicationSpecificInfo", "SessionLoginInfo", "domain"});
    str application = text_at(body, {"applicationInfo", "applicationID"});
    str requested = text_at(body, {"requestedSessionDuration"});
    str id = invoke_id(header);
    log_line(log_webserver, level_trace,
             "CSTA: StartApplicationSession Request from %s@%s, App id=%s, invoke id=%s, timeout=%s", &user_name,
             &domain_text, &application, &id, &requested);
    // The domain must be named: an unknown one is not the "localhost"
    // domain's, or any domain text would reach that domain's accounts.
    auto account_of = [&]() {
        int domain = find_domain_exact(domain_text);
        return domain > 0 ? find_user(domain, user_name, false, false) : 0;
    };
    if (!csta_login_transport_allowed(connection)) {
        log_line(log_webserver, level_event,
                 "CSTA: StartApplicationSession Request refused for %s@%s: a password in the clear from a remote "
                 "address (csta_plain_logins)",
                 &user_name, &domain_text);
        answer = csta_frame(id, csta_error_code("serverResourcesBusy"));
        return;
    }
    int user = account_of();
    str account = user > 0 ? user_address(user) : user_name.to_lower();
    wait_until_cool(connection.source, account);
    user = account_of();
    str web_pass = user > 0 ? get_extension_setting(user, "web_pass") : str();
    if (user <= 0 || web_pass.empty() || !same_secret(web_pass, password)) {
        log_line(log_webserver, level_event,
                 "CSTA: StartApplicationSession Request failed for %s@%s, App id=%s, invoke id=%s, timeout=%s",
                 &user_name, &domain_text, &application, &id, &requested);
        fail_attempt(connection.source, account, str("csta"));
        answer = csta_frame(id, csta_error_code("serverResourcesBusy"));
        return;
    }
    str new_id = random_string(20);
    csta_session& session = csta_sessions[new_id];
    session.domain = user_domain(user);
    session.login_name = user_name;
    session.user = user;
    session.socket = connection.socket;
    session.connection = connection.serial;
    int duration = csta_session_duration(requested);
    schedule_expiry(session, new_id, duration);
    // A connection holds one session: the one it had ends.
    if (!session_id.empty() && session_id != new_id) csta_remove_session(session_id);
    session_id = new_id;
    str version(csta_namespace);
    answer = csta_frame(id, session_answer_start("StartApplicationSessionPosResponse") +
                                str_format("<sessionID>%s</sessionID><actualProtocolVersion>%s</actualProtocolVersion>"
                                           "<actualSessionDuration>%d</actualSessionDuration>",
                                           &new_id, &version, duration) +
                                str("</StartApplicationSessionPosResponse>"));
}

void csta_reset_session_timer(const str& header, const str& body, const str& session_id, str& answer) {
    str asked = text_at(body, {"sessionID"});
    str id = invoke_id(header);
    log_line(log_webserver, level_trace, "CSTA: ResetApplicationSessionTimer Request from invoke id=%s, session id=%s",
             &id, &asked);
    auto it = asked.equals(session_id) ? csta_sessions.find(asked) : csta_sessions.end();
    if (asked.empty() || it == csta_sessions.end()) {
        answer = csta_frame(id, csta_error_code("invalidSessionID"));
        return;
    }
    int duration = csta_session_duration(text_at(body, {"requestedSessionDuration"}));
    schedule_expiry(it->second, it->first, duration);
    answer = csta_frame(id, session_answer_start("ResetApplicationSessionTimerPosResponse") +
                                str_format("<actualSessionDuration>%d</actualSessionDuration>", duration) +
                                str("</ResetApplicationSessionTimerPosResponse>"));
}

void csta_stop_application_session(const str& header, const str& body, const str& session_id, str& answer) {
    str asked = text_at(body, {"sessionID"});
    str id = invoke_id(header);
    log_line(log_webserver, level_trace, "CSTA: StopApplicationSession Request from invoke id=%s, session id %s", &id,
             &asked);
    // A connection ends only its own session.
    if (!asked.empty() && asked.equals(session_id)) csta_remove_session(asked);
    str start = session_answer_start("StopApplicationSessionPosResponse");
    answer = csta_frame(id, start.left(start.length() - 1) + str(" />"));
}

void csta_get_switching_function_caps(const str& header, str& answer) {
    answer = csta_frame(
        invoke_id(header),
        str(declaration) + str("<GetSwitchingFunctionCapsResponse xmlns=\"") + str(csta_namespace) +
            str("\"><switchingSubDomainName>DedIzevud</switchingSubDomainName><manufacturerName>brannox"
                "</manufacturerName><profiles><basicTelephonyProfile>true</basicTelephonyProfile></profiles>"
                "<deviceIDFormat/><swDomainFeatures/><swAppearanceAddressability/><swAppearanceTypes/>"
                "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters><connectionView>fixed"
                "</connectionView><maxLengthParameters><accountInfo>128</accountInfo><authCode>128</authCode>"
                "<agentID>128</agentID><agentPassword>128</agentPassword><callIDInConnectionID>128"
                "</callIDInConnectionID><correlatorData>128</correlatorData><privateData>128</privateData>"
                "<deviceIdentifiers>128</deviceIdentifiers><userData>128</userData><buttonLabel>128</buttonLabel>"
                "<lampLabel>128</lampLabel><charactersToSend>128</charactersToSend></maxLengthParameters>"
                "</GetSwitchingFunctionCapsResponse>"));
}

void csta_get_csta_features(const str& header, str& answer) {
    answer = csta_frame(
        invoke_id(header),
        session_answer_start("GetCSTAFeaturesResponse") +
            str("<supportedServices><capExchangeServList><getSwitchingFunctionCaps/><getSwitchingFunctionDevices/>"
                "</capExchangeServList><systemStatServList><requestSystemStatus/><systemStatus/>"
                "</systemStatServList><monitoringServList><monitorStart/><monitorStop/></monitoringServList>"
                "<snapshotServList><snapshotDevice/></snapshotServList><callControlServList><answerCall/>"
                "<clearConnection/><deflectCall/><holdCall/><makeCall/><retrieveCall/><singleStepTransfer/>"
                "</callControlServList></supportedServices><supportedEvents><callControlEvtsList>"
                "<connectionCleared/><delivered/><diverted/><established/><failed/><held/><netwReached/>"
                "<retrieved/><serviceInitiated/><transferred/></callControlEvtsList></supportedEvents>"
                "</GetCSTAFeaturesResponse>"));
}

void csta_remove_session(const str& id) {
    log_line(log_webserver, level_trace, "CSTA: Remove HTTP session %s", &id);
    csta_session_monitors_end(id);
    auto it = csta_sessions.find(id);
    if (it == csta_sessions.end()) {
        log_line(log_webserver, level_trace, "CSTA: Invalid session id=%s", &id);
        return;
    }
    it->second.expiry.clear();
    csta_sessions.erase(it);
}

bool csta_session_valid(const str& id, const str& request_name) {
    if (!id.empty() && csta_sessions.count(id)) return true;
    log_line(log_app, level_verbose, "CSTA: Request %s received on an invalid session", &request_name);
    return false;
}

void csta_connection_closed(const str& session_id) {
    if (!session_id.empty() && csta_sessions.count(session_id)) csta_remove_session(session_id);
}

bool csta_login_transport_allowed(const csta_connection_info& connection) {
    if (connection.tls) return true;
    const str& a = connection.source;
    bool loopback = a.length() == 4 && a.at(0) == 127;
    if (a.length() == 16) {
        static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        loopback = a.equals(one, 16) || (a.left(12).equals(mapped, 12) && a.at(12) == 127);
    }
    return loopback || ctrl_read_registry(setting::csta_plain_logins) == "true";
}

int csta_session_duration(const str& requested) {
    int limit = ctrl_read_registry(setting::nat_tcp).to_int();
    int duration = requested.empty() ? limit : requested.to_int();
    return duration < limit ? duration : limit;
}

namespace {

str text_at(const str& body, std::initializer_list<const char*> path) {
    str level = body;
    str found;
    for (const char* name : path) {
        bool matched = false;
        str rest = level;
        xml_element element;
        while (csta_next_element(rest, element)) {
            if (!strip_namespace_prefix(element.tag()).equals_nocase(name)) continue;
            found = element.body();
            matched = true;
        }
        if (!matched) return str();
        level = found;
    }
    return xml_unescape(found);
}

str session_answer_start(const char* name) {
    return str(declaration) + str("<") + str(name) + str(" xmlns=\"") + str(csta_session_namespace) +
           str("\" xmlns:xsi=\"") + str(schema_instance) + str("\">");
}

void schedule_expiry(csta_session& session, const str& id, int seconds) {
    session.expiry.callback(http_thread_queue, rtimestamp::from_seconds(seconds),
                            callback_argument(csta_remove_session, id));
}

}  // namespace
