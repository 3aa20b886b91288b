// Dial by name: the caller spells the beginning of a first or display name
// on the keypad; the extensions of the domain whose names begin with those
// keys become the candidates, a single one is connected and several are
// read out with a key each (nine at a time, "#" for the next ones; the
// view's choice holds the first candidate read out).
#include "apps/attendant/attendant_cobj.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

str number(int n) { return str(n, 0); }

bool begins_with(const str& text, const str& prefix) {
    return text.length() >= prefix.length() && text.substr(0, prefix.length()) == prefix;
}

}  // namespace

str keypad_digits(const str& text) {
    static const char* const groups[] = {"0", "1", "2abc", "3def", "4ghi", "5jkl", "6mno", "7pqrs", "8tuv", "9wxyz"};
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        char digit = '1';
        for (int d = 0; d <= 9; d++)
            for (const char* g = groups[d]; *g; g++)
                if (*g == c) digit = static_cast<char>('0' + d);
        out += digit;
    }
    return out;
}

void find_name_matches(int attendant_row, int domain, const str& keys, std::map<int, str>& out) {
    std::set<str> excluded;
    str blanks(" ");
    str list = attendants.get(attendant_row, "excluded");
    for (int i = 0;; i++) {
        str word = list.word(i, blanks);
        if (word.empty()) break;
        excluded.insert(word);
    }
    for (int account :
         users.search("domain", number(domain), "type", str("extensions"), db_table::no_limit, 0, false)) {
        int row = users.get_int(account, "id");
        str first = keypad_digits(extensions.get(row, "first_name").to_lower());
        str display = keypad_digits(extensions.get(row, "display_name").to_lower());
        str matched;
        if (begins_with(first, keys))
            matched = first;
        else if (begins_with(display, keys))
            matched = display;
        else
            continue;
        if (!excluded.empty() && excluded.count(user_name(account))) continue;
        out[account] = matched;
    }
}

void candidate_list_text(str& out, const std::map<int, str>& candidates) {
    out = str();
    for (const auto& [account, digits] : candidates) {
        if (!out.empty()) out += " ";
        out += number(account);
    }
}

str attendant_cobj::name_decide() {
    str minimum = setting("min_digits");
    if (minimum.is_signed_integer() && keys.length() < minimum.to_int()) return str(menu_result::none);
    std::map<int, str> candidates;
    find_name_matches(owner_row, domain, keys, candidates);
    target = 0;
    if (candidates.empty()) return str(menu_result::complete);
    if (candidates.size() == 1 && !(setting("name_confirm") == "true")) {
        target = candidates.begin()->first;
        return str(menu_result::complete);
    }
    const str& first = candidates.begin()->second;
    for (const auto& [account, digits] : candidates)
        if (!(digits == first)) return str(menu_result::none);
    candidate_list_text(buffer, candidates);
    choice = 0;
    return str(menu_result::select);
}

void attendant_cobj::name_key(const str& key) {
    bool digit = key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9';
    if (state == attendant_state::select_name) {
        str blanks(" ");
        if (digit && key.at(0) != '0') {
            int account = buffer.word(choice + key.at(0) - '1', blanks).to_int();
            if (!account) return;
            target = account;
            dialled = user_name(account);
            finish_dialling();
        } else if (key == "0") {
            buffer = keys = str();
            choice = 0;
            set_state(attendant_state::search_name);
        } else if (key == "#" && !buffer.word(9, blanks).empty()) {
            // Beyond nine candidates "#" reads out the next nine, and after
            // the last of them the first nine again.
            choice += 9;
            if (buffer.word(choice, blanks).empty()) choice = 0;
            set_state(attendant_state::select_name);
        } else {
            dialled = str();
            set_state(attendant_state::ask_extension);
        }
        return;
    }
    if (digit) {
        if (state == attendant_state::name_not_existing) keys = str();
        if (keys.empty()) answer_caller();
        keys += key;
        str decision = name_decide();
        if (decision == menu_result::complete) {
            if (target) {
                dialled = user_name(target);
                finish_dialling();
            } else {
                keys = str();
                set_state(attendant_state::name_not_existing);
            }
        } else if (decision == menu_result::select) {
            set_state(attendant_state::select_name);
        }
    } else if (key == "*") {
        if (keys.empty()) {
            dialled = str();
            set_state(attendant_state::ask_extension);
        } else {
            keys = str();
            set_state(attendant_state::search_name);
        }
    } else if (key == "#" && !keys.empty()) {
        std::map<int, str> candidates;
        find_name_matches(owner_row, domain, keys, candidates);
        candidate_list_text(buffer, candidates);
        choice = 0;
        set_state(attendant_state::select_name);
    }
}
