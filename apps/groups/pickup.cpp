#include "apps/groups/pickup.h"

#include "apps/common/view_helpers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_playback_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/dial_patterns.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/tables.h"

namespace {

str number(int n) { return str(n, 0); }

const char* const tone = "$m/dingdong.wav";

// The states in which a plain call to an extension rings.
bool extension_call_ringing(const str& state) { return state_is_one_of(state, {"noise", "ringing", "redirecting"}); }

int primary_of(int call_object) { return call_object ? cobjs.get_int(call_object, "leg") : 0; }

// The agent-group call to take: the ringing one, else the one that rings
// next, else the one that has waited longest (by whole seconds; the later
// row among equals).
int acd_call_to_pick(const std::set<int>& calls) {
    for (const char* wanted : {"ringing", "next"})
        for (int c : calls)
            if (cobjs.get(c, "is") == wanted) return c;
    int best = 0;
    uint64_t best_seconds = 0;
    for (int c : calls) {
        if (!(cobjs.cell_is(c, "is", "waiting"))) continue;
        uint64_t seconds = ms_timestamp(cobjs.get(c, "ss")).seconds();
        if (!best || seconds <= best_seconds) {
            best = c;
            best_seconds = seconds;
        }
    }
    return best;
}

int first_unconnected_hunt_call(const std::set<int>& calls) {
    for (int c : calls)
        if (!(cobjs.cell_is(c, "is", "connected"))) return c;
    return 0;
}

// Whether the user is a member of the group: named in a stage of a hunt
// group, or among the agents of an agent group.
bool member_of_group(int user, int group) {
    str name = user_name(user);
    if (name.empty()) return false;
    int row = users.get_int(group, "id");
    str type = users.get(group, "type");
    if (type == "hunts") {
        for (const char* column : {"st1_ext", "st2_ext", "st3_ext"})
            if (has_word(hunts.get(row, str(column)), name)) return true;
        return false;
    }
    if (type == "acds") {
        for (const char* column : {"agents", "all_agents", "escagents"})
            if (has_word(acds.get(row, str(column)), name)) return true;
        return false;
    }
    return false;
}

std::set<int> calls_of(int account) { return cobjs.search("iu", number(account), db_table::no_limit, 0, false); }

}  // namespace

bool pickup_permitted(int user, int target) {
    if (!user || !target) return false;
    if (may_pick_up(user, target)) return true;
    str patterns = users.get(target, "dialog_subscribe");
    str name = user_name(user);
    for (int i = 0;; i++) {
        str pattern = patterns.word(i, str(" "));
        if (pattern.empty()) return false;
        if (match_dial_pattern(name, pattern)) return true;
    }
}

int directed_pickup(int user, int own_leg, const str& target_name, bool log_unsupported) {
    int domain = user_domain(user);
    int target = find_user(domain, target_name, false, false);
    if (target && !pickup_permitted(user, target)) {
        str name = user_name(user);
        log_line(log_app, level_verbose, "User %s has not permission to pick up a call from %s", &name, &target_name);
        return 0;
    }
    str type = target ? users.get(target, "type") : str();
    if (type == "extensions") {
        for (int l : legs.search("ext", number(target), db_table::no_limit, 0, false)) {
            if (l == own_leg) continue;
            int c = legs.get_int(l, "ref");
            if (!(cobjs.get(c, "type") == c_type_attendant) || !extension_call_ringing(cobjs.get(c, "is"))) continue;
            str start = cobjs.get(c, "ss");
            int64_t diff = static_cast<int64_t>(ms_timestamp().value) - static_cast<int64_t>(ms_timestamp(start).value);
            int shown = static_cast<int>(diff);
            log_line(log_app, level_trace, "Call %d start time value %s, diff from now %d ms", c, &start, shown);
            if (diff >= 1000) return primary_of(c);
            log_line(log_app, level_info,
                     "Ignoring directed pickup request for call leg because the difference of %d is too short", shown);
        }
        return 0;
    }
    if (type == "hunts") return primary_of(first_unconnected_hunt_call(calls_of(target)));
    if (type == "acds") return primary_of(acd_call_to_pick(calls_of(target)));
    if (type == "ivrnodes") return primary_of(cobjs.find("iu", number(target)));
    if (log_unsupported)
        log_line(log_app, level_verbose, "Cannot perform directed pick up for account %s with type %s", &target_name,
                 &type);
    return 0;
}

int group_pickup(int user, int own_leg) {
    str list = get_extension_setting(user, "pickups");
    if (!list.trim(' ').empty()) {
        for (int i = 0;; i++) {
            str entry = list.word(i, str(" "));
            if (entry.empty()) break;
            int found = directed_pickup(user, own_leg, entry, false);
            if (found) return found;
        }
        log_line(log_app, level_verbose, str("Undirected call pickup failed"));
        return 0;
    }
    // Without a list only the calls of the user's own groups: the rest of
    // the domain's calls are nobody else's to take.
    int domain = user_domain(user);
    std::set<int> hunt_calls, acd_calls;
    for (int c : cobjs.search("domain", number(domain), db_table::no_limit, 0, false)) {
        str type = cobjs.get(c, "type");
        if (!(type == c_type_hunt) && !(type == c_type_acd)) continue;
        if (!member_of_group(user, cobjs.get_int(c, "iu"))) continue;
        (type == c_type_hunt ? hunt_calls : acd_calls).insert(c);
    }
    int found = first_unconnected_hunt_call(hunt_calls);
    if (!found) found = acd_call_to_pick(acd_calls);
    if (found) return primary_of(found);
    log_line(log_app, level_verbose, str("Undirected call pickup failed"));
    return 0;
}

bool intercept_call(int target_leg, int intercepting_leg, const str& mode) {
    int call_object = legs.get_int(target_leg, "ref");
    str target_port = legs.get(target_leg, "id");
    str own_port = legs.get(intercepting_leg, "id");
    std::set<int> call_legs = legs.search("ref", number(call_object), db_table::no_limit, 0, false);
    int count = static_cast<int>(call_legs.size());
    if (!call_object || count != 2) {
        log_line(log_app, level_event, "Cannot intercept call because there are %d call legs", count);
        return false;
    }
    int other = 0;
    for (int l : call_legs)
        if (l != target_leg) other = l;
    str other_port = legs.get(other, "id");
    legs.set(intercepting_leg, "tap", mode, db_table::to_file, db_table::notify);
    if (mode == c_barge) {
        post_set_dialog_state(intercepting_leg, own_port, str(tone), false, false, false, str(), 200, str(c_ok), str(),
                              false);
        post_set_playfile(target_port, str(tone), true, false, str());
        post_set_playfile(other_port, str(tone), true, false, str());
        post_change_rtp_dest(own_port, target_port);
        post_change_rtp_dest(own_port, other_port);
        post_change_rtp_dest(target_port, own_port);
        post_change_rtp_dest(other_port, own_port);
        return true;
    }
    post_set_dialog_state(intercepting_leg, own_port, str(), false, false, false, str(), 200, str(c_ok), str(), false);
    if (mode == c_teach) {
        post_change_rtp_dest(own_port, target_port);
        post_change_rtp_dest(target_port, own_port);
        post_change_rtp_dest(other_port, own_port);
        return true;
    }
    // Nobody is listened to unawares: both parties hear that somebody has
    // joined.
    post_set_playfile(target_port, str(tone), true, false, str());
    post_set_playfile(other_port, str(tone), true, false, str());
    post_set_listener(target_port, own_port, str());
    legs.set(intercepting_leg, "listener", number(target_leg), db_table::to_file, db_table::notify);
    return true;
}
