#include "web/pages/active_calls.h"

#include <map>

#include "core/html_text.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "web/pages/call_lists.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"

namespace {

struct call_texts {
    str start, from, to, state;
};

std::set<int> listed_calls(bool domain_only, int domain) {
    return domain_only ? cobjs.search("domain", str(domain, 0), db_table::no_limit, 0, false)
                       : cobjs.list_rows(db_table::no_limit, 0, false);
}

// The language given, else the domain's (the system's for the whole list).
str list_language(bool domain_only, int domain, const str& language) {
    if (!language.empty()) return language;
    return domain_only ? domain_web_language(domain) : system_web_language();
}

call_texts texts_of(int call_object, bool domain_only, int domain, const str& language) {
    call_texts t;
    str zone = domain_only ? domain_timezone(domain) : system_timezone();
    t.from = format_party_for_display(cobjs.get(call_object, "from"), domain, str());
    int agent = cobjs.get_int(call_object, "ia");
    t.to = format_party_for_display(cobjs.get(call_object, "to"), domain, agent ? user_name(agent) : str());
    t.start = format_date_time(cobjs.get(call_object, "ss"), zone, language, false, false);
    t.state = call_state_text(cobjs.get(call_object, "state"), language);
    return t;
}

}  // namespace

str call_state_text(const str& state, const str& language) {
    if (state.empty()) return state;
    // A state without an entry (the short codes of some applications) is
    // shown as it is.
    str item = str("call_state_") + state, word = state;
    return shared_text(item.c_str(), word.c_str(), language);
}

str html_active_calls(bool domain_only, const str& page, int domain, const str& asked_language) {
    str language = list_language(domain_only, domain, asked_language);
    std::map<str, str> rows;
    for (int c : listed_calls(domain_only, domain)) {
        call_texts t = texts_of(c, domain_only, domain, language);
        rows[str(c, 9)] = str("<td>") + t.start + str("</td><td>") + html_escape(t.from) + str("</td><td>") +
                          html_escape(t.to) + str("</td><td>") + html_escape(t.state) + str("</td><td><a href=\"") +
                          html_escape_numeric(page) + str("?delete_call=") + str(c, 0) +
                          str("\"><img src=\"img/delete.gif\"></a></td>");
    }
    return html_rows_from_map(rows, true, true, false);
}

str active_calls_xml(bool domain_only, int domain, const str& asked_language) {
    str language = list_language(domain_only, domain, asked_language);
    str out("<Calls>");
    int count = 0;
    for (int c : listed_calls(domain_only, domain)) {
        call_texts t = texts_of(c, domain_only, domain, language);
        str trunk_names, codecs;
        for (int leg : legs.search("ref", str(c, 0), db_table::no_limit, 0, false)) {
            str trunk = legs.get(leg, "trunk");
            if (!trunk.empty()) {
                str name = trunks.get(trunk.to_int(), "name");
                if (!name.empty()) trunk_names += trunk_names.empty() ? name : str("/") + name;
            }
            str codec = legs.get(leg, "codec").field(0, '/');
            if (!codec.empty()) codecs += codecs.empty() ? codec : str(":") + codec;
        }
        out += str("<Call><Start>") + t.start + str("</Start><From>") + xml_escape(t.from) + str("</From><To>") +
               xml_escape(t.to) + str("</To><State>") + xml_escape(t.state) + str("</State><Index>") + str(c, 0) +
               str("</Index><Gain></Gain>");
        if (!trunk_names.empty()) out += str("<Trunk>") + xml_escape(trunk_names) + str("</Trunk>");
        if (!codecs.empty()) out += str("<Codec>") + xml_escape(codecs) + str("</Codec>");
        out += str("</Call>");
        count++;
    }
    return out + str("<Total>") + str(count, 0) + str("</Total></Calls>");
}
