// The trunk, rate and dial plan actions. Control side, under ctrl_run_mutex.
#include "web/actions/trunk_actions.h"

#include <vector>

#include "bus/trunk_messages.h"
#include "core/csv_cells.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "routing/co_lines.h"
#include "routing/dial_patterns.h"
#include "routing/rates.h"
#include "web/actions/form_actions.h"
#include "web/actions/form_guards.h"
#include "web/pages/trunk_pages.h"
#include "web/pages/trunk_provisioning.h"

namespace {

// The row of that table exists and its `domain` is the session's.
bool of_session_domain(db_table& table, int row, int domain) {
    return row > 0 && domain > 0 && table.has_row(row) && table.get(row, "domain").to_int() == domain;
}

// The deletion the SOAP API makes too: the CO lines, the dial plan
// entries that route to the trunk, its rates and the row (whose change
// callback ends the trunk on the SIP side).
void remove_trunk(int trunk, http_session& session) { delete_trunk(session, trunk); }

bool special_trunk(const str& value) { return value == "-" || value == "+" || value == "*"; }

// A trunk an entry of the domain may route to: its own, or a global one.
bool usable_trunk(int trunk, int domain) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return false;
    return trunks.get_int(trunk, "domain") == domain || trunks.cell_is(trunk, "global", "true");
}

// The trunk of that name an entry of the domain may use: the domain's own
// first, else a global one; 0 when none.
int usable_trunk_named(const str& name, int domain) {
    if (name.empty()) return 0;
    int own = trunks.find("domain", str(domain, 0), "name", name);
    if (own > 0) return own;
    for (int row : trunks.search("name", name, db_table::no_limit, 0, false))
        if (trunks.cell_is(row, "global", "true")) return row;
    return 0;
}

str field_of(const std::map<str, str>& fields, const str& name) {
    auto it = fields.find(name);
    return it == fields.end() ? str() : it->second;
}

struct entry_values {
    str preference, trunk, cmc, pattern, replacement, sf, dis;
};

void write_new_entry(const str& plan, const entry_values& e) {
    int row = dial_plan_entry.new_row(false);
    if (row == 0) return;
    auto put = [row](const char* column, const str& value) {
        dial_plan_entry.set(row, str(column), value, db_table::in_memory, db_table::silently);
    };
    put("id", plan);
    put("preference", e.preference);
    put("trunk", e.trunk);
    put("cmc", e.cmc);
    put("sf", e.sf);
    put("pattern", e.pattern);
    put("dis", e.dis);
    put("replacement", e.replacement);
    dial_plan_entry.write_row(row, true);
}

// A pattern the evaluation could never match is not stored: the entry is
// named (its row on the page or its line of the import) in the log and in
// the message the page shows next, in the session's language.
bool pattern_refused(const http_session& session, const str& plan, bool from_import, int number, const str& preference,
                     const str& pattern, str& errors) {
    str why = dial_pattern_refusal(pattern);
    if (why.empty()) return false;
    str which = str_format(from_import ? "Line %d (preference %s)" : "Entry %d (preference %s)", number, &preference);
    str text = which + str(" was not saved: ") + why + str(".");
    log_line(log_webserver, level_warning, "Dial plan %s: %s", &plan, &text);
    str row = from_import ? session_message(session, "res_dial_line", "Line {0}", {str(number, 0)})
                          : session_message(session, "res_dial_entry", "Entry {0}", {str(number, 0)});
    str shown = session_message(session, "res_dial_pattern_refused",
                                "{0} (preference {1}) was not saved: The pattern \"{2}\" is neither in the dial-plan "
                                "notation (a prefix followed by *, digits, x for one digit, [classes], alternatives "
                                "separated by |) nor a regular expression (with one of ^ $ . ( ) \\ ? { }).",
                                {row, preference, pattern});
    if (!errors.empty()) errors += str(" ");
    errors += shown;
    return true;
}

