// The prompt list of every state of the mailbox dialogue.
#include <set>

#include "apps/common/spoken_values.h"
#include "apps/voicemail/mailbox.h"
#include "apps/voicemail/mailbox_cobj.h"
#include "apps/voicemail/voice_messages.h"
#include "callcontrol/call_events.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

const char* const beep = "$m/mb_beep.wav";

struct prompt_list {
    str text;
    prompt_list& operator<<(const str& item) {
        if (item.empty()) return *this;
        if (!text.empty()) text += " ";
        text += item;
        return *this;
    }
    prompt_list& operator<<(const char* item) { return *this << str(item); }
};

str key(int n) { return press_key_prompt(n); }

bool exists(mailbox_cobj& view, const char* prompt) {
    return prompt_available(str(prompt), get_call_language(view.cobj));
}

str escape_of(mailbox_cobj& view) { return get_mailbox_escape(view.domain(), view.user); }

void escape_offer(mailbox_cobj& view, prompt_list& list) {
    if (escape_of(view).empty()) return;
    list << "$a/mb_connect_operator.wav" << key(0) << "space20";
}

void greeting(mailbox_cobj& view, prompt_list& list) {
    bool recording = view.state != "anorec";
    str personal = get_extension_setting(view.user, "personal");
    str name_file = mailbox_name_file(view.user);
    str name = user_name(view.user);
    if (!personal.empty()) {
        list << personal;
        if (!domains.cell_is(view.domain(), "record_annoucement", "false")) {
            if (recording) list << "$a/mb_leave_msg_after_tone.wav";
            escape_offer(view, list);
        }
    } else {
        bool has_file = name_file.file_exists();
        if (get_extension_setting(view.user, "name_use") == "false" || (!has_file && !can_say_digits(name)))
            list << "$a/mb_you_have_reached.wav";
        else
            list << "$a/mb_this_is_the_mailbox_of.wav" << (has_file ? name_file : say_digits(name));
        if (recording) list << "$a/mb_leave_msg_after_tone.wav";
        escape_offer(view, list);
    }
    if (recording) list << beep;
}

str count_word(mailbox_cobj& view, int n) {
    return n == 1 ? str("$a/bi_1f.wav") : say_number(n, get_call_language(view.cobj));
}

