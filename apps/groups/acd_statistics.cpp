// One day's statistics of an agent group from its call records (`cdri`)
// and its agents' logged-in periods (`login`), as variables for the web
// page, the AJAX feed and the daily queue e-mail. Control side, under
// ctrl_run_mutex.
#include <ctime>
#include <map>

#include "apps/groups/acd_cobj.h"
#include "apps/groups/acd_tables.h"
#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/party_display.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "routing/call_records.h"

namespace {

str number(int n) { return str(n, 0); }

int64_t ms_text_to_seconds(const str& text) { return (static_cast<int64_t>(text.to_int()) + 500) / 1000; }

str party(const str& text, int domain) { return format_party_for_display(text, domain, str()); }

struct agent_figures {
    int calls = 0;
    int64_t talk = 0, hold = 0;
};

// The page's highlighted table rows, in the order of their keys.
str highlighted_rows(const std::map<str, str>& rows) {
    str out;
    for (const auto& [key, row] : rows)
        out += str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s</tr>\r\n",
            &row);
    return out;
}

str cell(const str& text) { return str_format("<td class=\"cText\">%s</td>", &text); }

}  // namespace

str acd_format_duration(int64_t seconds) {
    if (seconds <= 0) return str();
    int s = static_cast<int>(seconds % 60), m = static_cast<int>((seconds / 60) % 60);
    if (seconds >= 3600) return str_format("%d:%02d:%02d", static_cast<int>(seconds / 3600), m, s);
    return str_format("%02d:%02d", static_cast<int>(seconds / 60), s);
}

str acd_agent_login_summary(int agent, int group, const ms_timestamp& day_start, const ms_timestamp& now) {
    constexpr int64_t day = 86400;
    int64_t earliest = day, latest = 0, total = 0;
    str intervals;
    uint64_t start_ms = day_start.value, end_ms = day_start.value + day * 1000;
    for (int r : login.search("e", number(agent), "g", number(group), db_table::no_limit, 0, false)) {
        str s = login.get(r, "s"), n = login.get(r, "n");
        uint64_t begun = s.empty() ? 0 : ms_timestamp(s).value;
        uint64_t ended = n.empty() ? now.value : ms_timestamp(n).value;
        // A period counts for the part of it that lies within the day:
        // one begun the day before from midnight, one still open up to now
        // (or to the day's end, for a day that is over).
        if (begun >= end_ms || ended < start_ms) continue;
        int64_t from = begun <= start_ms ? 0 : static_cast<int64_t>(begun - start_ms) / 1000;
        int64_t to = ended >= end_ms ? day : static_cast<int64_t>(ended - start_ms) / 1000;
        bool open = n.empty() && ended < end_ms;
        if (from < earliest) earliest = from;
        if (to > latest) latest = to;
        total += to - from;
        int from_min = static_cast<int>((from + 30) / 60), to_min = static_cast<int>((to + 30) / 60);
        str lead = intervals.empty() ? str() : str(" ");
        if (open)
            intervals += str_format("%s%02d:%02d-", &lead, from_min / 60, from_min % 60);
        else
            intervals +=
                str_format("%s%02d:%02d-%02d:%02d", &lead, from_min / 60, from_min % 60, to_min / 60, to_min % 60);
    }
    if (earliest >= latest) return str();
    int64_t rounded = total + 30;
    int span = static_cast<int>((latest + 30) / 60 - (earliest + 30) / 60);
    return str_format("%s (%02d:%02d / %02d:%02d)", &intervals, static_cast<int>(rounded / 3600),
                      static_cast<int>((rounded / 60) % 60), span / 60, span % 60);
}

