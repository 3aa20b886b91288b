// The media file and link commands. The operations of the account types
// check the field and the file themselves; the link target handed to them
// is the requested path, made safe to stand in an attribute.
#include "web/templates/media_commands.h"

#include <map>

#include "apps/voicemail/user_recordings.h"
#include "db/account_types.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "web/actions/account_recordings.h"
#include "web/pages/account_lists.h"
#include "web/templates/page_element_commands.h"

namespace {

enum class media_use { links, file };

// The account the page shows; 0 when the session names none that exists.
int page_account(const ssi_call& call) {
    int account = call.session.get(str("id")).to_int();
    return account > 0 && users.has_row(account) ? account : 0;
}

int run_recording_command(const ssi_call& call, media_use use) {
    int account = page_account(call);
    if (account == 0) return 0;
    str field = call.word(1), target = link_safe_path(requested_path(call.session));
    bool links = use == media_use::links;
    str out;
    if (is_extension(account)) {
        out = links ? recording_links_html(account, field, target) : existing_recording_file(account, field, target);
    } else if (const account_recording_handlers* h = recording_handlers_of(users.get(account, "type"))) {
        out = links ? h->links(account, field, target) : h->file(account, field);
    }
    call.append(out);
    return 0;
}

int run_wavlink(const ssi_call& call) { return run_recording_command(call, media_use::links); }

int run_wavfile(const ssi_call& call) { return run_recording_command(call, media_use::file); }

int run_picture_command(const ssi_call& call, media_use use) {
    int account = page_account(call);
    if (account == 0 || !is_extension(account)) return 0;
    str field = call.word(1), target = link_safe_path(requested_path(call.session));
    call.append(use == media_use::links ? picture_delete_link_html(account, field, target)
                                        : existing_picture_file(account, field, target));
    return 0;
}

int run_picfile(const ssi_call& call) { return run_picture_command(call, media_use::file); }

int run_piclink(const ssi_call& call) { return run_picture_command(call, media_use::links); }

int run_recorded_hoots(const ssi_call& call) {
    int account = page_account(call);
    if (account != 0) call.append(html_recorded_hoots(account, call.page, call.session.get(str("langsel"))));
    return 0;
}

}  // namespace

ssi_handler find_media_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("recorded_hoots"), run_recorded_hoots},
        {str("wavlink"), run_wavlink},
        {str("wavfile"), run_wavfile},
        {str("picfile"), run_picfile},
        {str("piclink"), run_piclink},
    };
    return find_in_commands(commands, word);
}
