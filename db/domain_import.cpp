// Reads a domain archive back into a domain: rows are made new, carried
// files written under names built from the new row numbers, and names
// turned back into row numbers in a second pass. Runs under ctrl_run_mutex;
// columns that would point a new row at an existing account are never taken.
#include "db/domain_import.h"

#include <set>

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/account_tables.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/tar_archive.h"

namespace {

// The state of one import, kept for the second pass.
struct import_state {
    std::map<str, str> files;       // carried files by number text
    std::vector<int> entries;       // new dial_plan_entry rows
    std::vector<int> buttons;       // new buttons rows
    std::vector<int> colines;       // new colines rows
    std::vector<int> accounts;      // new users rows
    bool domain_dial_plan = false;  // the document named the domain's default plan
    bool domain_moh = false;        // ... and its music on hold
};

// A tag whose children are kept as raw bodies, and where they go.
struct list_tag {
    const str* tag;
    std::vector<str>* list;
};

// Children of a body text: columns, or raw bodies for the list tags (the
// first list of a tag takes it).
void body_to_row(const str& body, std::map<str, str>& row, std::initializer_list<list_tag> lists = {}) {
    row.clear();
    str rest = body;
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), xml_element::fragment);
        str tag = child.tag();
        if (tag.empty()) continue;
        bool listed = false;
        for (const list_tag& l : lists) {
            if (tag == *l.tag) {
                l.list->push_back(child.body());
                listed = true;
                break;
            }
        }
        if (!listed) row[tag] = child.text();
    }
}

// A new row of the table with the columns, saved; 0 when none was left.
int add_row(db_table& table, const std::map<str, str>& columns) {
    int row = table.new_row(false);
    if (row == 0) return 0;
    table.set_row(row, columns);
    table.write_row(row, true);
    return row;
}

// The lowest row of the table whose name is the text and whose second
// column holds the value.
int lowest_named(db_table& table, const str& name, const char* column, const str& value) {
    std::set<int> rows = table.search("name", name, str(column), value, db_table::no_limit, 0, false);
    return rows.empty() ? 0 : *rows.begin();
}

int lowest_named(db_table& table, const str& name) {
    std::set<int> rows = table.search("name", name, db_table::no_limit, 0, false);
    return rows.empty() ? 0 : *rows.begin();
}

// A dial plan of the domain by name, else a global one; 0 when neither.
int dial_plan_by_name(int domain, const str& name) {
    int plan = lowest_named(dial_plan, name, "domain", str(domain, 0));
    if (plan == 0) plan = lowest_named(dial_plan, name, "global", str("true"));
    return plan;
}

// Sets the column to the row number found for its name; unchanged when
// the column is empty or nothing of that name exists.
void name_to_row(db_table& table, int row, const char* column, int (*find)(int, const str&), int domain) {
    str name = table.get(row, str(column));
    if (name.empty()) return;
    int found = find(domain, name);
    if (found != 0) table.set(row, str(column), str(found, 0), db_table::to_file, db_table::notify);
}

int trunk_by_name(int domain, const str& name) { return lowest_named(trunks, name, "domain", str(domain, 0)); }
int moh_by_name(int, const str& name) { return lowest_named(mohs, name); }

void split_words(const str& text, std::vector<str>& out) {
    for (int i = 0;; i++) {
        str word = text.word(i, str(" "));
        if (word.empty()) break;
        out.push_back(word);
    }
}

bool carried(const str& number, const std::map<str, str>& files) {
    if (number.empty()) return false;
    auto it = files.find(number);
    return it != files.end() && !it->second.empty();
}

bool write_carried(const str& number, const std::map<str, str>& files, const str& path) {
    if (!carried(number, files)) return false;
    make_parent_directories(path);
    return write_file(files.at(number), path);
}

