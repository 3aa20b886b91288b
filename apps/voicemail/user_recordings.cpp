// An extension's own recordings from the web pages. Greetings are numbered
// 1 to 5, as the phone dialogue offers them; " 3" and "3" name the same
// greeting, and a number outside that range names nothing, so that no
// setting can list a greeting the mailbox would never play.
#include "apps/voicemail/user_recordings.h"

#include <list>

#include "apps/voicemail/voice_messages.h"
#include "core/file.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "media/wav_format.h"
#include "net/text_list.h"

namespace {

const int first_greeting = 1, last_greeting = 5;

// The greeting number of a name "personal" n, else 0.
int greeting_number(const str& name) {
    if (name.length() <= 8 || !(name.left(8) == "personal")) return 0;
    str rest = name.substr(8);
    if (!rest.is_integer()) return 0;
    int n = rest.to_int();
    return n >= first_greeting && n <= last_greeting ? n : 0;
}

str greeting_file(int account, int n) { return personal_greeting_file(account, str(n, 0)); }

// The words of `personal_greetings`.
std::list<str> listed_greetings(int account) {
    return split_to_list(get_extension_setting(account, "personal_greetings"), ' ');
}

bool is_listed(int account, int n) {
    for (const str& word : listed_greetings(account))
        if (word.is_integer() && word.to_int() == n) return true;
    return false;
}

// The file a name shows on the pages: a greeting only while it is listed.
str shown_file(int account, const str& name) {
    if (!is_extension(account)) return str();
    str file;
    if (int n = greeting_number(name)) {
        if (is_listed(account, n)) file = greeting_file(account, n);
    } else if (name == "name") {
        file = mailbox_name_file(account);
    } else if (name == "ringback") {
        file = ringback_file(account);
    }
    return !file.empty() && file.file_exists() ? file : str();
}

bool choose_greeting(int account, int choice) {
    if (choice == 0) {
        set_extension_value(account, str("personal"), str());
        set_extension_value(account, str("name_use"), str("true"));
        return true;
    }
    if (choice == 9) {
        set_extension_value(account, str("personal"), str());
        set_extension_value(account, str("name_use"), str("false"));
        return true;
    }
    if (choice < first_greeting || choice > last_greeting || !is_listed(account, choice)) return false;
    set_extension_value(account, str("personal"), greeting_file(account, choice));
    return true;
}

}  // namespace

str read_user_recording(int account, const str& name) {
    if (!is_extension(account)) return str();
    if (int n = greeting_number(name)) return load_file(greeting_file(account, n), 1);
    if (name == "name") return load_file(mailbox_name_file(account), 1);
    if (name == "ringback") return load_file(ringback_file(account), 1);
    return str();
}

bool store_user_recording(int account, const str& name, const str& data) {
    if (!is_extension(account)) return false;
    // A text that is no number chooses nothing (it would read as 0, the
    // spoken name).
    if (name == "greeting") return data.is_integer() && choose_greeting(account, data.to_int());
    int n = greeting_number(name);
    str file;
    if (n)
        file = greeting_file(account, n);
    else if (name == "name")
        file = mailbox_name_file(account);
    else if (name == "ringback")
        file = ringback_file(account);
    else
        return false;
    // Only what the mailbox can play (8 kHz mono PCM or GSM) is kept, and
    // the settings name only a file that was written.
    if (data.empty() || !is_valid_wav(data)) return false;
    if (!write_file(data, file)) return false;
    if (n) {
        if (!is_listed(account, n)) {
            str list = get_extension_setting(account, "personal_greetings");
            set_extension_value(account, str("personal_greetings"), list + str(" ") + str(n, 0));
        }
    } else if (name == "name") {
        set_extension_value(account, str("name_use"), str("true"));
    } else {
        users.set(account, "rf", file, db_table::to_file, db_table::notify);
    }
    return true;
}

void delete_user_recording(int account, const str& name) {
    if (!is_extension(account)) return;
    if (int n = greeting_number(name)) {
        remove_file(greeting_file(account, n));
        str kept;
        for (const str& word : listed_greetings(account)) {
            if (word.empty() || (word.is_integer() && word.to_int() == n)) continue;
            if (!kept.empty()) kept += " ";
            kept += word;
        }
        set_extension_value(account, str("personal_greetings"), kept);
        set_extension_value(account, str("personal"), str());
    } else if (name == "name") {
        remove_file(mailbox_name_file(account));
        set_extension_value(account, str("name_use"), str("false"));
    } else if (name == "ringback") {
        remove_file(ringback_file(account));
        users.set(account, "rf", str(), db_table::to_file, db_table::notify);
    } else if (name == "picture") {
        str file = picture_file(account);
        if (!file.empty()) remove_file(file);
        set_extension_value(account, str("picture"), str());
    }
}

str recording_links_html(int account, const str& name, const str& filename) {
    if (shown_file(account, name).empty()) return str();
    str shown = xml_escape(name), page = xml_escape(filename);
    return str_format(
        "<a href=\"playback.wav?file=%s\" class=\"cText\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
        "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        &shown, &page, &shown);
}

str existing_recording_file(int account, const str& name, const str&) { return shown_file(account, name); }

str existing_picture_file(int account, const str& name, const str&) {
    if (!is_extension(account) || !(name == "picture")) return str();
    str file = picture_file(account);
    return !file.empty() && file.file_exists() ? file : str();
}

str picture_delete_link_html(int account, const str& name, const str& filename) {
    if (existing_picture_file(account, name, filename).empty()) return str();
    str shown = xml_escape(name), page = xml_escape(filename);
    return str_format(
        "<a href=\"%s?deletepic=true&file=%s\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        &page, &shown);
}
