#include "apps/groups/paging.h"

#include <set>
#include <vector>

#include "apps/common/app_hooks.h"
#include "apps/common/cobj_view.h"
#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "bus/dialog_start_messages.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_segments.h"
#include "callcontrol/incoming_calls.h"
#include "callcontrol/prompt_files.h"
#include "core/constant_strings.h"
#include "core/dial_patterns.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "provisioning/definitions.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

const char* const page_begin = "$m/page_begin.wav";
const char* const page_end = "$m/page_end.wav";
const char* const max_duration_timer = "max_call_duration";

std::vector<str> tab_entries(const str& text) {
    std::vector<str> out;
    for (const str& e : split_to_list(text, '\t')) out.push_back(e);
    return out;
}

// The prompt's resolved file when it exists, else empty.
str existing_prompt(const str& port, const char* prompt) {
    str file = resolve_prompt_files(port, str(prompt));
    return file.file_exists() ? file : str();
}

void report_page_failure(int message) {
    // A static page has no queued row: there is nothing to report or delete.
    if (!message || !messages.has_row(message)) return;
    str from = messages.get(message, "from"), to = messages.get(message, "to");
    str body = wrap_text_lines(str_format("The system could not play back the message from %s to %s.", &from, &to), 72);
    send_admin_event_email(setting::email_page_failure, str("Page playback failed"), body, str());
    call_hook(app_hooks.delete_message, message);
}

// The view's leg_id is empty for a system page, which has no caller.
class hoot_cobj : public cobj_view {
public:
    int account = 0;
    int domain = 0;
    int row = 0;
    str state, members, play_list;
    int pending = 0;
    int message = 0;  // the queued message being paged; 0 for none
    static constexpr cobj_field<hoot_cobj> fields[] = {
        text_field(cobj_slot::is, &hoot_cobj::state),
        text_field(cobj_slot::if_, &hoot_cobj::play_list),
        text_field(cobj_slot::i1, &hoot_cobj::members),
        number_field(cobj_slot::i2, &hoot_cobj::pending),
        number_field(cobj_slot::i3, &hoot_cobj::message, slot_form::number_or_empty),
    };

    hoot_cobj(int call_object, int primary_leg) : cobj_view(call_object, primary_leg) {
        account = cobjs.get_int(cobj, "iu");
        domain = user_domain(account);
        if (!domain) domain = cobjs.get_int(cobj, "domain");
        row = users.get_int(account, "id");
        load_fields(*this, fields);
    }
    ~hoot_cobj() { flush(); }
    hoot_cobj(const hoot_cobj&) = delete;
    hoot_cobj& operator=(const hoot_cobj&) = delete;

    void flush() { write_back_fields(*this, fields); }

    str setting(const char* column) const { return hoots.get(row, str(column)); }

    void answer(const str& file) {
        post_set_dialog_state(leg, leg_id, file, true, false, false, str(), 200, str(c_ok), str(), false);
    }

    void end(int code, const str& reason) { hangup_all_legs(cobj, code, reason); }

    void start() {
        members = str();
        hangup_other_legs(cobj, leg, 486, str(c_busy));
        set_cobj_state(cobj, str(c_idle));
        set_call_segment(cobj, str("dr"));
        pending = 0;
        str ext = setting("ext");
        bool multicast = setting("mode") == "multicast";
        int caller = legs.get_int(leg, "ext");
        if (!may_page(account, caller)) {
            state = str("n");
            end(403, str(c_permission_denied));
            return;
        }
        str record = setting("record");
        if (record == "true") {
            set_state("pr");
            return;
        }
        if (record == "static") {
            set_state("ps");
            return;
        }
        if (multicast) {
            answer(str(c_file_noise));
            state = str("i");
            start_multicast();
            post_set_dialog_state(leg, leg_id, str(), true, false, false, str(), 200, str(c_ok), str(), false);
            post_change_rtp_dest(leg_id, members);
            set_cobj_state(cobj, str(c_connected));
            set_state("a");
            return;
        }
        std::set<int> chosen;
        str domain_text = domain_name(domain);
        for (const str& name : split_to_list(ext, ' ')) {
            int member = find_user(domain, name, false, false);
            if (!member) {
                log_line(log_app, level_event, "Paging: Extension %s cannot be found in domain %s", &name,
                         &domain_text);
                continue;
            }
            if (member != caller && is_extension(member) && !registrations_of_user(member, str()).empty())
                chosen.insert(member);
        }
        if (chosen.empty()) {
            log_line(log_app, level_event, str("Paging: No registered destinations at this moment"));
            set_cobj_state(cobj, str(c_idle));
            end(404, str(c_not_found));
            return;
        }
        if (!call_limit_allows(domain, static_cast<int>(chosen.size()))) {
            log_line(log_app, level_event, str("Paging: Paging would cause too many active calls"));
            state = str("n");
            end(503, str(c_service_unavailable));
            return;
        }
        answer(str(c_file_noise));
        state = str("i");
        invite(chosen, legs.cell_is(leg, "sec", "true"), false);
        if (pending > 0) {
            post_set_dialog_timeout(leg_id, str("3000"), str(), str());
        } else {
            // Every member busy or gone: nobody would ever hear the page.
            log_line(log_app, level_event, str("Paging: No registered destinations at this moment"));
            end(486, str(c_busy));
        }
    }