// The extension's files, voice messages and address book.
void import_extension(int domain, int account, std::map<str, str>& body, const std::vector<str>& messages_list,
                      const std::vector<str>& adrbook_list, const std::map<str, str>& files) {
    str name_use = body[str("name_use")];
    if (write_carried(name_use, files, str_format("recordings/name%d.wav", account)))
        body[str("name_use")] = str("true");
    else if (name_use != "true" && name_use != "false")
        body.erase(str("name_use"));

    str greetings = body[str("personal_greetings")];
    str personal = body[str("personal")];
    str new_greetings, new_personal, first_path;
    for (int k = 1;; k++) {
        str number = greetings.word(k - 1, str(" "));
        if (number.empty()) break;
        str k_text(k, 0);
        str path = str_format("recordings/personal%d-%s.wav", account, &k_text);
        if (!write_carried(number, files, path)) continue;
        if (!new_greetings.empty()) new_greetings += " ";
        new_greetings += k_text;
        if (first_path.empty()) first_path = path;
        if (number == personal && new_personal.empty()) new_personal = path;
    }
    if (new_personal.empty()) new_personal = first_path;
    body[str("personal_greetings")] = new_greetings;
    body[str("personal")] = new_personal;

    str picture = body[str("picture")];
    if (!picture.empty()) {
        str file_name = str_format("extensions%d.bmp", account);
        if (write_carried(picture, files, str("recordings/") + file_name))
            body[str("picture")] = str("http://{x-pre-http}/images/") + file_name;
        else if (picture.find("{x-pre-http}") >= 0 || (picture.left(7) != "http://" && picture.left(8) != "https://"))
            body[str("picture")] = str();  // a local picture whose file did not come along
    }

    str account_text(account, 0), domain_text(domain, 0);
    for (const str& text : messages_list) {
        std::map<str, str> message;
        body_to_row(text, message);
        int row = messages.new_row(false);
        if (row == 0) break;
        restore_carried_file(str("filename"), message, files, str_format("recordings/msg%d.wav", row));
        message[str("user")] = account_text;
        messages.set_row(row, message);
        messages.write_row(row, true);
    }
    for (const str& text : adrbook_list) {
        std::map<str, str> entry;
        body_to_row(text, entry);
        entry[str("user")] = account_text;
        entry[str("domain")] = domain_text;
        add_row(adrbook, entry);
    }
}

// A row of the parent table in the domain (a dial plan, a button list)
// from the element body, less the dropped columns, and a row of the child
// table for each child element, linked to it by the link column. The child
// rows made are added to `made` for the second pass.
void import_with_children(int domain, const str& body, db_table& parent, const str& child_tag, db_table& child,
                          const char* link, std::vector<int>& made, std::initializer_list<const char*> dropped) {
    std::map<str, str> columns;
    std::vector<str> child_bodies;
    body_to_row(body, columns, {{&child_tag, &child_bodies}});
    columns[str("domain")] = str(domain, 0);
    drop_columns(columns, dropped);
    int row = add_row(parent, columns);
    if (row == 0) return;
    for (const str& child_body : child_bodies) {
        std::map<str, str> child_columns;
        body_to_row(child_body, child_columns);
        child_columns[str(link)] = str(row, 0);
        int made_row = add_row(child, child_columns);
        if (made_row != 0) made.push_back(made_row);
    }
}

void second_pass(int domain, const str& domain_name_before, import_state& state) {
    for (int row : state.entries) {
        name_to_row(dial_plan_entry, row, "trunk", trunk_by_name, domain);
    }
    for (int row : state.buttons) {
        str name = buttons.get(row, "user");
        if (name.empty() || name == "0") continue;
        int account = find_user(domain, name, false, false);
        buttons.set(row, "user", account != 0 ? str(account, 0) : str(), db_table::to_file, db_table::notify);
    }
    for (int row : state.colines) name_to_row(colines, row, "trunk", trunk_by_name, domain);
    for (int account : state.accounts) name_to_row(users, account, "dial_plan", dial_plan_by_name, domain);
    if (state.domain_dial_plan) name_to_row(domains, domain, "default_dialplan", dial_plan_by_name, domain);
    if (state.domain_moh) name_to_row(domains, domain, "moh", moh_by_name, domain);
    domains.set(domain, "name", domain_name_before, db_table::to_file, db_table::notify);
}

}  // namespace

