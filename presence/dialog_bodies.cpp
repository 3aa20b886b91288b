// Dialog records, dialog-info and account-state bodies, and the lamps
// cache. Control side, under ctrl_run_mutex; every value put into a body
// is escaped for XML.
#include "presence/dialog_bodies.h"

#include <set>

#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "presence/presence_hooks.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

int leg_of(int call_object) { return cobjs.get_int(call_object, "leg"); }

// The dialog's id: the leg number, "dummy" without a leg.
str dialog_id(const dialog_record& record) { return record.leg ? number(record.leg) : str("dummy"); }

str quoted(const str& value) { return str("\"") + xml_escape(value) + str("\""); }

dialog_record acd_dialog(int call_object) {
    dialog_record r;
    r.call_object = call_object;
    r.leg = leg_of(call_object);
    r.call_id = legs.get(r.leg, "cid");
    fill_dialog_parties(r, call_object);
    r.direction = str("recipient");
    r.state = cobjs.cell_is(call_object, "is", "connected") ? str("on") : str("pickup");
    return r;
}

int leg_rank(const str& state) {
    static const char* const ranked[] = {"alerting", "connected", "holding", "onhold", "ringback"};
    for (int k = 0; k < 5; k++)
        if (state == ranked[k]) return k;
    return -1;
}

}  // namespace

void collect_account_dialogs(dialog_list& list, int account) {
    str type = users.get(account, "type");
    if (type == "srvflags") {
        str flag = presence_hooks.get_service_flag_state ? presence_hooks.get_service_flag_state(account) : str();
        list.push_back(dialog_from_service_flag(account, flag));
    } else if (type == "colines") {
        dialog_record r = dialog_from_co_line(account);
        if (r.call_object) list.push_back(r);
    } else if (type == "acds") {
        for (int c : cobjs.search("type", str("acd"), "iu", number(account), db_table::no_limit, 0, false))
            list.push_back(acd_dialog(c));
    } else if (type == "extensions") {
        std::set<int> calls;
        for (int leg : legs.search("ext", number(account), db_table::no_limit, 0, false)) {
            int c = legs.get_int(leg, "ref");
            if (c) calls.insert(c);
        }
        for (int c : calls) list.push_back(dialog_from_call(c, account));
    } else {
        for (int c : cobjs.search("iu", number(account), db_table::no_limit, 0, false))
            list.push_back(dialog_from_call(c, account));
    }
}

dialog_record dialog_from_call(int call_object, int account) {
    dialog_record r;
    r.call_object = call_object;
    str state = cobjs.get(call_object, "state");
    if (state == "idle") return r;
    r.leg = leg_of(call_object);
    str cid = legs.get(r.leg, "cid");
    if (cid.empty()) return r;
    int ext = legs.get_int(r.leg, "ext");
    bool initiator = ext != 0 && ext == account;
    r.direction = str(initiator ? "initiator" : "recipient");
    r.call_id = cid;
    fill_dialog_parties(r, call_object);
    if (state == "connected" || state == "ringback") {
        r.state = str("on");
    } else if (state == "alerting") {
        r.state = str(initiator ? "on" : "pickup");
    } else if (state == "onhold") {
        r.state = str(initiator ? "hold" : "on");
    } else if (state == "holding") {
        r.state = str(initiator ? "on" : "hold");
    } else {
        r.direction = str("recipient");
        r.state = str("off");
    }
    return r;
}

dialog_record dialog_from_co_line(int account) {
    dialog_record r;
    int line = users.get_int(account, "id");
    int leg = colines.get_int(line, "leg");
    if (!leg) return r;
    int call_object = legs.get_int(leg, "ref");
    r.leg = leg;
    r.call_object = call_object;
    str state = cobjs.get(call_object, "state");
    if (state == "idle") return r;
    r.call_id = legs.get(leg, "cid");
    fill_dialog_parties(r, call_object);
    bool own_leg = leg_of(call_object) == leg;
    if (state == "alerting" || state == "ringback")
        r.state = str(cobjs.cell_is(call_object, "type", "extcall") ? "on" : "pickup");
    else if (state == "onhold")
        r.state = str(own_leg ? "hold" : "on");
    else if (state == "holding")
        r.state = str(own_leg ? "on" : "hold");
    else
        r.state = str("on");
    return r;
}

dialog_record dialog_from_service_flag(int account, const str& flag) {
    dialog_record r;
    if (flag != "true") return r;
    r.state = str("on");
    r.direction = str("recipient");
    r.call_id = str("dummy");
    r.from_uri = r.to_uri = name_addr(user_name_addr(account, str())).get_uri().text();
    return r;
}

void fill_dialog_parties(dialog_record& record, int call_object) {
    name_addr from(cobjs.get(call_object, "from"));
    name_addr to(cobjs.get(call_object, "to"));
    record.from_uri = from.get_uri().text();
    record.to_uri = to.get_uri().text();
    record.from_display = from.get_display_name();
    record.to_display = to.get_display_name();
}

str dialog_identity_xml(const str& uri, const str& display, bool held) {
    str u = xml_escape(uri);
    str out = str("<identity display=\"") + xml_escape(display) + str("\">") + u + str("</identity><target uri=\"") + u;
    out += held ? "\"><param pname=\"sip.rendering\" pval=\"no\"/></target>" : "\"/>";
    return out;
}