str acd_statistics_report(int acd, std::map<str, str>& v, bool previous_day, bool call_rows, const str& language) {
    int domain = user_domain(acd);
    str zone = domain_timezone(domain);
    ms_timestamp now;
    int64_t reference = static_cast<int64_t>(now.seconds()) - (previous_day ? 1800 : 0);
    int year = 0, month = 0, day = 0;
    ms_timestamp day_start = local_day_start(reference, zone, year, month, day);
    uint64_t day_end_ms = day_start.value + 86400ull * 1000;
    v[str("date")] = format_date(year, month, day, language, true);

    int rw = 0, rr = 0, hw = 0, hr = 0, user = 0, soap = 0, total_calls = 0;
    int64_t total_ivr = 0, total_ring = 0, total_talk = 0, total_hold = 0;
    int answered = 0, talked = 0;
    std::map<int, agent_figures> agents;
    str calls;
    str owner = number(acd);
    for (int r = cdri.find_last("u", owner); r; r = cdri.prev_row_same(r, "u")) {
        int64_t ended = cdri.get(r, "s").field(0, '.').to_int();
        int64_t ivr = ms_text_to_seconds(cdri.get(r, "di")), ring = ms_text_to_seconds(cdri.get(r, "dr"));
        int64_t talk = ms_text_to_seconds(cdri.get(r, "dt")), hold = ms_text_to_seconds(cdri.get(r, "dh"));
        // The records are written as calls end, newest last: once one ended
        // before the day, every older one did too.
        if (static_cast<uint64_t>(ended) * 1000 < day_start.value) {
            local_time before = get_localtime3(ended, zone);
            if (before.year < year)
                log_line(log_app, level_event, "Ref year %d, year %d, total acd calls %d", before.year, year,
                         total_calls);
            else if (before.month < month)
                log_line(log_app, level_event, "Ref month %d, month %d, total acd calls %d", before.month, month,
                         total_calls);
            else
                log_line(log_app, level_event, "Ref day %d, day %d, total acd calls %d", before.day, day, total_calls);
            break;
        }
        // A call counts on the day it began, however late it ended.
        int64_t began = ended - ivr - ring - talk;
        if (static_cast<uint64_t>(began) * 1000 < day_start.value || static_cast<uint64_t>(began) * 1000 >= day_end_ms)
            continue;
        local_time at = get_localtime3(began, zone);
        total_calls++;
        int agent = cdri.get_int(r, "e");
        str agent_name = agent ? user_name(agent) : str();
        str from = html_escape(party(cdri.get(r, "f"), domain));
        str to = html_escape(party(cdri.get(r, "t"), domain));
        str time_text = str_format("%02d:%02d", at.hour, at.minute);
        if (agent) {
            agent_figures& a = agents[agent];
            a.calls++;
            a.talk += talk;
            a.hold += hold;
            total_ivr += ivr;
            total_ring += ring;
            total_talk += talk;
            total_hold += hold;
            answered++;
            if (talk > 0) talked++;
            if (call_rows) {
                str d1 = acd_format_duration(ivr), d2 = acd_format_duration(ring), d3 = acd_format_duration(talk),
                    d4 = acd_format_duration(hold), shown = html_escape(agent_name);
                calls += str_format(
                    "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                    "</tr>\r\n",
                    &from, &to, &time_text, &shown, &d1, &d2, &d3, &d4);
            }
        } else {
            str reason = cdri.get(r, "r");
            if (reason == "rw")
                rw++;
            else if (reason == "rr")
                rr++;
            else if (reason == "hw")
                hw++;
            else if (reason == "hr")
                hr++;
            else if (reason == "user")
                user++;
            else if (reason == "soap")
                soap++;
            if (call_rows) {
                str d1 = acd_format_duration(ivr), d2 = acd_format_duration(ring);
                calls += str_format(
                    "<tr><td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\">%s</td>"
                    "<td class=\"cText\"></td><td class=\"cText\">%s</td><td class=\"cText\">%s</td></tr>\r\n",
                    &from, &to, &time_text, &d1, &d2);
            }
        }
    }
    v[str("redirect_waiting")] = number(rw);
    v[str("redirect_ringing")] = number(rr);
    v[str("hangup_waiting")] = number(hw);
    v[str("hangup_ringing")] = number(hr);
    v[str("user_interaction")] = number(user);
    v[str("reason_soap")] = number(soap);
    v[str("total_ivr")] = acd_format_duration(total_ivr);
    v[str("total_ring")] = acd_format_duration(total_ring);
    v[str("total_talk")] = acd_format_duration(total_talk);
    v[str("total_hold")] = acd_format_duration(total_hold);
    v[str("avg_ivr")] = acd_format_duration(answered ? total_ivr / answered : 0);
    v[str("avg_ring")] = acd_format_duration(answered ? total_ring / answered : 0);
    v[str("avg_talk")] = acd_format_duration(talked ? total_talk / talked : 0);
    v[str("avg_hold")] = acd_format_duration(talked ? total_hold / talked : 0);
    v[str("total_calls")] = number(total_calls);
    v[str("total_completed")] = number(total_calls - rw - rr - hw - hr - user);
    if (call_rows) v[str("calls")] = calls;

    int r = users.get_int(acd, "id");
    str configured = acds.get(r, "all_agents"), escalation = acds.get(r, "escagents");
    if (!configured.empty() && !escalation.empty()) configured += " ";
    configured += escalation;
    for (int i = 0;; i++) {
        str name = configured.word(i, str(" "));
        if (name.empty()) break;
        agents.emplace(find_user(domain, name, false, false), agent_figures());
    }
    std::map<str, str> rows;
    for (const auto& [agent, a] : agents) {
        if (!agent || !users.has_row(agent)) continue;
        str name = user_name(agent);
        str row_text = cell(html_escape(name)) + cell(html_escape(display_name(agent))) +
                       cell(html_escape(acd_agent_login_summary(agent, acd, day_start, now))) + cell(number(a.calls)) +
                       cell(acd_format_duration(a.talk)) + cell(acd_format_duration(a.hold)) +
                       cell(acd_format_duration(a.calls ? a.talk / a.calls : 0)) +
                       cell(acd_format_duration(a.calls ? a.hold / a.calls : 0));
        rows[name] = row_text;
    }
    v[str("agents")] = highlighted_rows(rows);
    return str();
}