    void start_multicast() {
        members = new_call_id();
        str display = setting("display");
        start_dialog_args stream;
        stream.call_id = members;
        stream.media_destination = str("ip:") + setting("ip");
        stream.to = display.empty() ? str("PA") : display;
        stream.codecs = setting("codec");
        post_start_media_dialog(stream);
        int l = create_leg(false, str(), members, cobjs.get(cobj, "from"), cobjs.get(cobj, "to"), cobj, 0, false);
        if (l) legs.write_row(l, db_table::notify);
    }

    // Invites the members' registrations; with timed, each leg gets the
    // member timer of a queued or static page.
    void invite(const std::set<int>& chosen, bool secure, bool timed) {
        name_addr from(sip_uri(user_sip_uri(account, 0)));
        from.set_display_name(setting("display"));
        str from_text = from.build_text();
        for (int member : chosen) {
            if (!extension_has_free_line(member, true, true)) continue;
            std::set<int> regs = registrations_of_user(cfr_target(member), str());
            if (regs.empty()) continue;
            str to = user_name_addr(member, str());
            for (int l : invite_registrations(regs, cobj, leg, from_text, to, member, secure,
                                              str(call_info_auto_answer), str())) {
                pending++;
                if (timed) post_set_dialog_timeout(legs.get(l, "cid"), str("3000"), to, str());
            }
        }
    }

    void set_state(const char* next) {
        if (state == next) return;
        state = str(next);
        if (state == "a") {
            str file = existing_prompt(leg_id, page_begin);
            if (file.empty()) {
                str name = resolve_prompt_files(leg_id, str(page_begin));
                log_line(log_app, level_event, "File %s not found for paging", &name);
                state = str("s");
                return;
            }
            std::vector<str> ports{leg_id};
            for (const str& m : tab_entries(members)) ports.push_back(m);
            post_set_playfile(ports, str(page_begin), true, false, true);
        } else if (state == "d") {
            str file = existing_prompt(str(), page_end);
            std::vector<str> ports = tab_entries(members);
            if (file.empty()) {
                str name = resolve_prompt_files(str(), str(page_end));
                log_line(log_app, level_event, "File %s not found for paging", &name);
            }
            if (file.empty() || ports.empty()) {
                end(486, str(c_busy));
                return;
            }
            post_set_playfile(ports, str(page_end), true, false, true);
        } else if (state == "pr") {
            post_set_dialog_state(leg, leg_id, str("$m/mb_beep.wav"), false, true, false, str(), 200, str(c_ok), str(),
                                  false);
        } else if (state == "dr") {
            message = ask_hook(call_hooks.create_message, cobj, account, str("page"));
            if (message)
                post_set_recording(leg_id, str("page"), messages.get(message, "filename"), false, false, str());
        } else if (state == "ps") {
            post_set_dialog_state(leg, leg_id, str(), false, true, false, str(), 200, str(c_ok), str(), false);
            members_settled();
        }
    }

    void members_settled() {
        if (state == "i") {
            set_call_segment(cobj, str("dt"));
            set_cobj_state(cobj, str(c_connected));
            set_state("a");
        } else if (state == "2r" || state == "ps1") {
            set_call_segment(cobj, str("dt"));
            set_cobj_state(cobj, str(c_connected));
            std::vector<str> ports = tab_entries(members);
            if (!ports.empty()) {
                post_set_playfile(ports, play_list, true, false, true);
                return;
            }
            report_page_failure(message);
            message = 0;
            log_line(log_app, level_event, str("Paging: No device available for message playback"));
            end(503, str(c_service_unavailable));
        } else if (state == "ps") {
            set_call_segment(cobj, str("dt"));
            set_cobj_state(cobj, str(c_connected));
            arm_max_duration();
            str file = setting("wavfile");
            if (file.empty()) {
                str address = user_address(account);
                log_line(log_app, level_event, "Paging: no static file associated with the paging group %s", &address);
                end(487, str(c_temporarily_unavailable));
                return;
            }
            play_list = framed(file);
            deliver_page("ps1");
        }
    }