void save_editor_rows(const http_session& session, const str& plan, const std::map<str, str>& fields, int domain,
                      str& errors) {
    str domain_text(domain, 0);
    for (int n = 0;; n++) {
        str k(n, 0);
        auto id_field = fields.find(str("dpz") + k);
        if (id_field == fields.end()) break;
        int entry = id_field->second.to_int();
        if (entry != 0 && dial_plan_entry.get(entry, "id") != plan) {
            log_line(log_webserver, level_warning, "Received inconsistent input for dial plan, not writing it");
            continue;
        }
        entry_values e;
        e.preference = field_of(fields, str("dpa") + k);
        e.trunk = field_of(fields, str("dpb") + k);
        e.pattern = field_of(fields, str("dpc") + k);
        e.replacement = field_of(fields, str("dpd") + k);
        e.cmc = fields.count(str("dpe") + k) ? str("c") : fields.count(str("dpf") + k) ? str("p") : str();
        e.sf = account_id_in_domain(domain_text, field_of(fields, str("dpg") + k));
        e.dis = field_of(fields, str("dph") + k);
        if (e.preference.empty() || e.trunk.empty() || e.pattern.empty()) {
            if (entry != 0) delete_dial_plan_entry(entry);
            continue;
        }
        // A stored pattern saved again unchanged stays as it is.
        bool same_pattern = entry != 0 && dial_plan_entry.get(entry, "pattern") == e.pattern;
        if (!same_pattern && pattern_refused(session, plan, false, n + 1, e.preference, e.pattern, errors)) continue;
        // An entry keeps to the trunks its domain may use; a trunk it
        // already names stays even when it is no longer offered.
        bool kept = entry != 0 && dial_plan_entry.get(entry, "trunk") == e.trunk;
        if (!special_trunk(e.trunk) && !kept && !usable_trunk(e.trunk.to_int(), domain)) {
            str shown = e.trunk;
            log_line(log_webserver, level_warning, "Dial plan %s: trunk %s is not one the domain may use", &plan,
                     &shown);
            continue;
        }
        if (entry == 0) {
            write_new_entry(plan, e);
            continue;
        }
        auto put = [entry](const char* column, const str& value) {
            dial_plan_entry.set(entry, str(column), value, db_table::in_memory, db_table::silently);
        };
        put("preference", e.preference);
        put("trunk", e.trunk);
        put("pattern", e.pattern);
        put("replacement", e.replacement);
        put("cmc", e.cmc);
        put("dis", e.dis);
        put("sf", e.sf);
        dial_plan_entry.write_row(entry, true);
    }
}

// The usable lines of the CSV; none usable leaves the plan as it was.
void import_entries(const http_session& session, const str& plan, const str& csv, int domain, str& errors) {
    str text = csv, domain_text(domain, 0);
    std::vector<entry_values> usable;
    int lines = 0;
    while (!text.empty()) {
        str line = csv_take_line(text);
        if (line.empty()) continue;
        lines++;
        entry_values e;
        e.preference = csv_cell_value(csv_take_field(line, ';'));
        str trunk = csv_cell_value(csv_take_field(line, ';'));
        e.cmc = csv_cell_value(csv_take_field(line, ';'));
        e.pattern = csv_cell_value(csv_take_field(line, ';'));
        e.replacement = csv_cell_value(csv_take_field(line, ';'));
        e.sf = account_id_in_domain(domain_text, csv_cell_value(csv_take_field(line, ';')));
        e.dis = csv_cell_value(csv_take_field(line, ';'));
        if (special_trunk(trunk)) {
            e.trunk = trunk;
        } else {
            int row = usable_trunk_named(trunk, domain);
            if (row == 0) continue;
            e.trunk = str(row, 0);
        }
        if (e.preference.empty() || e.pattern.empty()) continue;
        if (pattern_refused(session, plan, true, lines, e.preference, e.pattern, errors)) continue;
        usable.push_back(e);
    }
    int count = static_cast<int>(usable.size());
    if (usable.empty()) {
        log_line(log_webserver, level_warning,
                 "Dial plan %s: none of the %d lines of the import is usable; not changed", &plan, lines);
        return;
    }
    for (int entry : dial_plan_entry.search("id", plan, db_table::no_limit, 0, false)) delete_dial_plan_entry(entry);
    for (const entry_values& e : usable) write_new_entry(plan, e);
    log_line(log_webserver, level_event, "Dial plan %s: imported %d of %d lines", &plan, count, lines);
}

}  // namespace

str account_id_in_domain(const str& domain, const str& account) {
    int id = account.to_int();
    if (id == 0 || !users.has_row(id) || users.get(id, "domain") != domain) return str();
    return account;
}

void save_dial_plan(http_session& session, const std::map<str, str>& fields, bool is_admin) {
    int domain = session.get(str("domain")).to_int();
    str plan = field_of(fields, str("dialplan"));
    if (plan.empty()) plan = session.get(str("dialplan"));
    int row = plan.to_int();
    if (!of_session_domain(dial_plan, row, domain)) {
        log_line(log_webserver, level_warning, "Could not save dial plan because it affects another domain");
        return;
    }
    plan = str(row, 0);
    str name = field_of(fields, str("name")).trim(str::lws);
    if (!name.empty()) dial_plan.set(row, "name", name, db_table::to_file, db_table::notify);
    str global = field_of(fields, str("global"));
    if (!global.empty() && is_admin) dial_plan.set(row, "global", global, db_table::to_file, db_table::notify);
    str csv = field_of(fields, str("csv"));
    str errors;
    if (csv.empty())
        save_editor_rows(session, plan, fields, domain, errors);
    else
        import_entries(session, plan, csv, domain, errors);
    session.set(str("plan_error"), errors);
    if (errors.empty()) note_form_saved(session);
}

void save_trunk(http_session& session, const std::map<str, str>& fields) {
    int trunk = field_of(fields, str("trunk")).to_int();
    if (!of_session_domain(trunks, trunk, session.get(str("domain")).to_int())) {
        log_line(log_webserver, level_warning, "Could not save trunk because it affects another domain");
        return;
    }
    import_trunk_text(trunk, field_of(fields, str("text")), session);
    note_form_saved(session);
}