void xml_to_row(const str& text, std::map<str, str>& row) {
    xml_element element(text, xml_element::fragment);
    body_to_row(element.body(), row);
}

void xml_to_row_with_list(const str& text, std::map<str, str>& row, const str& tag, std::vector<str>& list) {
    xml_element element(text, xml_element::fragment);
    body_to_row(element.body(), row, {{&tag, &list}});
}

void xml_to_row_with_lists(const str& text, std::map<str, str>& row, const str& first_tag, std::vector<str>& first,
                           const str& second_tag, std::vector<str>& second) {
    xml_element element(text, xml_element::fragment);
    body_to_row(element.body(), row, {{&first_tag, &first}, {&second_tag, &second}});
}

bool restore_carried_file(const str& column, std::map<str, str>& row, const std::map<str, str>& files,
                          const str& path) {
    auto it = row.find(column);
    if (it == row.end()) return false;
    if (write_carried(it->second, files, path)) {
        it->second = path;
        return true;
    }
    it->second = str();
    return false;
}

void import_account(int domain, const str& element_body, const std::map<str, str>& files, std::vector<int>& new_colines,
                    std::vector<int>& new_accounts, http_session& session) {
    str names, displays, body_text, epid, type;
    std::map<str, str> columns;
    auto join = [](str& to, const str& part, bool front) {
        if (part.empty()) return;
        if (to.empty())
            to = part;
        else if (front)
            to = part + str(" ") + to;
        else
            to = to + str(" ") + part;
    };
    str rest = element_body;
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), xml_element::fragment);
        str tag = child.tag();
        if (tag.empty()) continue;
        if (tag == "primary")
            join(names, child.text(), true);
        else if (tag == "alias")
            join(names, child.text(), false);
        else if (tag == "pd")
            join(displays, child.text(), true);
        else if (tag == "ad")
            join(displays, child.text(), false);
        else if (tag == "body")
            body_text = child.body();
        else if (tag == "epid")
            epid = child.text();
        else
            columns[tag] = child.text();
    }
    type = columns[str("type")];
    // Which account, domain and name a row belongs to is decided here, never
    // by the document.
    drop_columns(columns, {"domain", "alias", "id"});

    // The displays stand for the names only when there is one per name;
    // otherwise names without a display (or displays holding spaces) would
    // make the account lose names or gain wrong ones.
    std::vector<str> name_list, display_list;
    split_words(names, name_list);
    split_words(displays, display_list);
    const std::vector<str>& list =
        !display_list.empty() && display_list.size() == name_list.size() ? display_list : name_list;
    int account = create_user(session, list, type);
    if (account == 0) return;
    new_accounts.push_back(account);
    users.set_row(account, columns);
    users.write_row(account, true);
    if (!epid.empty() && users.find("epid", epid) == 0)
        users.set(account, "epid", epid, db_table::to_file, db_table::notify);

    std::map<str, str> body;
    std::vector<str> messages_list, adrbook_list;
    const str messages_tag("messages"), adrbook_tag("adrbook");
    body_to_row(body_text, body, {{&messages_tag, &messages_list}, {&adrbook_tag, &adrbook_list}});
    db_table* table = table_of_type(type);
    if (!table) {
        log_line(log_general, level_always, "Cannot load type %s", &type);
        return;
    }
    int row = table->new_row(false);
    if (row == 0) return;
    users.set(account, "id", str(row, 0), db_table::to_file, db_table::notify);
    if (table == &extensions) {
        import_extension(domain, account, body, messages_list, adrbook_list, files);
    } else if (table == &acds) {
        for (int i = 0; i < 10; i++) {
            str column = str_format("wavfile%d", i);
            restore_carried_file(column, body, files, str_format("recordings/acd%d_%d.wav", i, account));
        }
        str moh = body[str("moh")];
        if (!moh.empty()) {
            int found = lowest_named(mohs, moh);
            if (found != 0) body[str("moh")] = str(found, 0);
        }
        drop_columns(body, {"last_state", "usage"});
    } else if (table == &attendants) {
        restore_carried_file(str("wavfile"), body, files, str_format("recordings/att%d.wav", account));
        for (int i = 1; i <= 5; i++) {
            str column = str_format("wf%d", i);
            restore_carried_file(column, body, files, str_format("recordings/att%d_%d.wav", i, account));
        }
    } else if (table == &ivrnodes) {
        restore_carried_file(str("wavfile"), body, files, str_format("recordings/ivr%d.wav", account));
    } else if (table == &colines) {
        // The line's state and its holder belong to this system's calls.
        drop_columns(body, {"user", "ts", "leg"});
        new_colines.push_back(row);
    }
    table->set_row(row, body);
    table->write_row(row, true);
}