    str framed(const str& file) {
        str list;
        if (!existing_prompt(str(), page_begin).empty()) list = str(page_begin) + str(" ");
        list += file;
        if (!existing_prompt(str(), page_end).empty()) list += str(" ") + str(page_end);
        return list;
    }

    void play_queued_page(int queued) {
        message = queued;
        play_list = framed(messages.get(queued, "filename"));
        deliver_page("2r");
    }

    void deliver_page(const char* next) {
        if (setting("mode") == "multicast") {
            start_multicast();
            post_set_playfile(std::vector<str>{members}, play_list, true, false, true);
            set_cobj_state(cobj, str(c_connected));
            set_state(next);
            return;
        }
        int sender = find_user(domain, name_addr(cobjs.get(cobj, "from")).get_uri().get_user(), false, false);
        bool sender_too = !(setting("playback") == "false");
        std::set<int> chosen;
        str domain_text = domain_name(domain);
        for (const str& name : split_to_list(setting("ext"), ' ')) {
            int member = find_user(domain, name, false, false);
            if (!sender_too && member && member == sender) continue;
            if (member && is_extension(member) && !registrations_of_user(member, str()).empty())
                chosen.insert(member);
            else
                log_line(log_app, level_event, "Paging: Extension %s cannot be paged in domain %s", &name,
                         &domain_text);
        }
        if (sender_too && sender && is_extension(sender)) chosen.insert(sender);
        if (chosen.empty()) {
            report_page_failure(message);
            message = 0;
            log_line(log_app, level_event, str("Paging: No registered destinations at this moment"));
            set_cobj_state(cobj, str(c_idle));
            end(404, str(c_not_found));
            return;
        }
        if (!call_limit_allows(domain, static_cast<int>(chosen.size()))) {
            report_page_failure(message);
            message = 0;
            log_line(log_app, level_event, str("Paging: Paging would cause too many active calls"));
            state = str("n");
            end(503, str(c_service_unavailable));
            return;
        }
        set_state(next);
        invite(chosen, false, true);
        if (pending == 0) {
            report_page_failure(message);
            message = 0;
            end(486, str(c_busy));
        }
    }

    void arm_max_duration() {
        int seconds = users.get_int(account, "max_call_duration");
        if (seconds <= 0 || leg_id.empty()) return;
        log_line(log_app, level_info, "cobj %d: paging will be disconnected after %d seconds", cobj, seconds);
        post_set_dialog_timeout(leg_id, number(seconds * 1000), str(max_duration_timer), str());
    }

    void member_done() {
        if (pending > 0) pending--;
        if (pending == 0) members_settled();
    }

    void on_ringing() {
        if (state == "i") set_cobj_state(cobj, str(c_alerting));
    }

    // A member answered: the page connects him itself, so call control
    // joins nothing (false).
    bool on_answered(const dialog_response& response) {
        int member_leg = legs.find("id", response.call_id);
        if (!member_leg) return false;
        if (!leg_id.empty()) post_change_rtp_dest(leg_id, response.call_id);
        if (!members.empty()) members += "\t";
        members += response.call_id;
        set_leg_state(member_leg, str(c_connected));
        member_done();
        return false;
    }

    void on_call_failed(const dialog_response& response) {
        if (legs.find("id", response.call_id)) member_done();
    }

    // A member's leg that neither answered nor ended: one that the page
    // hung up (a stop from the web) or that failed has been counted
    // already, and counting it again would replay the page.
    static bool still_ringing(int member_leg) {
        if (!legs.has_row(member_leg)) return false;
        str leg_state = legs.get(member_leg, "state");
        return leg_state != c_connected && leg_state != c_terminated;
    }

