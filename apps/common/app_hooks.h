// What one call application asks of another, so that the applications sit
// side by side instead of on top of each other, and the little they ask of
// the layers above them (the consoles' state posts): each entry is filled
// by the server's wiring with the part that provides it, and stays empty
// (the request does nothing) where none does. Control side, under
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// How the owner's own mailbox takes a call he placed with a star code.
enum class mailbox_entry {
    leave_message,    // he leaves a message for himself
    record_greeting,  // he records his greeting
    open_message,     // one message (its `messages` row) is opened for him
    record_name,      // he records his name
    record_message,   // he records a message to send on
};

struct app_hook_table {
    // The external call's dialogue for a call object of the type "extcall":
    // it asks for the extension's PIN first, or at once for the number.
    void (*outbound_call)(int call_object, bool ask_pin) = nullptr;
    // The caller application's camp-on service call: it rings the first
    // number (the waiting party) and, when that party accepts, the account,
    // with the From and To name-addr texts given; false when it could not
    // be started.
    bool (*camp_on_call)(int account, const str& from, const str& to, const str& first_number, int seconds) = nullptr;
    // The caller application's timed service calls: the wake-up call of
    // the account, its callback to the number, and the invitation of the
    // number to a scheduled conference (its `schedules` row).
    void (*wakeup_call)(int account) = nullptr;
    void (*callback_call)(int account, const str& number, const str& text) = nullptr;
    void (*conference_join_call)(int account, const str& number, const str& schedule) = nullptr;
    // The conference application: an answered invitee of the schedule
    // (called at the number for the account) joins the account's
    // conference.
    void (*conference_join_invited)(int call_object, int account, const str& number, const str& schedule) = nullptr;
    // The call (its other legs hung up, answered, its account a room and
    // its type "conference") joins the account's own conference.
    void (*conference_join_by_star_code)(int call_object, int account) = nullptr;
    // Parks the call object's caller (its leg) in the orbit of the
    // extension, on behalf of the keying leg; false when it could not.
    bool (*park_call)(int extension, int call_object, int caller_leg, int keying_leg, int parker,
                      bool announce) = nullptr;
    // The star codes' park: parks the other party of the user's call (his
    // leg's, else his held call's) on the named orbit or his first free
    // one; the orbit's account, 0 when nothing was parked. The leg of the
    // extension's most recently held call, 0 when none.
    int (*park_user_call)(int user, int leg, const str& orbit) = nullptr;
    int (*find_held_leg)(int extension) = nullptr;
    // The intercept of a two-party call: the intercepting leg joins the
    // call of the target leg as "barge", "teach" or "listen"; false when
    // it could not.
    bool (*intercept_call)(int target_leg, int intercepting_leg, const str& mode) = nullptr;
    // Removes a `messages` row, and its file when no other row names it
    // (unless the row is "permanent").
    void (*delete_message)(int row) = nullptr;
    // The voicemail application: the call object's call (handed over by
    // its application) enters the owner's mailbox as `entry` says;
    // `message` is the row for open_message. The owner's message-waiting
    // body ("application/simple-message-summary"). The owner's last call
    // record mailed to him; false when there was none to mail.
    void (*mailbox_take_call)(int call_object, int owner, mailbox_entry entry, const str& message) = nullptr;
    str (*mwi_summary_body)(int account) = nullptr;
    bool (*mail_last_call_record)(int account) = nullptr;
    // The mailbox's notices to the account's phones: the message summary,
    // the extended summary and any event with its body (a subscription of
    // 0 means every one of the account's).
    void (*send_mwi)(int account, int subscription) = nullptr;
    void (*send_extended_mwi)(int account, int subscription) = nullptr;
    void (*send_event_to_subscribers)(int account, int subscription, const str& event, const str& content_type,
                                      const str& body) = nullptr;
    // The attendant: the callbacks waiting for the account, started now
    // that it is free.
    void (*check_auto_callbacks)(int account) = nullptr;
    // The destination a caller of the account's mailbox reaches with "0";
    // empty when there is none.
    str (*mailbox_escape)(int domain, int account) = nullptr;
    // The timed calls (wake-up calls, callbacks, conference invitations);
    // due in milliseconds since 1970. A removal with schedule row 0 takes
    // the account's earliest call of the kind, with a row every call of
    // that schedule.
    void (*add_timed_call)(int64_t due, int account, const str& kind, const str& first, const str& second) = nullptr;
    void (*remove_timed_calls)(int account, const str& kind, int schedule_row) = nullptr;
    // The web consoles of the domain that watch the account get the content
    // of the kind ("orbit" for a parked call).
    void (*post_state_change)(int account, int domain, const str& content, const str& kind) = nullptr;
    // The agent groups: the extension logs into (out of) every agent group
    // of its domain that lets it; true when at least one did.
    bool (*agent_login_all)(int extension) = nullptr;
    bool (*agent_logout_all)(int extension) = nullptr;
    // One group: true when the agent is logged in (out) afterwards, false
    // when the group's rules refused it.
    bool (*agent_login)(int extension, int group) = nullptr;
    bool (*agent_logout)(int extension, int group) = nullptr;
    // The agent's call (its call object) starts working through the
    // outbound call list of the agent group.
    void (*acd_outbound_list)(int call_object, int group, int agent) = nullptr;
};

extern app_hook_table app_hooks;
