// The dial plan, button and trunk commands. They read the domain, the dial
// plan, the trunk, the button profile and the account from the session,
// translate the captions the page names and hand the work to the
// generators of the administration pages. Showing a page changes nothing.
#include "web/templates/dial_plan_commands.h"

#include <map>
#include <vector>

#include "core/html_text.h"
#include "db/account_settings.h"
#include "db/session_level.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "db/trunk_setup.h"
#include "presence/button_profiles.h"
#include "web/pages/button_pages.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/trunk_pages.h"
#include "web/templates/command_values.h"
#include "web/templates/template_scanner.h"

namespace {

int run_button_list(const ssi_call& call) {
    call.append(html_button_profile_list(call.session.variables, call.word(1)));
    return 0;
}

int run_dial_plan_list(const ssi_call& call) {
    call.append(html_dial_plan_list(session_variable(call, "domain"), call.page, call.word(1)));
    return 0;
}

int run_dial_plan_link_list(const ssi_call& call) {
    call.append(html_dial_plan_link_list(session_variable(call, "domain"), form_decode(call.word(1))));
    return 0;
}

int run_dial_plan_show(const ssi_call& call) {
    str plan = session_variable(call, "dialplan");
    int domain = session_number(call, "domain");
    str text[4];
    for (int i = 0; i < 4; i++) text[i] = translate_item(call.connection, call.page, call.word(i + 1));
    if (domain != 0)
        call.append(html_dial_plan_editor(domain, plan, text[0], text[1], text[3], text[2], call.page,
                                          call.session.get(str("langsel"))));
    return 0;
}

int run_dial_plan_txt(const ssi_call& call) {
    if (int domain = session_number(call, "domain"))
        call.append(dial_plan_csv(domain, session_variable(call, "dialplan")));
    return 0;
}

int run_trunk_txt(const ssi_call& call) {
    int trunk = session_number(call, "trunk");
    if (!session_may_read_row(call.session, str("trunks"), trunk)) return 0;
    call.append(octal_escape(trunk_text_export(trunk)));
    return 0;
}

// A profile of another domain only for the system administrator.
bool may_show_profile(const ssi_call& call, const str& profile) {
    if (call.session.level == level_administrator) return true;
    return button_lists.get_int(profile.to_int(), "domain") == session_number(call, "domain");
}

int run_button_profile_txt(const ssi_call& call) {
    int domain = session_number(call, "domain");
    str profile = session_variable(call, "button");
    if (domain != 0 && may_show_profile(call, profile)) call.append(button_profile_csv(domain, profile));
    return 0;
}

// The type choices of the button editor from the words after the area:
// value, value=item or (with_extra) value=item=extra, each "value caption"
// with the caption the item's (else the value's) text in the area.
std::vector<str> button_choices(const ssi_call& call, bool with_extra) {
    std::vector<str> choices;
    str area = call.word(1), items = call.words_from(2);
    for (int i = 0;; i++) {
        str item = items.field(i, ' ');
        if (item.empty()) break;
        str value = item.field(0, '='), label = item.field(1, '=');
        str caption = translate_item(call.connection, area, label.empty() ? value : label);
        str choice = value + str(" ") + caption;
        if (with_extra) choice += str(" ") + item.field(2, '=');
        choices.push_back(choice);
    }
    return choices;
}

int run_button_show(const ssi_call& call) {
    str profile = session_variable(call, "button");
    std::vector<str> choices = button_choices(call, true);
    if (may_show_profile(call, profile)) call.append(html_button_editor(profile, choices));
    return 0;
}

int run_button_user(const ssi_call& call) {
    int profile = get_user_button_profile(session_number(call, "id"));
    std::vector<str> choices = button_choices(call, false);
    call.append(html_button_editor(str(profile, 0), choices));
    return 0;
}

int run_button_profile_name(const ssi_call& call) {
    int account = session_number(call, "id");
    const str area("dom_extb.htm");
    str text = translate_item(call.connection, area, str("noprofile"));
    if (account > 0 && button_lists.find("user", str(account, 0)) > 0) {
        text = translate_item(call.connection, area, str("custprofile"));
    } else if (int named = get_extension_setting(account, "profile").to_int()) {
        text = html_escape(button_lists.get(named, "name"));
    }
    call.append(text);
    return 0;
}

int run_trunk_link_list(const ssi_call& call) {
    call.append(trunk_options(session_variable(call, "domain"), form_decode(call.word(1))));
    return 0;
}

}  // namespace

ssi_handler find_dial_plan_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("button_list"), run_button_list},
        {str("dial_plan_list"), run_dial_plan_list},
        {str("dial_plan_link_list"), run_dial_plan_link_list},
        {str("dial_plan_show"), run_dial_plan_show},
        {str("dial_plan_txt"), run_dial_plan_txt},
        {str("trunk_txt"), run_trunk_txt},
        {str("button_profile_txt"), run_button_profile_txt},
        {str("button_show"), run_button_show},
        {str("button_user"), run_button_user},
        {str("button_profile_name"), run_button_profile_name},
        {str("trunk_link_list"), run_trunk_link_list},
    };
    return find_in_commands(commands, word);
}
