// What the web pages show of an agent group's queue. Control side, under
// ctrl_run_mutex.
#include "apps/groups/acd_tables.h"

#include "apps/groups/acd_cobj.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/party_display.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "routing/call_records.h"

namespace {

// The party as the pages show it, with the name added when the party has
// none of its own.
str shown_party(const str& text, int domain, const str& name) {
    if (text.empty()) return str();
    return format_party_for_display(text, domain, name);
}

}  // namespace

str acd_calls_table(int, int acd, const str& page, const str& connected, const str& ringing, const str& other,
                    bool delete_link) {
    str out;
    if (acd <= 0) return out;
    ms_timestamp now;
    int domain = user_domain(acd);
    for (int call : cobjs.search("iu", str(acd, 0), "type", str("acd"), db_table::no_limit, 0, false)) {
        str state = cobjs.get(call, "is");
        const str& text = state == "connected" ? connected : state == "ringing" ? ringing : other;
        str start = cobjs.get(call, "ss");
        int seconds = start.empty() ? 0 : now.ms_since(ms_timestamp(start)) / 1000;
        if (seconds < 0) seconds = 0;
        // The agent who took (or is offered) the call stands with the called
        // group when its address shows no name of its own.
        int agent = cobjs.get_int(call, "ia");
        str from = html_escape(shown_party(cobjs.get(call, "from"), domain, str()));
        str to = html_escape(shown_party(cobjs.get(call, "to"), domain, agent ? user_name(agent) : str()));
        str shown = html_escape(text), two_digits(seconds % 60, 2);
        str row_cells = str_format(
            "<td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\">%s</td>"
            "<td class=\"cText\">%d:%s</td>",
            &from, &to, &shown, seconds / 60, &two_digits);
        if (delete_link) {
            str target = html_escape(page);
            row_cells +=
                str_format("<td><a href=\"%s?delete_call=%d\"><img src=\"img/delete.gif\"></a></td>", &target, call);
        } else {
            row_cells += "<td></td>";
        }
        out += str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s</tr>\r\n",
            &row_cells);
    }
    return out;
}

str acd_recordings_table(int acd, int max_rows, const str& language) {
    str zone = domain_timezone(user_domain(acd));
    str out;
    for (int r : cdri.search("u", str(acd, 0), max_rows, 0, true)) {
        auto seconds = [&](const char* column) { return (cdri.get_int(r, str(column)) + 500) / 1000; };
        int ivr = seconds("di"), ring = seconds("dr"), talk = seconds("dt"), hold = seconds("dh");
        // The record is written when the call ends: the call began its
        // queue, ringing and talking time before.
        int64_t began = cdri.get(r, "s").field(0, '.').to_int() - ivr - ring - talk;
        str when = format_date_time(began, zone, language, false, false);
        int agent = cdri.get_int(r, "e");
        str agent_text = html_escape(agent ? user_name_addr(agent, str()) : str());
        str from = html_escape(cdri.get(r, "f")), to = html_escape(cdri.get(r, "t"));
        str link;
        int message = messages.find("callid", cdri.get(r, "cid"));
        str file = message ? messages.get(message, "filename") : str();
        if (!file.empty()) {
            str shown = html_escape(file);
            const char* icon = file_size(file) > 0 ? "speaker-new" : "speaker-err";
            link = str_format(
                "<a href=\"playrec.wav?file=%s\" target=\"_blank\"><img src=\"img/%S.gif\" title=\"%s\"></a>", &shown,
                icon, &shown);
        }
        str row_text;
        for (const str& c : {when, from, to, agent_text, acd_format_duration(ivr), acd_format_duration(ring),
                             acd_format_duration(talk), acd_format_duration(hold), link})
            row_text += str_format("<td class=\"cText\">%s</td>", &c);
        // The newest rows, in ascending row order: oldest first.
        out += str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s</tr>\r\n",
            &row_text);
    }
    return out;
}

str acd_calls_directory(int domain, int acd, int viewer) {
    str code = domains.get(domain, "code_connect");
    // Only the group's agents may take its calls by the connect code: the
    // others see the calls without a number to dial.
    if (!is_acd_agent(viewer, acd)) code = str();
    std::map<str, str> entries;
    int counter = 0;
    for (int call : cobjs.search("type", str("acd"), "iu", str(acd, 0), db_table::no_limit, 0, false)) {
        counter++;
        str state = cobjs.get(call, "is");
        str from = cobjs.get(call, "from");
        str caller = format_party_for_display(from, domain, str());
        str name = caller, telephone, key;
        if (state == "connected") {
            int agent = cobjs.get_int(call, "ia");
            str agent_name = agent ? user_name(agent) : str();
            name = str_format("%s/%s", &caller, &agent_name);
            key = str_format("3 %04d", counter);
        } else {
            if (!code.empty()) telephone = code + cobjs.get(call, "leg");
            key = str_format(state == "ringing" ? "1 %04d" : "2 %04d", counter);
        }
        name = xml_escape(name);
        telephone = xml_escape(telephone);
        entries[key] =
            str_format("<DirectoryEntry>\r\n<Name>%s</Name>\r\n<Telephone>%s</Telephone>\r\n</DirectoryEntry>\r\n",
                       &name, &telephone);
    }
    if (entries.empty()) return str();
    str title = xml_escape(display_name(acd)), prompt = xml_escape(user_name(acd));
    str out = str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VelkIPPhoneDirectory>\r\n<Title>%s</Title>\r\n"
        "<Prompt>%s</Prompt>\r\n",
        &title, &prompt);
    for (const auto& [key, entry] : entries) out += entry;
    out += "</VelkIPPhoneDirectory>\r\n";
    return out;
}
