// What the caller hears in each state of the attendant: the welcome and
// menu of auto-attendant accounts with their gaps, the announcements of
// the outcomes, the candidate list of dial by name and the cell-phone
// menu. Pure functions of the stored data, except that "wait" arms its
// timer. Control side, under ctrl_run_mutex.
#include "apps/attendant/attendant_cobj.h"
#include "apps/common/extension_tests.h"
#include "apps/common/spoken_values.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_joins.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "db/voicemail_files.h"
#include "settings/branding.h"

namespace {

str number(int n) { return str(n, 0); }

// Items joined with single spaces; empty items still take their place.
void add(str& list, const str& item) {
    if (!list.empty()) list += " ";
    list += item;
}

bool welcome_file_choice(int domain, int row, const char* prompt_column, const char* condition_column, str& out) {
    str prompt = attendants.get(row, str(prompt_column));
    if (prompt.empty()) return false;
    if (condition_column) {
        str condition = attendants.get(row, str(condition_column));
        if (condition.empty()) return false;
        int flag = find_user(domain, condition, false, false);
        if (!flag || !service_flag_on(flag)) return false;
    }
    out = prompt;
    return true;
}

str welcome_prompt(attendant_cobj& view) {
    int row = view.owner_row;
    str file;
    static const char* const conditional[][2] = {
        {"wf1", "wc1"}, {"wf2", "wc2"}, {"wf3", "wc3"}, {"wf4", "wc4"}, {"wf5", "wc5"}};
    bool chosen = false;
    for (const auto& c : conditional)
        if (!chosen) chosen = welcome_file_choice(view.domain, row, c[0], c[1], file);
    if (!chosen) chosen = welcome_file_choice(view.domain, row, "wavfile", nullptr, file);
    if (!chosen && !(view.setting("play_def") == "false")) {
        str def = view.setting("def_file");
        file = str("$a/") + (def.empty() ? str("aa_welcome_auto.wav") : def);
        chosen = true;
    }
    if (!chosen) return str("space5");
    return file + " " + gap_prompt(view.setting("def_gap"));
}

str menu_entry_prompt(int call_object, int row, int entry) {
    str prompt = attendants.get(row, str_format("prompt_%d", entry));
    str input = attendants.get(row, str_format("input_%d", entry));
    if (!input.empty() && input.at(input.length() - 1) == '#') input = input.substr(0, input.length() - 1);
    if (input.empty()) return str();
    if (prompt == "lang") {
        str first = attendants.get(row, "first_lang");
        str second = attendants.get(row, "second_lang");
        if (input.length() != 1 || !input.is_integer() || second.empty()) return str();
        str other = cobjs.get(call_object, "lang") == second ? (first.empty() ? second : first) : second;
        return str("audio_") + other + "/bi_for_language.wav " + press_key_file(input, other);
    }
    if (prompt.empty()) return str();
    str gap = gap_prompt(attendants.get(row, str_format("gap_%d", entry)));
    str digits = say_digits(input);
    return str_format(" %s $a/%s.wav %s", &gap, &prompt, &digits);
}

str menu_prompt(attendant_cobj& view) {
    str list;
    if (!(view.setting("se") == "false"))
        list = view.setting("completion") == "pound" ? str("$a/aa_enter_extension_number_pound.wav")
                                                     : str("$a/aa_enter_extension_number.wav");
    for (int n = 0; n <= 9; n++) {
        str entry = menu_entry_prompt(view.cobj, view.owner_row, n);
        if (!entry.empty()) add(list, entry);
    }
    str trigger = view.setting("name_trigger");
    if (!(view.setting("sd") == "false") && !trigger.empty())
        add(list, str("space10 $a/aa_dial_name_prompt.wav ") + say_digits(trigger));
    str blanks(" ");
    if (!(view.setting("sl") == "false") && view.setting("timeout").is_signed_integer() &&
        !view.setting("operator").word(0, blanks).empty())
        add(list, str("space10 $a/aa_general_assistance.wav"));
    add(list, str("space20"));
    return list;
}

// A candidate as the caller hears it: its recorded name when it uses one,
// else its number spelled.
str spoken_account(int account, const str& name) {
    if (is_extension(account) && get_extension_setting(account, "name_use").equals_nocase("true"))
        return mailbox_name_file(account);
    return say_digits(name);
}

str candidate_prompt(attendant_cobj& view) {
    str list;
    str blanks(" ");
    int count = 0;
    int first = view.choice > 0 ? view.choice : 0;
    for (int k = 1;; k++) {
        str word = view.buffer.word(first + k - 1, blanks);
        if (!word.is_integer() || word.to_int() == 0) break;
        count++;
        if (k > 9) continue;
        int account = word.to_int();
        if (k > 1) add(list, str("space10"));
        add(list, str("$a/aa_for.wav"));
        add(list, spoken_account(account, user_name(account)));
        add(list, press_key_prompt(k));
    }
    // More than nine candidates: "#" reads out the next ones.
    if (count > 9 || (first > 0 && count > 0)) add(list, str("space10 ") + press_key_file(str("#")));
    add(list, str("space50"));
    return list;
}

str cell_menu_prompt(attendant_cobj& view) {
    str list("$a/aa_outbound.wav ");
    list += press_key_prompt(1);
    int key = 2;
    if (users.find("domain", number(view.domain), "type", str("callingcards"))) {
        str press = press_key_prompt(key++);
        list += str_format(" %S %s", "$a/aa_recv_cb.wav", &press);
    }
    if (mailbox_enabled(view.target)) {
        str press = press_key_prompt(key++);
        list += str_format(" %S %s", "$a/aa_goto_mailbox.wav", &press);
    }
    str press = press_key_prompt(key);
    const char* last = users.get(view.target, "credit").empty() ? "$a/aa_goto_attendant.wav" : "$a/aa_check_credit.wav";
    list += str_format(" %S %s", last, &press);
    list += " space50";
    return list;
}

}  // namespace