    void on_timeout(int timed_leg, const str& name, const str&) {
        if (state == "i" && timed_leg == leg) {
            set_state("a");
            for (const str& m : tab_entries(members)) post_change_rtp_dest(leg_id, m);
        } else if ((state == "2r" || state == "ps1") && timed_leg != leg && still_ringing(timed_leg)) {
            log_line(log_app, level_detail, "Paging member timeout: Looks like %s is on another call", &name);
            // The member's phone stops ringing: the page goes on without it.
            hangup_leg(cobj, timed_leg, 486, str(c_busy));
            member_done();
        }
        if (name == max_duration_timer) {
            log_line(log_app, level_detail, str("Paging max call duration timeout"));
            end(486, str(c_busy));
        }
    }

    void on_eof(int eof_leg, bool on_primary) {
        if (on_primary) {
            if (state == "a")
                set_state("s");
            else if (state == "pr")
                set_state("dr");
            else
                return;
            arm_max_duration();
            return;
        }
        if (state == "d") {
            hangup_leg(cobj, eof_leg, 486, str(c_busy));
        } else if (state == "2r") {
            if (message) call_hook(app_hooks.delete_message, message);
            message = 0;
            end(486, str(c_busy));
        } else if (state == "ps1") {
            end(486, str(c_busy));
        }
    }

    void on_hangup(int hung_up, int primary) {
        if (!leg || hung_up != primary) return;
        set_call_segment(cobj, str());
        if (state == "s") {
            set_state("d");
            for (int l : legs.search("ref", number(cobj), db_table::no_limit, 0, false)) {
                if (!(legs.get(l, "state") == c_alerting)) continue;
                str to = legs.get(l, "to");
                log_line(log_app, level_detail, "Paging ended. Member %s is still ringing. Disconnecting now...", &to);
                hangup_leg(cobj, l, 486, str(c_busy));
            }
        } else {
            end(486, str(c_busy));
        }
    }
};

using entries = view_entries<hoot_cobj>;

}  // namespace

bool paging_permitted(const str& permission, int caller) {
    // An outside caller (a trunk, an unknown party) never pages, "*" or not.
    if (!caller || !is_extension(caller)) return false;
    if (permission == "*") return true;
    str name = user_name(caller);
    for (const str& pattern : split_to_list(permission, ' '))
        if (match_dial_pattern(name, pattern)) return true;
    return false;
}

bool may_page(int account, int caller) {
    int row = users.get_int(account, "id");
    str perm = hoots.get(row, "perm");
    // Without a list of its own a group lets its members page each other.
    if (perm.empty() && !(hoots.cell_is(row, "mode", "multicast"))) perm = hoots.get(row, "ext");
    return paging_permitted(perm, caller);
}

int system_page_of(int account) {
    for (int c : cobjs.search("iu", number(account), db_table::no_limit, 0, false))
        if (cobjs.get(c, "leg").empty() && cobjs.get(c, "type") == c_type_hoot) return c;
    return 0;
}

void start_next_recorded_page(int account) {
    if (!is_hoot(account) || system_page_of(account)) return;
    std::set<int> queued = messages.search("user", number(account), db_table::no_limit, 0, false);
    int next = 0;
    for (const char* wanted : {"marked_for_delete", "to_be_played", "permanent"}) {
        for (int m : queued) {
            if (!(messages.cell_is(m, "type", "page")) || !(messages.get(m, "new") == wanted)) continue;
            if (str(wanted) == "marked_for_delete") {
                call_hook(app_hooks.delete_message, m);
                continue;
            }
            next = m;
            break;
        }
        if (next) break;
    }
    if (!next) return;
    int c = cobjs.new_row(false);
    cobjs.set(c, "domain", number(user_domain(account)), db_table::in_memory, db_table::notify);
    cobjs.set(c, "from", messages.get(next, "from"), db_table::in_memory, db_table::notify);
    cobjs.set(c, "to", messages.get(next, "to"), db_table::in_memory, db_table::notify);
    set_cobj_account(c, account, str(c_type_hoot));
    set_cobj_state(c, str(c_idle));
    hoot_cobj view(c, 0);
    view.play_queued_page(next);
}

const call_app hoot_app = {
    .type = "hoot",
    .start = entries::start<&hoot_cobj::start>,
    .ringing = entries::ringing<&hoot_cobj::on_ringing>,
    .answered = entries::answered<&hoot_cobj::on_answered>,
    .call_failed = entries::call_failed<&hoot_cobj::on_call_failed>,
    .hangup = entries::hangup<&hoot_cobj::on_hangup>,
    .eof = entries::eof<&hoot_cobj::on_eof>,
    .timeout = entries::timeout_with<&hoot_cobj::on_timeout>,
    .flags = app_eof_of_caller | app_eof_of_called | app_keeps_music,
    .answer = app_answer::alone,
};