namespace {

// A new dial plan or trunk says it was saved unless its name was refused:
// the list pages show the refusals of the name themselves.
void note_saved_unless_name_refused(http_session& session) {
    if (!session.has(str("dom_name")) && !session.has(str("dom_exists"))) note_form_saved(session);
}

}  // namespace

void run_adddialplan(form_context& c) {
    if (!session_domain_chosen(c.session, "dial plan")) return;
    create_dial_plan(c.session, c.argument("name").trim(str::lws));
    note_saved_unless_name_refused(c.session);
}
const form_action adddialplan_action{"adddialplan", form_test::any, guard_manage_dial_plans, run_adddialplan, 250};

void run_addtrunk(form_context& c) {
    if (!session_domain_chosen(c.session, "trunk")) return;
    add_trunk_from_form(c.session, c.arguments);
    note_saved_unless_name_refused(c.session);
    str trunk = c.argument("trunk");
    if (!trunk.empty()) load_trunk_into_session(c.session, trunk);
}
const form_action addtrunk_action{"addtrunk", form_test::any, guard_manage_trunks, run_addtrunk, 260};

void run_setrates(form_context& c) {
    int trunk = c.argument("trunk").to_int();
    if (!of_session_domain(trunks, trunk, c.domain)) {
        log_line(log_webserver, level_warning, "Did not set the rates of trunk %d: not a trunk of the domain", trunk);
        return;
    }
    delete_trunk_rates(trunk);
    import_rates_csv(trunk, c.argument("rates"));
    note_form_saved(c.session);
}
const form_action setrates_action{"setrates", form_test::any, guard_manage_trunks, run_setrates, 270};

void run_deletetrunk(form_context& c) {
    str given = c.argument("trunk");
    if (given.empty()) return;
    int trunk = given.to_int();
    if (!of_session_domain(trunks, trunk, c.domain)) {
        log_line(log_webserver, level_info, "Did not delete trunk because domain is not the same");
        return;
    }
    remove_trunk(trunk, c.session);
    c.arguments.erase(str("trunk"));
    c.session.erase(str("trunk"));
}
const form_action deletetrunk_action{"deletetrunk", form_test::any, guard_manage_trunks, run_deletetrunk, 330};

void run_trunkdel(form_context& c) {
    int trunk = c.argument("trunkdel").to_int();
    if (of_session_domain(trunks, trunk, c.domain)) remove_trunk(trunk, c.session);
}
const form_action trunkdel_action{"trunkdel", form_test::exact, guard_manage_trunks, run_trunkdel, 580, true};

void run_trunkreg(form_context& c) {
    int trunk = c.argument("trunkreg").to_int();
    if (!of_session_domain(trunks, trunk, c.domain)) return;
    log_line(log_webserver, level_info, "Web interface triggered reregistration of trunk %d", trunk);
    post_reregister_trunk(str(trunk, 0));
}
const form_action trunkreg_action{"trunkreg", form_test::exact, guard_manage_trunks, run_trunkreg, 590, true};

void run_savetrunk(form_context& c) { save_trunk(c.session, c.arguments); }
const form_action savetrunk_action{"savetrunk", form_test::any, guard_manage_trunks, run_savetrunk, 480};

void run_dialplanedit(form_context& c) {
    // The editor shows the plan the variable names without asking again,
    // so only a plan of the domain may become it.
    str plan = c.argument("dialplanedit");
    if (!of_session_domain(dial_plan, plan.to_int(), c.domain)) {
        log_line(log_webserver, level_warning, "Dial plan %s is not one of the domain; not shown", &plan);
        return;
    }
    c.session.set(str("dialplan"), plan);
}
const form_action dialplanedit_action{"dialplanedit", form_test::exact, guard_manage_dial_plans, run_dialplanedit, 640};

void run_dialplandel(form_context& c) {
    int plan = c.argument("dialplandel").to_int();
    if (of_session_domain(dial_plan, plan, c.domain)) delete_dial_plan(plan);
}
const form_action dialplandel_action{"dialplandel", form_test::exact, guard_manage_dial_plans, run_dialplandel, 650};

void run_dialentrydel(form_context& c) {
    int entry = c.argument("dialentrydel").to_int();
    int plan = entry > 0 ? dial_plan_entry.get_int(entry, "id") : 0;
    if (!of_session_domain(dial_plan, plan, c.domain)) {
        log_line(log_webserver, level_event, "Wrong domain: Trying to delete the dialplan entry");
        return;
    }
    delete_dial_plan_entry(entry);
}
const form_action dialentrydel_action{"dialentrydel", form_test::exact, guard_manage_dial_plans, run_dialentrydel, 660};

void run_savedial(form_context& c) { save_dial_plan(c.session, c.arguments, c.session.level == level_administrator); }
const form_action savedial_action{"savedial", form_test::any, guard_manage_dial_plans, run_savedial, 470};
