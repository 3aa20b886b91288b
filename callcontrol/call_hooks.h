// What call control hands to the layers above it while it creates, changes
// and ends calls and legs: the call records and prepaid credit, agent
// groups and paging, voicemail, the web consoles and the party texts of
// the web pages, and the day graphs of the server. The
// server's start-up fills the table once, before any thread runs; an entry
// left empty does nothing, and one that answers gives its empty answer (no
// text, false). Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "callcontrol/call_events.h"
#include "core/hooks.h"
#include "core/str.h"

class db_table;

struct call_hook_table {
    // Call records: the records of a leg about to be removed (its row and
    // its call object's still exist), and the expiry of a record table by
    // the age its keep setting allows (the recording column may be empty).
    void (*write_cdr)(int call_object, int leg) = nullptr;
    void (*expire_cdr_rows)(int keep_setting, uint64_t now_ms, db_table& table, const str& time_column,
                            const str& recording_column) = nullptr;

    // Prepaid credit and the advice of charge, amounts as decimal texts.
    void (*charge_credit)(int account, const str& amount) = nullptr;
    bool (*credit_covers)(int account, const str& amount) = nullptr;
    str (*add_decimal_amounts)(const str& a, const str& b) = nullptr;
    str (*aoc_d_body)(const str& total, const str& currency) = nullptr;

    // Agent groups: the end of a call's timing re-runs the agent selection
    // of its queue unless it is connected. Paging: the next recorded page of
    // a paging account, when none of its pages runs.
    void (*acd_timing_ended)(int call_object) = nullptr;
    // Whether the user is logged into the agent group: only its agents
    // take a queued call by the connect code.
    bool (*is_acd_agent)(int user, int group) = nullptr;
    void (*start_next_recorded_page)(int account) = nullptr;

    // Voicemail: a recording of a call becomes a message of the account.
    bool (*allocate_message)(int account, const str& type, const str& file, const str& from, const str& to,
                             const str& call_id) = nullptr;

    // Web consoles: the notification element of a leg; a given state
    // replaces the leg's own. (What CTI and the consoles learn of a leg's
    // state goes to leg_listeners, callcontrol/leg_changes.h.)
    str (*make_leg_content)(int extension, int call_object, int leg, bool inbound, const str& state) = nullptr;
    // The consoles of the domain that watch the account get the content
    // (kind "orbit": a parked call was picked up from the orbit).
    void (*post_state_change)(int account, int domain, const str& content, const str& kind) = nullptr;
    // The text under which a party (a SIP URI or name-addr) is dialled from
    // the domain.
    str (*uri_to_dial_string)(const str& party, int domain) = nullptr;

    // The calls day graphs: one sample under the key ("" for the system, a
    // trunk's row number for a trunk).
    void (*record_calls_sample)(const str& key, uint64_t ms, int first, int second) = nullptr;

    // Trunk calls: a CO line of the trunk for an incoming call (the line's
    // row; 0 when the trunk has no CO lines; -1 when it has some and none
    // is free), and whether a line's seizure has run out and was released.
    int (*seize_co_line)(int trunk, const str& uri, const str& to) = nullptr;
    bool (*expire_co_line)(int line) = nullptr;
    // Dial plans: whether the service flag account is on, as every
    // application and page sees it.
    bool (*service_flag_on)(int account) = nullptr;

    // Voicemail: the diversion of a call on behalf of an account; the
    // extension a number beginning with the domain's mailbox prefix names.
    void (*set_call_diversion)(int call_object, int account, const str& reason) = nullptr;
    int (*mailbox_prefix_target)(int domain, const str& number) = nullptr;

    // Parking and pickup: the leg of a ringing call of the named account, or
    // of the caller's pickup groups, to join; the parked call the caller may
    // retrieve with the rest of the code.
    int (*directed_pickup)(int caller, int leg, const str& name, bool log_unsupported) = nullptr;
    int (*group_pickup)(int caller, int leg) = nullptr;
    int (*find_parked_call)(int caller, int leg, const str& rest) = nullptr;

    // The star-code dialogue of a call (its flags as the interpreter reads
    // them).
    void (*starcode_execute)(int call_object, const str& number, int flags) = nullptr;

    // The attendant's intercom call to an extension and its ringing of an
    // account's cell phones.
    void (*intercom_call)(int call_object, const str& target) = nullptr;
    void (*call_cell_phones)(int call_object, const str& target) = nullptr;

    // The code the caller of the leg hears while its call rings: 180 or 183.
    int (*ringing_response_code)(int leg) = nullptr;
    // Parks the call the extension's leg is in on the orbit; false when it
    // could not.
    bool (*park_user_call)(int extension, int leg, const str& orbit) = nullptr;
    // A new `messages` row of the account for the call (its `filename`
    // names the file to write); 0 when none was made.
    int (*create_message)(int call_object, int account, const str& type) = nullptr;
};

extern call_hook_table call_hooks;

// The answer of a filled entry, else the empty answer of its type.
template <typename R, typename... Params, typename... Args>
R ask_hook(R (*entry)(Params...), Args&&... args) {
    if (entry) return entry(static_cast<Args&&>(args)...);
    return R();
}
