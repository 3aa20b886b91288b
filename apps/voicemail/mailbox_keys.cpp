// The keypad of the mailbox dialogue: every key of a mailbox call, by the
// state it arrives in.

#include <map>
#include <set>

#include "apps/common/leg_source.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "apps/voicemail/mailbox.h"
#include "apps/voicemail/mailbox_cobj.h"
#include "apps/voicemail/voice_messages.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/pin_rule.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "routing/trunk_calls.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

bool is_digit(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

void go(mailbox_cobj& view, const char* state) { set_mailbox_state(view, str(state)); }

void home(mailbox_cobj& view) { set_mailbox_state(view, mailbox_home_state(view)); }

void play(mailbox_cobj& view, const str& prompts) {
    view.prompts = prompts;
    play_mailbox_prompts(view);
}

str key_prompt(int n) { return press_key_prompt(n); }

int look_up(mailbox_cobj& view, const str& digits) {
    return digits.empty() ? 0 : find_user(view.domain(), digits, false, false);
}

str name_prompt(int account) {
    if (get_extension_setting(account, "name_use").equals_nocase("true"))
        return str("$a/bi_to.wav ") + mailbox_name_file(account);
    str name = user_name(account);
    if (can_say_digits(name)) return str("$a/bi_to.wav $a/aa_extension.wav ") + say_digits(name);
    return str();
}

// Hands the call to the destination, dialled by the account (0: none).
void hand_over(mailbox_cobj& view, const str& destination, int by) {
    post_fax_detection(view.leg_id, false);
    set_call_segment(view.cobj, str());
    str uri = make_sip_uri(destination, view.domain());
    int call_object = view.cobj;
    view.cobj = 0;
    route_dialled_call(by, call_object, sip_uri(uri), destination);
}

bool unsent(int row) { return messages.has_row(row) && messages.get(row, "type") == message_type::unsent; }

// The current row, taken off the front of the list.
int take_current(mailbox_cobj& view) {
    int row = view.current_row();
    view.message_list = view.message_list.words_from(1, str(" ")).trim(' ');
    return row;
}

void set_urgent(int row, const char* mark) {
    if (messages.has_row(row)) messages.set(row, "urgent", str(mark), db_table::to_file, db_table::notify);
}

bool forward_prompt(mailbox_cobj& view) {
    return prompt_available(str("$a/mb_to_move2.wav"), get_call_language(view.cobj));
}

void after_comment(mailbox_cobj& view) { go(view, forward_prompt(view) ? "move_mb2" : "move_confirm"); }

void menu_or_message(mailbox_cobj& view) {
    if (unsent(view.last_message))
        go(view, "menu");
    else
        next_mailbox_message(view, false);
}

// A message moved to another extension: the recipient owns it as a new
// voice message and hears of it.
void move_to(mailbox_cobj& view, int row, int account) {
    messages.set(row, "type", str(message_type::vmail), db_table::in_memory, db_table::silently);
    messages.set(row, "user", number(account), db_table::in_memory, db_table::silently);
    messages.set(row, "new", str("true"), db_table::to_file, db_table::notify);
    deliver_new_message(view, row);
    update_mwi(view.user);
}

// ---- PIN ----

int fail_limit(int domain) {
    int limit = domains.get_int(domain, "mb_fail_count");
    return limit > 0 ? limit : 3;
}

struct lock_record {
    int failed_calls = 0;
    int64_t first = 0;
    int64_t until = 0;
};
// By mailbox account and caller (mailbox_caller).
std::map<std::pair<int, str>, lock_record> owner_locks;
const int failed_calls_to_lock = 3;
const int64_t lock_window_ms = 3600 * 1000;
const int64_t lock_ms = 15 * 60 * 1000;

int64_t now_ms() { return static_cast<int64_t>(ms_timestamp().value); }

void count_pin_failure(mailbox_cobj& view) { count_wrong_pin(view.leg, user_name(view.user), "mailbox"); }

void check_pin(mailbox_cobj& view) {
    str pin = get_extension_setting(view.user, "mb_pin");
    bool locked = mailbox_owner_locked(view.user, mailbox_caller(view));
    if (!locked && pin_matches(view.digits, pin)) {
        view.digits = str();
        view.wrong_pins = 0;
        clear_mailbox_lock(view.user, mailbox_caller(view));
        go(view, mailbox_new_count(view) > 0 ? "read_messages" : "menu");
        return;
    }
    view.digits = str();
    count_pin_failure(view);
    int limit = fail_limit(view.domain());
    view.wrong_pins++;
    if (view.wrong_pins < limit && !locked) {
        go(view, "wrong_pin");
        return;
    }
    view.wrong_pins = 0;
    str address = user_address(view.user);
    log_line(log_app, level_notice, "User %s failed %d times trying to access the mailbox. Hangup cobj %d", &address,
             limit, view.cobj);
    count_failed_mailbox_call(view.user, mailbox_caller(view));
    int call_object = view.cobj;
    view.cobj = 0;
    hangup_all_legs(call_object, 486, str(c_busy));
}

void pin_key(mailbox_cobj& view, const str& key) {
    if (view.digits.empty()) stop_mailbox_prompt(view);
    if (is_digit(key))
        view.digits += key;
    else if (key == "*")
        view.digits = str();
    str pin = get_extension_setting(view.user, "mb_pin");
    if (key == "#" || (!pin.empty() && view.digits.length() == pin.length())) check_pin(view);
}

// Leaving the PIN change without a PIN set leaves the mailbox too: there
// is no owner access until a PIN exists.
void leave_pin_change(mailbox_cobj& view) {
    if (!get_extension_setting(view.user, "mb_pin").empty()) {
        view.digits = str();
        go(view, "menu");
        return;
    }
    int call_object = view.cobj;
    view.cobj = 0;
    hangup_all_legs(call_object, 486, str(c_busy));
}

// ---- caller ----

bool caller_key(mailbox_cobj& view, const str& key) {
    const str& s = view.state;
    if (s == "announcement" || s == "anorec") {
        if (key == "0" && escape_mailbox_call(view)) return true;
        if (key == "*") {
            view.digits = str();
            go(view, "ask_pin");
        } else if (key == "#" && s == "announcement") {
            post_set_dialog_state(view.leg, view.leg_id, str("$m/mb_beep.wav"), false, true, false, str(), 200,
                                  str(c_ok), str(), false);
        } else if (get_extension_setting(view.user, "mb_pin").length() >= 2) {
            stop_mailbox_prompt(view);
            view.digits = is_digit(key) ? key : str();
            go(view, "wait_pin");
        }
        return true;
    }
    if (s == "full") {
        if (key == "*") {
            view.digits = str();
            go(view, "ask_pin");
        } else if (is_digit(key)) {
            stop_mailbox_prompt(view);
            view.digits = key;
            go(view, "ask_pin");
        }
        return true;
    }
    if (s == "record") {
        if (key == "*" || key == "#") {
            post_set_dialog_timeout(view.leg_id, str("30000"), str("inactive"), str());
            go(view, "after_recording");
        } else if (key == "S") {
            int call_object = view.cobj;
            view.on_hangup();
            view.cobj = 0;
            hangup_all_legs(call_object, 486, str(c_busy));
        }
        return true;
    }
    if (s == "after_recording") {
        if (key == "0") {
            if (get_mailbox_escape(view.domain(), view.user).empty()) return true;
            // The message is kept and delivered before the caller leaves.
            deliver_new_message(view, view.last_message);
            hand_over(view, get_mailbox_escape(view.domain(), view.user), 0);
        } else if (key == "1") {
            delete_message(view.last_message);
            go(view, "thanks2");
        } else if (key == "2") {
            delete_message(view.last_message);
            go(view, "announcement3");
        } else if (key == "3") {
            set_urgent(view.last_message, "urgent");
            play(view, str("$a/mb_message_urgent.wav space10"));
        } else if (key == "4") {
            set_urgent(view.last_message, "private");
            play(view, str("$a/mb_message_private.wav space10"));
        } else if (key == "9") {
            deliver_new_message(view, view.last_message);
            go(view, "thanks");
        }
        return true;
    }
    return false;
}

// ---- owner ----

void message_key(mailbox_cobj& view, const str& key) {
    bool reading = view.state != "next_message";
    if (key == "0") {
        str move = forward_prompt(view) ? str("$a/mb_to_move2.wav") : str("$a/mb_to_move.wav");
        const char* const help[] = {"$a/mb_reverse.wav",   "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
                                    "$a/mb_to_repeat.wav", "$a/mb_to_envelope.wav",   nullptr,
                                    "$a/mb_to_delete.wav", "$a/mb_to_callback.wav",   "$a/mb_to_save.wav"};
        str list;
        for (int n = 1; n <= 9; n++) {
            list += help[n - 1] ? str(help[n - 1]) : move;
            list += str(" ") + key_prompt(n) + str(" ");
        }
        view.prompts = list + str("space20");
        // The help is one list, also in the read states.
        post_set_dialog_state(view.leg, view.leg_id, view.prompts, false, true, false, str(), 200, str(c_ok), str(),
                              false);
        view.prompts = str();
    } else if (key == "4") {
        go(view, "read_short");
    } else if (key == "5") {
        go(view, "read_env");
    } else if (key == "6") {
        view.digits = str();
        go(view, forward_prompt(view) ? "move_mb2" : "move_mailbox");
    } else if (key == "7") {
        int row = take_current(view);
        if (row && messages.has_row(row)) {
            str call_id = messages.get(row, "callid");
            if (!call_id.empty()) {
                delete_messages_of_call(call_id);
            } else {
                int owner = messages.get_int(row, "user");
                delete_message(row);
                update_mwi(owner);
            }
        }
        go(view, "message_deleted");
    } else if (key == "8") {
        int row = view.current_row();
        str sender = row && messages.has_row(row) ? mailbox_sender(row) : str();
        if (sender.empty()) return;
        messages.set(row, "new", str("false"), db_table::to_file, db_table::notify);
        update_mwi(view.user);
        view.digits = sender;
        go(view, "call_back");
    } else if (key == "9") {
        int row = view.current_row();
        if (row && messages.has_row(row)) {
            str call_id = messages.get(row, "callid");
            if (!call_id.empty()) {
                save_messages_of_call(call_id);
            } else {
                messages.set(row, "new", str("false"), db_table::to_file, db_table::notify);
                update_mwi(view.user);
            }
        }
        next_mailbox_message(view, true);
    } else if (key == "#") {
        next_mailbox_message(view, true);
    } else if (key == "*") {
        go(view, "menu");
    } else if (reading && (key == "1" || key == "2" || key == "3")) {
        int v = view.speed.to_int();
        if (!view.speed.empty() && view.speed.at(0) == '-') v = -str(view.speed.substr(1)).to_int();
        if (key == "1")
            v = v >= 0 ? -1 : v - 1;
        else if (key == "2")
            v = view.speed.empty() || view.speed == "1" ? 0 : 1;
        else
            v = v > 1 ? v + 1 : 2;
        post_set_playback_speed(view.leg_id, v);
        view.speed = str_format("%d", v);
    }
}

void set_greeting_choice(mailbox_cobj& view, const str& personal, const char* name_use) {
    set_extension_value(view.user, str("personal"), personal);
    if (name_use) set_extension_value(view.user, str("name_use"), str(name_use));
    go(view, "menu");
}

void remove_greeting_one(mailbox_cobj& view) {
    remove_file(personal_greeting_file(view.user, str("1")), 1);
    str list = get_extension_setting(view.user, "personal_greetings");
    str kept;
    for (int i = 0; !list.word(i, str(" ")).empty(); i++) {
        str g = list.word(i, str(" "));
        if (g != "1") kept += (kept.empty() ? str() : str(" ")) + g;
    }
    set_extension_value(view.user, str("personal_greetings"), kept);
}

void recording_keys(mailbox_cobj& view, const str& key) {
    const str& s = view.state;
    bool name = s == "name_postrec" || s == "name_play";
    bool play_state = s == "name_play" || s == "greet_play";
    if ((key == "*" || key == "#") && play_state) {
        go(view, name ? "name_postrec" : "greet_postrec");
        return;
    }
    if (key == "*") {
        home(view);
    } else if (key == "1") {
        go(view, name ? "name_play" : "greet_play");
    } else if (key == "2") {
        if (name)
            set_extension_value(view.user, str("name_use"), str("true"));
        else
            set_extension_value(view.user, str("personal"), personal_greeting_file(view.user, str("1")));
        home(view);
    } else if (key == "3") {
        go(view, name ? "name_prerec" : "greet_prerec");
    } else if (key == "4") {
        if (name)
            set_extension_value(view.user, str("name_use"), str("false"));
        else
            remove_greeting_one(view);
        home(view);
    }
}

void move_mailbox_key(mailbox_cobj& view, const str& key) {
    stop_mailbox_prompt(view);
    if (is_digit(key)) {
        view.digits += key;
        return;
    }
    if (key == "#") {
        if (look_up(view, view.digits)) {
            go(view, "move_confirm");
        } else {
            view.digits = str();
            play(view, str("$a/mb_move_noexist.wav"));
        }
    } else if (key == "*") {
        if (!view.digits.empty()) {
            view.digits = str();
            go(view, "move_mailbox");
        } else {
            go(view, "next_message");
        }
    }
}

bool owner_key(mailbox_cobj& view, const str& key) {
    const str& s = view.state;
    if (s == "ask_pin" || s == "wait_pin") {
        pin_key(view, key);
    } else if (s == "wrong_pin") {
        view.digits = is_digit(key) ? key : str();
        go(view, "wait_pin");
    } else if (s == "read_messages") {
        if (key == "*") go(view, "menu");
        if (key == "#") next_mailbox_message(view, false);
    } else if (s == "menu") {
        static const std::map<str, const char*> menu = {{str("1"), "read_messages"}, {str("2"), "pin_greet"},
                                                        {str("3"), "name_prerec"},   {str("4"), "greet_prerec"},
                                                        {str("5"), "rec1"},          {str("9"), "greet_list"}};
        auto it = menu.find(key);
        if (it != menu.end()) {
            go(view, it->second);
        } else if (key == "*") {
            view.digits = str("*");
            go(view, "starcode");
        }
    } else if (s == "starcode") {
        if (is_digit(key)) view.digits += key;
        if (key == "#" && !view.digits.empty()) hand_over(view, view.digits, view.user);
        if (key == "*") go(view, "menu");
    } else if (s == "greet_list") {
        if (key == "0") {
            set_greeting_choice(view, str(), "true");
        } else if (key == "9") {
            set_greeting_choice(view, str(), "false");
        } else if (key == "*") {
            go(view, "menu");
        } else if (is_digit(key) && has_word(get_extension_setting(view.user, "personal_greetings"), key)) {
            set_greeting_choice(view, personal_greeting_file(view.user, key), nullptr);
        }
    } else if (s == "next_message" || s == "read_short" || s == "read_env") {
        message_key(view, key);
    } else if (s == "call_back") {
        if (key == "1") hand_over(view, view.digits, view.user);
        if (key == "*") go(view, "next_message");
    } else if (s == "name_greet") {
        if (key == "1") go(view, "name_prerec");
        if (key == "2") {
            set_extension_value(view.user, str("name_use"), str("false"));
            home(view);
        }
    } else if (s == "name_rec") {
        if (key == "*" || key == "#") go(view, "name_postrec");
    } else if (s == "greet_rec") {
        if (key == "*" || key == "#") go(view, "greet_postrec");
    } else if (s == "name_postrec" || s == "name_play" || s == "greet_postrec" || s == "greet_play") {
        recording_keys(view, key);
    } else if (s == "pin_greet") {
        if (is_digit(key)) {
            view.digits = key;
            go(view, "pin_enter");
        } else if (key == "*") {
            leave_pin_change(view);
        }
    } else if (s == "pin_enter") {
        if (is_digit(key)) {
            view.digits += key;
            if (view.digits.length() >= new_pin_length(view.user)) {
                if (new_pin_fault(view.user, view.digits) != pin_fault::none) {
                    view.digits = str();
                    go(view, "pin_greet");
                    play(view, str("$a/mb_wrong_pin.wav space10 $a/mb_pin_greet.wav space20"));
                } else {
                    view.digits += ":";
                    go(view, "pin_verify");
                }
            }
        } else if (key == "*") {
            view.digits = str();
            go(view, "pin_greet");
        }
    } else if (s == "pin_verify") {
        // The new PIN typed a second time confirms it.
        if (is_digit(key)) {
            if (view.digits.field(1, ':').empty()) stop_mailbox_prompt(view);
            view.digits += key;
            str first = view.digits.field(0, ':'), second = view.digits.field(1, ':');
            if (second.length() < first.length()) return true;
            view.digits = str();
            if (first == second) {
                set_extension_value(view.user, str("mb_pin"), first);
                go(view, "menu");
            } else {
                go(view, "pin_greet");
                play(view, str("$a/mb_wrong_pin.wav space10 $a/mb_pin_greet.wav space20"));
            }
        } else if (key == "*") {
            view.digits = str();
            leave_pin_change(view);
        }
    } else if (s == "move_mb2") {
        if (key == "1") {
            view.digits = str();
            go(view, "mm1");
        } else if (key == "2") {
            view.digits = str();
            go(view, "cc1");
        } else if (key == "3") {
            go(view, "move_rec1");
        } else if (key == "4") {
            set_urgent(view.last_message, "urgent");
            play(view, str("$a/mb_message_urgent.wav space20"));
        } else if (key == "5") {
            set_urgent(view.last_message, "private");
            play(view, str("$a/mb_message_private.wav space20"));
        } else if (key == "*") {
            go(view, unsent(view.last_message) ? "menu" : "next_message");
        }
    } else if (s == "mm1") {
        stop_mailbox_prompt(view);
        if (is_digit(key)) {
            view.digits += key;
        } else if (key == "#") {
            int account = look_up(view, view.digits);
            if (!account || !is_extension(account)) {
                go(view, "mm2");
                return true;
            }
            int row = take_current(view);
            if (row && messages.has_row(row)) {
                move_to(view, row, account);
                play(view, str("$a/mb_moving.wav ") + name_prompt(account));
            }
            view.digits = str();
        } else {
            go(view, "move_mb2");
        }
    } else if (s == "mm2" || s == "mm3" || s == "cc2") {
        if (key == "*" || key == "#") menu_or_message(view);
    } else if (s == "cc1") {
        stop_mailbox_prompt(view);
        if (is_digit(key)) {
            view.digits += key;
        } else if (key == "*") {
            view.digits = str();
            go(view, "cc1");
        } else if (key == "#" && view.digits.empty()) {
            if (messages.has_row(view.last_message) &&
                (unsent(view.last_message) || messages.cell_is(view.last_message, "type", "vmail")))
                go(view, "menu");
            else
                next_mailbox_message(view, false);
        } else if (key == "#") {
            int account = look_up(view, view.digits);
            int row = view.current_row();
            if (account && row && copy_message_to_account(account, view.user, row, view.digits))
                play(view, str("$a/mb_copied.wav ") + (is_extension(account) ? name_prompt(account) : str()));
            else
                play(view, str("$a/aa_not_existing.wav"));
            view.digits = str();
        } else {
            go(view, "move_mb2");
        }
    } else if (s == "move_mailbox") {
        move_mailbox_key(view, key);
    } else if (s == "move_confirm") {
        int account = look_up(view, view.digits);
        if (key == "1" && account) {
            int row = take_current(view);
            if (!row || !messages.has_row(row)) return true;
            if (is_extension(account)) {
                move_to(view, row, account);
                play(view, str("$a/mb_moving.wav"));
            } else {
                play(view, str("$a/mb_move_noexist.wav"));
            }
        } else if (key == "2") {
            go(view, "move_rec1");
        } else if (key == "3" && account) {
            int row = view.current_row();
            if (!row) return true;
            if (copy_message_to_account(account, view.user, row, view.digits)) {
                view.digits = str();
                go(view, "move_mailbox");
            } else {
                play(view, str("$a/mb_move_noexist.wav"));
            }
        } else if (key == "*") {
            view.digits = str();
            go(view, "next_message");
        }
    } else if (s == "move_rec1") {
        if (key == "#") go(view, "move_rec2");
        if (key == "*") after_comment(view);
    } else if (s == "move_rec2") {
        if (key == "*") {
            int row = view.current_row();
            if (row && messages.has_row(row)) messages.set(row, "comment", str(), db_table::to_file, db_table::notify);
        }
        if (key == "*" || key == "#") after_comment(view);
    } else if (s == "rec2") {
        if (key == "*" || key == "#") {
            view.message_list = str_format("%d:%d", view.last_message, 1);
            go(view, "move_mb2");
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

void mailbox_on_dtmf(mailbox_cobj& view, const str& key) {
    if (key.length() != 1) {
        log_line(log_app, level_always, "Received unknown DTMF %s", &key);
        return;
    }
    arm_mailbox_timeout(view, 0);
    if (key == "F" || key == "f") {
        log_line(log_app, level_trace, str("Ignoring the DTMF F or f"));
        return;
    }
    if (caller_key(view, key)) return;
    owner_key(view, key);
}

str mailbox_caller(const mailbox_cobj& view) {
    int extension = legs.get_int(view.leg, "ext");
    if (legs.get_int(view.leg, "trunk") == 0 && extension != 0) return str("extension ") + str(extension, 0);
    str number = name_addr(cobjs.get(view.cobj, "from")).get_uri().get_user();
    return str("number ") + to_global_number(view.domain(), number);
}

bool mailbox_owner_locked(int account, const str& caller) {
    auto it = owner_locks.find({account, caller});
    if (it == owner_locks.end()) return false;
    if (it->second.until && now_ms() >= it->second.until) {
        owner_locks.erase(it);
        return false;
    }
    return it->second.until != 0;
}

void count_failed_mailbox_call(int account, const str& caller) {
    lock_record& r = owner_locks[{account, caller}];
    int64_t now = now_ms();
    if (!r.first || now - r.first > lock_window_ms) {
        r.first = now;
        r.failed_calls = 0;
    }
    if (++r.failed_calls >= failed_calls_to_lock) {
        r.until = now + lock_ms;
        str address = user_address(account);
        str from = caller.left(10) == "extension " ? user_address(caller.substr(10).to_int()) : caller;
        log_line(log_app, level_notice,
                 "Mailbox: owner access to %s refused to %s for %d minutes after %d failed calls", &address, &from,
                 static_cast<int>(lock_ms / 60000), r.failed_calls);
    }
}

void clear_mailbox_lock(int account, const str& caller) { owner_locks.erase({account, caller}); }