void import_domain(int domain, const str& archive, http_session& session) {
    ctrl_run_mutex.must_own("import_domain", __LINE__);
    if (domain <= 0 || !domains.has_row(domain)) {
        log_line(log_general, level_always, "Domain import: domain %d does not exist", domain);
        return;
    }
    import_state state;
    tar_read_files(archive, state.files);
    str document = state.files.count("domain.xml") ? state.files[str("domain.xml")] : str();
    str name_before = domains.get(domain, "name");

    // The accounts go into this domain and are all new, whatever the
    // session was editing before.
    const str id_key("id"), domain_key("domain");
    bool had_id = session.has(id_key), had_domain = session.has(domain_key);
    str old_id = session.get(id_key), old_domain = session.get(domain_key);
    session.erase(id_key);
    session.set(domain_key, str(domain, 0));

    xml_element root(document, xml_element::document);
    if (root.tag() == "domain") {
        str rest = root.body();
        while (!rest.empty()) {
            xml_element child(xml_cut_element(rest), xml_element::fragment);
            str tag = child.tag();
            if (tag == "domains") {
                std::map<str, str> row;
                body_to_row(child.body(), row);
                row.erase(str("name"));
                state.domain_dial_plan = state.domain_dial_plan || row.count("default_dialplan");
                state.domain_moh = state.domain_moh || row.count("moh");
                domains.set_row(domain, row);
                domains.write_row(domain, true);
            } else if (tag == "adrbook") {
                std::map<str, str> entry;
                body_to_row(child.body(), entry);
                entry.erase(str("user"));
                entry[str("domain")] = str(domain, 0);
                add_row(adrbook, entry);
            } else if (tag == "users") {
                session.erase(id_key);
                import_account(domain, child.body(), state.files, state.colines, state.accounts, session);
            } else if (tag == "dial_plan") {
                import_with_children(domain, child.body(), dial_plan, str("dial_plan_entry"), dial_plan_entry, "id",
                                     state.entries, {});
            } else if (tag == "trunks") {
                std::map<str, str> trunk;
                body_to_row(child.body(), trunk);
                drop_columns(trunk, {"uuid", "status", "minor"});
                trunk[str("domain")] = str(domain, 0);
                add_row(trunks, trunk);
            } else if (tag == "button_list") {
                // The owner is a row number of the exporting system; here it
                // would name an unrelated account.
                import_with_children(domain, child.body(), button_lists, str("buttons"), buttons, "profile",
                                     state.buttons, {"user"});
            }
        }
    }
    second_pass(domain, name_before, state);

    if (had_id)
        session.set(id_key, old_id);
    else
        session.erase(id_key);
    if (had_domain)
        session.set(domain_key, old_domain);
    else
        session.erase(domain_key);
}
