#include "apps/voicemail/voice_messages.h"

#include <set>
#include <vector>

#include "apps/voicemail/voicemail_hooks.h"
#include "bus/recording_messages.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"

voicemail_hook_table voicemail_hooks;

namespace {

str number(int n) { return str(n, 0); }

void set_column(int row, const char* column, const str& value) {
    messages.set(row, str(column), value, db_table::in_memory, db_table::silently);
}

void copy_column(int row, int source, const char* column) {
    set_column(row, column, messages.get(source, str(column)));
}

// Rows that are no voice messages of the mailbox.
bool is_no_voice_message(const str& type) {
    return type == "rec" || type == "msg" || type == "email" || type == "record";
}

std::vector<str> words(const str& list) {
    std::vector<str> out;
    str blanks(" ");
    for (int i = 0;; i++) {
        str w = list.word(i, blanks);
        if (w.empty()) return out;
        out.push_back(w);
    }
}

str message_path(int row) { return str_format("recordings/msg%d.wav", row); }

// The owner's rows in ascending row order.
std::set<int> rows_of(int owner) { return messages.search("user", number(owner), db_table::no_limit, 0, false); }

}  // namespace

int copy_message(int owner, int source, bool keep_call_id) {
    int row = messages.new_row(false);
    if (!row) return 0;
    set_column(row, "user", number(owner));
    for (const char* column : {"from", "start", "duration", "filename", "new", "urgent", "type", "comment"})
        copy_column(row, source, column);
    str call_id = messages.get(source, "callid");
    set_column(row, "callid", keep_call_id ? call_id : str_format("%s#%d", &call_id, owner));
    messages.write_row(row, true);
    return row;
}

bool copy_message_to_account(int destination, int owner, int source, const str& dialled) {
    str type = users.get(destination, "type");
    int id = users.get_int(destination, "id");
    str list;
    if (type == "extensions")
        list = dialled;
    else if (type == "acds")
        list = acds.get(id, "agents");
    else if (type == "hunts")
        list = hunts.get(id, "st1_ext") + str(" ") + hunts.get(id, "st2_ext") + str(" ") + hunts.get(id, "st3_ext");
    std::vector<str> names = words(list);
    if (names.empty()) return false;
    int domain = user_domain(owner);
    str content = load_file(messages.get(source, "filename"));
    std::set<int> served;
    for (const str& name : names) {
        int account = find_user(domain, name, false, false);
        if (!account || !is_extension(account) || !served.insert(account).second) continue;
        int row = messages.new_row(false);
        if (!row) return true;
        str path = message_path(row);
        set_column(row, "user", number(account));
        copy_column(row, source, "from");
        copy_column(row, source, "start");
        set_column(row, "filename", path);
        set_column(row, "new", str("true"));
        copy_column(row, source, "urgent");
        // The row is written once its file is complete, so that nothing
        // lists or mails a message whose file is half there.
        write_file(content, path);
        messages.set(row, "type", str(message_type::vmail), db_table::to_file, db_table::notify);
        call_hook(voicemail_hooks.send_voicemail_email, row);
        update_mwi(account);
        if (type == "extensions" && messages.has_row(source)) call_hook(voicemail_hooks.start_cell_phone_mwi, account);
    }
    return true;
}

void delete_message(int row) {
    if (!messages.has_row(row)) return;
    str file = messages.get(row, "filename");
    str state = messages.get(row, "new");
    str type = messages.get(row, "type");
    messages.delete_row(row);
    if (file.empty() || state == "permanent") return;
    if (type == "record") log_line(log_webserver, level_info, "Delete call recording file %s", &file);
    check_references(file);
}

void check_references(const str& path) {
    ctrl_run_mutex.must_own("check_references", __LINE__);
    if (messages.find("filename", path)) return;
    post_delete_file(path, false);
}

namespace {

void messages_of_call(const str& call_id, bool remove) {
    if (call_id.empty()) return;
    for (int row : messages.search("callid", call_id, db_table::no_limit, 0, false)) {
        int owner = messages.get_int(row, "user");
        if (remove)
            delete_message(row);
        else
            messages.set(row, "new", str("false"), db_table::to_file, db_table::notify);
        update_mwi(owner);
    }
}

}  // namespace

void delete_messages_of_call(const str& call_id) { messages_of_call(call_id, true); }

void save_messages_of_call(const str& call_id) { messages_of_call(call_id, false); }