str attendant_cobj::setting(const char* column) const {
    return owner_row ? attendants.get(owner_row, str(column)) : str();
}

str gap_prompt(const str& code) {
    if (code.empty()) return str("space20");
    if (code.at(0) < '0' || code.at(0) > '9') return str("space5");
    switch (code.to_int()) {
    case 0: return str("space5");
    case 1: return str("space10");
    case 3: return str("space20 space10");
    case 4: return str("space20 space20");
    case 5: return str("space20 space20 space10");
    default: return str("space20");
    }
}

str attendant_prompt(attendant_cobj& view) {
    const str& s = view.state;
    if (s == attendant_state::wait) {
        str seconds = view.setting("answer_wait");
        int wait = seconds.is_signed_integer() ? seconds.to_int() : 0;
        if (wait < 1) {
            view.set_named_timer(1, "wait");
            return str("$m/noise.wav");
        }
        view.set_named_timer(wait, "wait");
        return get_ringback_file(view.target, str("extensions"));
    }
    if (s == attendant_state::welcome) return welcome_prompt(view);
    if (s == attendant_state::ask_extension) return menu_prompt(view);
    if (s == attendant_state::wait_digits || s == attendant_state::special || s == attendant_state::connected ||
        s == attendant_state::ask2)
        return str();
    if (s == attendant_state::say_name) {
        str list("$a/aa_say_extension.wav");
        if (view.target) add(list, spoken_account(view.target, view.dialled));
        return list;
    }
    if (s == attendant_state::ringing) return get_ringback_file(view.target, str("extensions"));
    if (s == attendant_state::redirecting) return str("$a/pb_hold_redirect.wav");
    if (s == attendant_state::noise) return str("$m/noise.wav");
    if (s == attendant_state::busy) return str("$a/aa_busy_callback.wav space50");
    if (s == attendant_state::blocked) return str("$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50");
    if (s == attendant_state::no_answer) return str("$a/aa_no_answer.wav space50");
    if (s == attendant_state::ask_cb || s == attendant_state::ask_cb2) {
        str list(s == attendant_state::ask_cb ? "$a/aa_busy_callback.wav" : "$a/aa_no_answer.wav");
        list += " space10 $a/aa_receive_callback.wav";
        if (mailbox_enabled(view.target)) list += " $a/aa_leave_message.wav";
        if (s == attendant_state::ask_cb2 && is_extension(view.target) && may_call_cell_phone(view.target) &&
            cells.find("user", number(view.target)))
            list += " $a/aa_offer_cellphone.wav";
        list += " space50";
        return list;
    }
    if (s == attendant_state::callback_active) return str("$a/bi_active.wav");
    if (s == attendant_state::not_existing || s == attendant_state::name_not_existing)
        return str("$a/aa_not_existing.wav space20");
    if (s == attendant_state::pdenied) return str("$a/ex_permission.wav space20");
    if (s == attendant_state::search_name) return str("$a/aa_enter_first_name.wav space50");
    if (s == attendant_state::select_name) return candidate_prompt(view);
    if (s == attendant_state::ask1) return str("$a/aa_say_name.wav $m/mb_beep.wav");
    if (s == attendant_state::ask3 || s == attendant_state::ask4) return str("$a/pb_hold.wav space50");
    if (s == attendant_state::cell_calling) return cell_menu_prompt(view);
    if (s == attendant_state::read_balance)
        return str("$a/ex_your_credit.wav ") +
               say_amount(users.get(view.target, "credit"), get_call_language(view.cobj));
    if (s == attendant_state::say_ip) return say_own_ip(get_call_language(view.cobj));
    if (s == attendant_state::say_ver) return say_digits(str(version_text));
    if (s == attendant_state::restore) return str("$m/dingdong.wav");
    if (s == attendant_state::callback_added) return str("$a/aa_callback_added.wav");
    log_line(log_app, level_always, "Attendant: Illegal state %s", &s);
    return str();
}