void counts(mailbox_cobj& view, prompt_list& list) {
    int fresh = mailbox_new_count(view), saved = mailbox_saved_count(view);
    list << "$a/mb_you_have.wav";
    if (fresh > 0) list << count_word(view, fresh) << "$a/mb_new.wav";
    if (fresh > 0 && saved > 0) list << "$a/mb_and.wav";
    if (saved > 0) list << count_word(view, saved) << "$a/mb_saved.wav";
    if (fresh + saved == 0)
        list << say_number(0, get_call_language(view.cobj)) << "$a/mb_messages.wav"
             << "space20";
    else
        list << (fresh + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
}

void envelope(mailbox_cobj& view, int row, prompt_list& list) {
    list << "$a/bi_received.wav";
    ms_timestamp start(messages.get(row, "start"));
    ms_timestamp now;
    list << say_date(static_cast<int64_t>(start.value), static_cast<int64_t>(now.value),
                     ctrl_read_registry(setting::language_audio), user_timezone(view.user));
    str sender = mailbox_sender(row);
    if (can_say_digits(sender)) list << "$a/bi_from.wav" << say_phone_number(sender);
}

void message(mailbox_cobj& view, prompt_list& list) {
    int row = view.current_row();
    if (!row) return;
    int place = view.message_list.word(0, str(" ")).field(1, ':').to_int();
    bool with_envelope = domains.cell_is(view.domain(), "play_envelope", "true");
    if (view.state == "read_env") {
        envelope(view, row, list);
    } else {
        if (place > 0) list << "$a/mb_number.wav" << say_number(place, get_call_language(view.cobj));
        if (with_envelope) envelope(view, row, list);
    }
    str urgent = messages.get(row, "urgent");
    if (urgent == "urgent") list << "$a/mb_marked_urgent.wav";
    if (urgent == "private") list << "$a/mb_marked_private.wav";
    list << messages.get(row, "filename");
}

void after_message(mailbox_cobj& view, prompt_list& list) {
    list << "$a/mb_end_of_message.wav"
         << "$a/mb_to_repeat.wav" << key(4) << "space5"
         << "$a/mb_to_delete.wav" << key(7) << "space5";
    int row = view.current_row();
    if (row && messages.has_row(row) && can_say_digits(mailbox_sender(row)))
        list << "$a/mb_to_callback.wav" << key(8) << "space5";
    if (domains.cell_is(view.domain(), "play_envelope", "true")) list << "$a/mb_to_envelope.wav" << key(5) << "space5";
    list << "$a/mb_to_help.wav" << key(0) << "space20";
}

void greeting_choice(mailbox_cobj& view, prompt_list& list) {
    std::set<str> greetings;
    str setting = get_extension_setting(view.user, "personal_greetings");
    for (int i = 0; !setting.word(i, str(" ")).empty(); i++) greetings.insert(setting.word(i, str(" ")));
    str kept;
    bool dropped = false;
    for (const str& g : greetings) {
        int n = g.to_int();
        str file = personal_greeting_file(view.user, g);
        bool number = g.is_integer() && n >= 1 && n <= 5;
        if (number && file.file_exists()) {
            list << "$a/aa_for.wav" << file << key(n) << "space10";
            kept += (kept.empty() ? str() : str(" ")) + g;
        } else {
            // Only a number names a file of the owner's; other text could
            // reach elsewhere in the path.
            if (g.is_integer()) remove_file(file, 1);
            dropped = true;
        }
    }
    if (dropped) set_extension_value(view.user, str("personal_greetings"), kept);
    bool use_name = get_extension_setting(view.user, "name_use").equals_nocase("true");
    str name = user_name(view.user);
    if (use_name || can_say_digits(name)) {
        list << "$a/aa_for.wav"
             << "$a/mb_this_is_the_mailbox_of.wav" << (use_name ? mailbox_name_file(view.user) : say_digits(name))
             << key(0) << "space10";
    }
    list << "$a/aa_for.wav"
         << "$a/mb_you_have_reached.wav" << key(9) << "space50";
}

void after_recording(mailbox_cobj& view, prompt_list& list) {
    list << "$a/mb_after_recording.wav";
    if (!escape_of(view).empty()) list << "$a/mb_connect_operator.wav" << key(0);
    list << "space10"
         << "$a/mb_to_send.wav";
    str name = user_name(view.user);
    if (get_extension_setting(view.user, "name_use").equals_nocase("true"))
        list << mailbox_name_file(view.user);
    else if (can_say_digits(name))
        list << say_digits(name);
    list << key(9) << "space20";
}

void forward_menu(mailbox_cobj& view, prompt_list& list) {
    list << "$a/mb_move.wav" << key(1) << "$a/mb_copy.wav" << key(2);
    if (!(messages.has_row(view.last_message) && messages.get(view.last_message, "type") == message_type::unsent))
        list << "$a/mb_to_comment.wav" << key(3);
    if (exists(view, "$a/mb_to_mark_urgent.wav")) list << "$a/mb_to_mark_urgent.wav" << key(4);
    if (exists(view, "$a/mb_to_mark_private.wav")) list << "$a/mb_to_mark_private.wav" << key(5);
    list << "space20";
}

struct simple_list {
    const char* state;
    const char* prompts;
};

const simple_list simple_lists[] = {
    {"announcement2", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
    {"announcement3", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
    {"full", "$a/mb_full.wav"},
    {"record", ""},
    {"thanks", "$a/mb_thank_you_for_message.wav"},
    {"thanks2", "$a/mb_message_deleted.wav"},
    {"message_deleted", "$a/mb_message_deleted.wav"},
    {"ask_pin", "$a/ex_enter_access_code.wav"},
    {"wait_pin", ""},
    {"wrong_pin", "$a/mb_wrong_pin.wav space20"},
    {"name_greet", "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20"},
    {"name_prerec", "$a/mb_record_name_start.wav $m/mb_beep.wav"},
    {"name_rec", ""},
    {"name_postrec", "$a/mb_record_name_verify.wav space20"},
    {"greet_prerec", "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
    {"greet_rec", ""},
    {"greet_postrec", "$a/mb_record_name_verify.wav space20"},
    {"pin_greet", "$a/mb_pin_greet.wav space20"},
    {"pin_enter", ""},
    {"move_mailbox", "$a/mb_move_mailbox.wav space20"},
    {"move_rec1", "$a/code_record_start.wav $m/mb_beep.wav"},
    {"move_rec2", ""},
    {"starcode", "space20"},
    {"mm1", "$a/code_speeda.wav space20"},
    {"mm2", "$a/aa_not_existing.wav space20"},
    {"cc2", "$a/aa_not_existing.wav space20"},
    {"mm3", "space10"},
    {"cc1", "$a/mb_sendmessagerecipalm.wav space20"},
    {"rec1", "$a/mb_recordmessage.wav $m/mb_beep.wav"},
    {"rec2", ""},
    {"fax", "$m/bi_ced.wav"},
};

}  // namespace

str mailbox_sender(int row) {
    str from = messages.get(row, "from");
    str user = name_addr(from).get_uri().get_user();
    return can_say_digits(user) ? user : str();
}

str mailbox_prompts(mailbox_cobj& view) {
    prompt_list list;
    const str& s = view.state;
    if (s == "announcement" || s == "anorec") {
        greeting(view, list);
    } else if (s == "menu") {
        list << "$a/mb_main_menu.wav"
             << "$a/mb_main_menu1.wav"
             << "$a/mb_main_menu2.wav"
             << "$a/mb_main_menu3.wav"
             << "$a/mb_main_menu4.wav";
        if (exists(view, "$a/mb_enter_choice2.wav")) list << "$a/mb_enter_choice2.wav" << key(5);
        list << "$a/mb_main_menu9.wav"
             << "space50";
    } else if (s == "read_messages") {
        counts(view, list);
    } else if (s == "read_short" || s == "read_env") {
        message(view, list);
    } else if (s == "next_message") {
        after_message(view, list);
    } else if (s == "name_play") {
        list << mailbox_name_file(view.user);
    } else if (s == "greet_play") {
        list << personal_greeting_file(view.user, str("1"));
    } else if (s == "greet_list") {
        greeting_choice(view, list);
    } else if (s == "pin_verify") {
        list << "$a/mb_pin_verify1.wav" << say_digits(view.digits.field(0, ':')) << "$a/mb_pin_verify2.wav"
             << "space20";
    } else if (s == "after_recording") {
        after_recording(view, list);
    } else if (s == "move_mb2") {
        forward_menu(view, list);
    } else if (s == "move_confirm") {
        list << "$a/mb_to_send.wav" << say_digits(view.digits) << key(1) << "space10"
             << "$a/mb_to_comment.wav"
             << "space10"
             << "$a/mb_to_copy.wav"
             << "space20";
    } else if (s == "call_back") {
        list << "$a/mb_callback_number.wav" << say_digits(view.digits) << "$a/mb_confirm.wav" << key(1)
             << "$a/mb_cancel.wav"
             << "$a/bi_press_star.wav"
             << "space20";
    } else {
        bool known = false;
        for (const simple_list& entry : simple_lists) {
            if (s == entry.state) {
                list << entry.prompts;
                known = true;
                break;
            }
        }
        if (!known) log_line(log_app, level_always, "Mailbox: Illegal state %s", &s);
    }
    return list.text;
}