void delete_unsent_messages(int owner) {
    for (int row : rows_of(owner))
        if (messages.get(row, "type") == message_type::unsent) delete_message(row);
}

str mailbox_message_list(int owner, message_counts& counts) {
    counts = message_counts();
    str fresh, saved;
    int running = 1;
    ms_timestamp now;
    for (int row : rows_of(owner)) {
        str file = messages.get(row, "filename");
        if (!file.file_exists()) {
            int age = static_cast<int>(now.seconds_since(ms_timestamp(messages.get(row, "start"))));
            if (age > 60) {
                log_line(log_app, level_event, "Message file %s was removed (age=%d), removing associated message",
                         &file, age);
                messages.delete_row(row);
                continue;
            }
        }
        if (is_no_voice_message(messages.get(row, "type"))) continue;
        str urgent = messages.get(row, "urgent");
        bool heard = messages.cell_is(row, "new", "false");
        str& list = heard ? saved : fresh;
        if (heard) {
            counts.saved++;
            if (urgent == "urgent") counts.urgent_saved++;
            if (urgent == "private") counts.private_saved++;
        } else {
            counts.new_count++;
            if (urgent == "urgent") counts.urgent_new++;
            if (urgent == "private") counts.private_new++;
        }
        if (!list.empty()) list += " ";
        list += str_format("%d:%d", row, running++);
    }
    if (!fresh.empty() && !saved.empty()) fresh += " ";
    return fresh + saved;
}

void update_mwi(int owner) {
    if (get_extension_setting(owner, "mwi") != "false") {
        message_counts counts;
        mailbox_message_list(owner, counts);
        str text = str_format("%d/%d (%d/%d)", counts.new_count, counts.saved, counts.urgent_new, counts.urgent_saved);
        if (text != get_extension_setting(owner, "vm_indicator")) {
            set_extension_value(owner, str("vm_indicator"), text);
        } else {
            str address = user_address(owner);
            log_line(log_app, level_event, "Nothing changed in the MWI state %s on user %s", &text, &address);
        }
    }
    call_hook(voicemail_hooks.refresh_mwi_lamps, owner);
}

int signed_value(const str& text) {
    str t = text.trim(' ');
    bool negative = !t.empty() && t.at(0) == '-';
    int value = (negative ? t.substr(1).trim(' ') : t).to_int();
    return negative ? -value : value;
}

bool is_integer_text(const str& text) {
    str t = text.trim(' ');
    if (!t.empty() && t.at(0) == '-') t = t.substr(1).trim(' ');
    return !t.empty() && t.is_integer();
}

str mailbox_room_state(int owner, int call_object) {
    str own = get_extension_setting(owner, "mb_size");
    str of_domain = domains.get(user_domain(owner), "mb_size");
    int limit = is_integer_text(own)         ? signed_value(own)
                : is_integer_text(of_domain) ? signed_value(of_domain)
                                             : 999999;
    if (limit <= 0) return str("full");
    // Call recordings and the rows of recordings under way do not fill the
    // mailbox; saved messages go, oldest first, until a new one fits.
    for (;;) {
        int count = 0;
        for (int row : rows_of(owner)) {
            str type = messages.get(row, "type");
            if (type != "record" && type != "rec" && type != message_type::recording && type != message_type::unsent &&
                type != "email")
                count++;
        }
        if (count < limit) return str("announcement");
        int oldest = 0;
        for (int row : rows_of(owner)) {
            str type = messages.get(row, "type");
            if (messages.cell_is(row, "new", "false") && !is_no_voice_message(type)) {
                oldest = row;
                break;
            }
        }
        if (!oldest) {
            call_hook(voicemail_hooks.send_mailbox_full_email, owner, call_object, count);
            return str("full");
        }
        log_line(log_app, level_detail, "Deleting saved message %d to make room for new one", oldest);
        delete_message(oldest);
        update_mwi(owner);
    }
}

str comment_file(int row) { return str_format("recordings/comment%d.wav", row); }

str ringback_file(int account) { return str_format("recordings/ringback%d.wav", account); }

str picture_file(int account) {
    str setting = get_extension_setting(account, "picture");
    str marker("http://{x-pre-http}/images/");
    int at = setting.find(marker);
    if (at < 0) return str();
    str name = setting.substr(at + marker.length());
    // A name only: the rest of the setting goes into a path below the root.
    if (name.empty() || name.contains('/') || name.contains('\\') || name.find("..") >= 0) return str();
    return str("recordings/") + name;
}
