// The server side of the dialog policy messages: the checks every one-port
// command passes, the policy question of an incoming dialog and the
// handlers of SetDialogPolicy, SetDialogCredentials and SendPassword.
// Under srv_run_mutex; passwords are never logged.
#include "callport/port_dialog_policy_handlers.h"

#include <map>
#include <utility>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "sip/sip_message.h"
#include "sip/sip_publishers.h"

int command_port(const str& call_id, const str& sip_id, const char* message) {
    int port = lookup_index(call_id);
    if (!is_call_port(port) || port_serves_other_dialog(port, sip_id, message)) return -1;
    return port;
}

bool port_serves_other_dialog(int port, const str& sip_id, const char* message) {
    if (sip_id.empty() || !call_ports || !is_call_port(port)) return false;
    const call_port& p = call_ports[port];
    if (p.is_free() || p.call_id.empty() || p.call_id == sip_id) return false;
    log_line(log_sip, level_info, "Ignoring %S for call port %d: the port now serves another call", message, port);
    return true;
}

void post_get_dialog_policy(int port, const str& transport, const str& from, const str& to, const str& trunk) {
    get_dialog_policy_args args{
        .callid = number_text(port), .from = from, .to = to, .transport = transport, .trunk = trunk};
    if (is_call_port(port)) {
        port_dialog(port).policy_asked = true;
        if (call_ports) args.sip_id = call_ports[port].call_id;
    }
    post_get_dialog_policy_values(args);
}

namespace {

// The challenges the policies asked for, by trunk and caller: the realm and
// until when it holds. Bounded; nothing of a password is kept.
struct remembered_realm {
    str realm;
    rtimestamp until;
};
std::map<str, remembered_realm> remembered_realms;
constexpr int remembered_ms = 10000;
constexpr size_t remembered_at_most = 4096;
// When a caller's remembered challenge has run out, one INVITE asks the
// policy again and the caller's others are still challenged for this long
// meanwhile: under a flood in one caller's name, every INVITE until the
// answer came took a call port and asked the same question, and a slow
// answer let them take all the ports.
constexpr int asking_again_ms = 2000;

// By the URI the caller claims, which is all the policy looks at: the From
// tag and the display name change from call to call, and a flood that
// sends a new tag with every INVITE was never found in the list.
str remembered_key(const sip_message& request, const str& trunk) {
    str ppi = request.get_header(str("P-Preferred-Identity"), str()).trim(str::lws);
    str uri = ppi.empty() ? request.from.get_uri().text() : name_addr(ppi).get_uri().text();
    return trunk + str("\n") + uri;
}

void remember_challenge(const sip_message& request, const str& trunk, const str& realm) {
    rtimestamp now = rtimestamp::current();
    if (remembered_realms.size() >= remembered_at_most) {
        for (auto it = remembered_realms.begin(); it != remembered_realms.end();)
            it = it->second.until < now ? remembered_realms.erase(it) : std::next(it);
        if (remembered_realms.size() >= remembered_at_most) remembered_realms.clear();
    }
    remembered_realm& r = remembered_realms[str_own_copy(remembered_key(request, trunk))];
    r.realm = str_own_copy(realm);
    r.until = now;
    r.until += rtimestamp::from_ms(remembered_ms);
}

void forget_challenge(const sip_message& request, const str& trunk) {
    if (!remembered_realms.empty()) remembered_realms.erase(remembered_key(request, trunk));
}

// Body: the message's text, or its values handed across.
template <typename Body>
void set_dialog_policy_of(const Body& body) {
    set_dialog_policy_args args;
    struct {
        SET_DIALOG_POLICY_FIELDS(BUS_FLAG_TEXT)
    } flag_texts;
    read_bus_fields(body, {SET_DIALOG_POLICY_FIELDS(BUS_READ)});
    // What the dialog keeps of the message, in a block of its own.
    str* kept[] = {SET_DIALOG_POLICY_FIELDS(BUS_KEEP)};
    str_pack(kept, static_cast<int>(std::size(kept)));
    SET_DIALOG_POLICY_FIELDS(BUS_TAKE_FLAG)
    int port = command_port(args.call_id, args.sip_id, "SetDialogPolicy");
    if (port < 0) return;
    call_port_dialog& d = port_dialog(port);
    // A policy that asks the opening INVITE's caller for a digest asks it
    // of the same caller's next INVITEs as well.
    // One that no longer does lets them in at once.
    if (!d.held_requests.empty() && d.held_requests.front().method == m_invite && call_ports &&
        !call_ports[port].invite_handled) {
        if (!args.password.empty() && args.trusted.trim(str::lws).empty())
            remember_challenge(d.held_requests.front(), d.trunk, args.realm);
        else
            forget_challenge(d.held_requests.front(), d.trunk);
    }
    d.trusted = args.trusted;
    d.realm = args.realm;
    d.username = args.username;
    d.password = args.password;
    d.challenge_cancel = args.challenge_cancel;
    d.challenge_bye = args.challenge_bye;
    d.challenge_other = args.challenge_other;
    d.policy_trunk = args.trunk;
    d.policy_received = true;
    if (!d.policy_trunk) set_trunk(port, str());
    replay_held_requests(port);
}

}  // namespace

void on_set_dialog_policy(const str& body) { set_dialog_policy_of(body); }

str policy_identity(const sip_message& request) {
    str from = request.get_header(str("P-Preferred-Identity"), str()).trim(str::lws);
    return from.empty() ? request.from.text() : from;
}

bool remembered_challenge(const sip_message& request, const str& trunk, str& realm) {
    if (remembered_realms.empty()) return false;
    auto it = remembered_realms.find(remembered_key(request, trunk));
    if (it == remembered_realms.end()) return false;
    rtimestamp now = rtimestamp::current();
    if (it->second.until < now) {
        // This one asks the policy again; the caller's next ones are
        // challenged until its answer comes.
        it->second.until = now;
        it->second.until += rtimestamp::from_ms(asking_again_ms);
        return false;
    }
    realm = it->second.realm;
    return true;
}

void on_set_dialog_credentials(const str& body) {
    set_dialog_credentials_args args;
    read_bus_fields(body, {SET_DIALOG_CREDENTIALS_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "SetDialogCredentials");
    if (port < 0) return;
    call_port_dialog& d = port_dialog(port);
    d.username = args.username;
    d.password = args.password;
}

void on_send_password(const str& body) {
    send_password_args args;
    read_bus_fields(body, {SEND_PASSWORD_FIELDS(BUS_READ)});
    set_publisher_password(args.index, args.username, args.password);
}

void install_port_policy_handlers() {
    set_srv_handler("SetDialogPolicy", on_set_dialog_policy);
    set_srv_values_handler("SetDialogPolicy", set_dialog_policy_of<bus_values>);
    set_srv_handler("SetDialogCredentials", on_set_dialog_credentials);
    set_srv_handler("SendPassword", on_send_password);
}