str dialog_element(const dialog_record& record) {
    if (record.state == "pickup") {
        str id = quoted(dialog_id(record)), call_id = quoted(record.call_id);
        str fu = xml_escape(record.from_uri), tu = xml_escape(record.to_uri);
        str fd = xml_escape(record.from_display), td = xml_escape(record.to_display);
        return str_format(
            "<dialog id=%s call-id=%s direction=\"recipient\"><state>early</state><remote>"
            "<identity display=\"%s\">%s</identity><target uri=\"%s\"/></remote><local>"
            "<identity display=\"%s\">%s</identity><target uri=\"%s\"/></local></dialog>\r\n",
            &id, &call_id, &fd, &fu, &fu, &td, &tu, &tu);
    }
    bool held = record.state == "hold";
    if (!held && record.state != "on") return str();
    str out = str("<dialog id=") + quoted(dialog_id(record));
    if (!record.call_id.empty()) out += str(" call-id=") + quoted(record.call_id);
    if (!record.direction.empty()) out += str(" direction=") + quoted(record.direction);
    out += "><state>confirmed</state>";
    str from, to;
    if (!record.from_uri.empty()) from = dialog_identity_xml(record.from_uri, record.from_display, held);
    if (!record.to_uri.empty()) to = dialog_identity_xml(record.to_uri, record.to_display, held);
    auto party = [&](const char* tag, const str& identity) {
        if (identity.empty()) return;
        out += str_format("<%S>", tag) + identity + str_format("</%S>", tag);
    };
    if (record.direction == "recipient") {
        party("remote", from);
        party("local", to);
    } else {
        party("local", from);
        party("remote", to);
    }
    out += "</dialog>";
    return out;
}

str dialog_info_document(unsigned version, const str& entity, const str& elements) {
    return str_format(
               "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
               "version=\"%u\" state=\"full\" entity=\"%m\">",
               version, &entity) +
           elements + str("</dialog-info>\r\n");
}

bool lamps_unchanged(const dialog_list& list, int account) {
    std::set<int> rows = lamps.search("user", number(account), db_table::no_limit, 0, false);
    if (rows.size() != list.size()) return false;
    size_t k = 0;
    for (int row : rows) {
        const dialog_record& r = list[k++];
        if (lamps.get(row, "state") != r.state || lamps.get(row, "from") != r.from_uri ||
            lamps.get(row, "to") != r.to_uri || !lamps.get(row, "number").empty())
            return false;
    }
    return true;
}

void store_lamps(const dialog_list& list, int account) {
    clear_lamps(account);
    for (const dialog_record& r : list) {
        int row = lamps.new_row(false);
        lamps.set(row, "user", number(account), db_table::in_memory, db_table::silently);
        lamps.set(row, "state", r.state, db_table::in_memory, db_table::silently);
        lamps.set(row, "from", r.from_uri, db_table::in_memory, db_table::silently);
        lamps.set(row, "to", r.to_uri, db_table::in_memory, db_table::silently);
        lamps.write_row(row, false);
    }
}

void clear_lamps(int account) { lamps.delete_where("user", number(account)); }

str account_state_xml(int account) {
    str type = users.get(account, "type");
    if (type == "extensions") {
        static const char* const codes[] = {"alerting", "connected", "holding", "onhold", "ringback"};
        int best = -1;
        for (int leg : legs.search("ext", number(account), db_table::no_limit, 0, false)) {
            int rank = leg_rank(legs.get(leg, "state"));
            if (rank >= 0 && (best < 0 || rank < best)) best = rank;
        }
        str out;
        if (best >= 0) out = str_format("<code>%S</code>\r\n", codes[best]);
        bool registered = registrations.find("tuser", number(account), "event", str()) != 0;
        out += str_format("<registered>%S</registered>\r\n", registered ? "true" : "false");
        return out;
    }
    if (type == "hunts" || type == "hoots" || type == "srvflags" || type == "acds" || type == "orbits")
        return account_calls_xml(account, type);
    return str();
}

str account_calls_xml(int account, const str& type) {
    str out;
    for (int c : cobjs.search("iu", number(account), db_table::no_limit, 0, false)) {
        str state = cobjs.get(c, "state");
        if (state.empty()) continue;
        str is = cobjs.get(c, "is");
        bool pickup = false;
        if (type == "acds") {
            if (is.empty()) continue;
            pickup = is == "ringing" || is == "next";
        } else if (type == "hunts") {
            if (is.empty()) continue;
            pickup = is != "connected";
        }
        str pickup_line;
        if (pickup) {
            str code = domains.get(cobjs.get_int(c, "domain"), "code_connect");
            if (!code.empty()) pickup_line = str_format("<pickup>%s%d</pickup>\r\n", &code, leg_of(c));
        }
        str from = cobjs.get(c, "from"), to = cobjs.get(c, "to");
        out += str_format("<call>\r\n<from>%m</from>\r\n<to>%m</to>\r\n<state>%m</state>\r\n", &from, &to, &state);
        out += pickup_line;
        out += "</call>\r\n";
    }
    return out;
}
