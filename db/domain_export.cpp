// Writes "domain.xml" for one domain, replacing row references by names and
// file paths by the numbers of the files carried in the archive. Reads the
// tables under ctrl_run_mutex; every text is XML-escaped; nothing is written.
#include "db/domain_export.h"

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_tables.h"
#include "db/db_table.h"
#include "db/tables.h"
#include "db/tar_archive.h"

namespace {

struct export_state {
    str doc;
    std::map<str, str> files;  // number text -> file bytes
    int counter = 1;
};

std::map<str, str> row_of(db_table& table, int row) {
    std::map<str, str> out;
    if (table.has_row(row)) table.get_row(row, out);
    return out;
}

str element(const char* tag, const str& text) {
    str t(tag);
    str e = xml_escape(text);
    return str_format("<%s>%s</%s>", &t, &e, &t);
}

// Replaces a row reference by the name column of the referenced row.
void by_name(std::map<str, str>& row, const char* column, db_table& table) {
    auto it = row.find(str(column));
    if (it == row.end()) return;
    int id = it->second.to_int();
    str name = id != 0 && table.has_row(id) ? table.get(id, "name") : str();
    if (name.empty())
        row.erase(it);
    else
        it->second = name;
}

// The rows of table whose column equals value, in ascending row number.
std::vector<int> rows_where(db_table& table, const char* column, const str& value) {
    std::vector<int> out;
    for (int row = table.first_row(); row != 0; row = table.next_row(row))
        if (table.get(row, str(column)) == value) out.push_back(row);
    return out;
}

void write_account(export_state& s, int account) {
    std::map<str, str> user = row_of(users, account);
    str type = user[str("type")];
    int id = user[str("id")].to_int();
    drop_columns(user, {"alias", "domain", "id"});
    by_name(user, "dial_plan", dial_plan);
    s.doc += "<users>";
    s.doc += row_to_xml(user, str());
    str primary = user_name(account);
    str account_text(account, 0);
    str primary_display, names, displays;
    for (int row : rows_where(user_alias, "user", account_text)) {
        str name = user_alias.get(row, "name");
        str display = user_alias.get(row, "display");
        if (name == primary && primary_display.empty()) {
            primary_display = display;
            continue;
        }
        if (!names.empty()) names += " ";
        names += name;
        if (!displays.empty()) displays += " ";
        displays += display;
    }
    s.doc += element("primary", primary);
    s.doc += element("pd", primary_display);
    if (!names.empty()) {
        s.doc += element("alias", names);
        s.doc += element("ad", displays);
    }
    db_table* table = table_of_type(type);
    if (!table) {
        log_line(log_general, level_always, "Cannot serialize type %s", &type);
        s.doc += "</users>";
        return;
    }
    std::map<str, str> body = row_of(*table, id);
    str extra;
    if (table == &extensions) {
        drop_columns(body, {"dial_plan", "email_status", "vm_indicator", "dnd", "call_return", "call_redial", "avail",
                            "active_calls"});
        if (body[str("name_use")] == "true")
            attach_file(str_format("recordings/name%d.wav", account), str("name_use"), body, s.files, s.counter);
        else
            body.erase(str("name_use"));
        str greetings = body[str("personal_greetings")];
        str personal = body[str("personal")];
        body.erase(str("personal"));
        str numbers;
        for (int i = 0;; i++) {
            str name = greetings.word(i, str(" "));
            if (name.empty()) break;
            str path = str_format("recordings/personal%d-%s.wav", account, &name);
            std::map<str, str> one;
            one[str("g")] = path;
            attach_file(path, str("g"), one, s.files, s.counter);
            if (!one.count("g")) continue;
            if (!numbers.empty()) numbers += " ";
            numbers += one[str("g")];
            if (path == personal) body[str("personal")] = one[str("g")];
        }
        if (numbers.empty())
            body.erase(str("personal_greetings"));
        else
            body[str("personal_greetings")] = numbers;
        str picture = body[str("picture")];
        str marker("http://{x-pre-http}/images");
        int at = picture.find(marker);
        if (at >= 0) {
            std::map<str, str> one;
            one[str("p")] = str("recordings") + picture.substr(at + marker.length());
            attach_file(one[str("p")], str("p"), one, s.files, s.counter);
            if (one.count("p")) body[str("picture")] = one[str("p")];
        }
        for (int row : rows_where(adrbook, "user", account_text)) {
            std::map<str, str> entry = row_of(adrbook, row);
            drop_columns(entry, {"user", "domain"});
            extra += row_to_xml(entry, str("adrbook"));
        }
        for (int row : rows_where(messages, "user", account_text)) {
            std::map<str, str> message = row_of(messages, row);
            if (message[str("type")] == "record") continue;
            drop_columns(message, {"user"});
            attach_file(message[str("filename")], str("filename"), message, s.files, s.counter);
            extra += row_to_xml(message, str("messages"));
        }
    } else if (table == &acds) {
        drop_columns(body, {"last_state", "usage"});
        by_name(body, "moh", mohs);
        for (int i = 0; i < 10; i++) {
            str column = str_format("wavfile%d", i);
            if (body.count(column)) attach_file(body[column], column, body, s.files, s.counter);
        }
    } else if (table == &attendants) {
        for (const char* c : {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"})
            if (body.count(str(c))) attach_file(body[str(c)], str(c), body, s.files, s.counter);
    } else if (table == &colines) {
        drop_columns(body, {"user", "ts", "leg"});
        by_name(body, "trunk", trunks);
    } else if (table == &ivrnodes) {
        if (body.count("wavfile")) attach_file(body[str("wavfile")], str("wavfile"), body, s.files, s.counter);
    }
    s.doc += "<body>";
    s.doc += row_to_xml(body, str());
    s.doc += extra;
    s.doc += "</body></users>";
}

}  // namespace

str row_to_xml(const std::map<str, str>& row, const str& tag) {
    str out;
    if (!tag.empty()) out += str_format("<%s>", &tag);
    for (const auto& cell : row) {
        if (cell.second.empty()) continue;
        str v = xml_escape(cell.second);
        out += str_format("<%s>%s</%s>", &cell.first, &v, &cell.first);
    }
    if (!tag.empty()) out += str_format("</%s>", &tag);
    return out;
}

void attach_file(const str& path, const str& column, std::map<str, str>& row, std::map<str, str>& files, int& counter) {
    str data = path.empty() ? str() : load_file(path, 1);
    if (data.empty()) {
        row.erase(column);
        return;
    }
    str number(counter++, 0);
    files[number] = data;
    row[column] = number;
}

str export_domain(int domain) {
    export_state s;
    str domain_text(domain, 0);
    s.doc = str("<?xml version=\"1.0\"?>\r\n<domain>");
    std::map<str, str> row = row_of(domains, domain);
    by_name(row, "default_dialplan", dial_plan);
    by_name(row, "moh", mohs);
    s.doc += row_to_xml(row, str("domains"));
    for (int r : rows_where(domain_alias, "domain", domain_text))
        s.doc += element("alias", domain_alias.get(r, "name"));
    for (int r : rows_where(adrbook, "domain", domain_text)) {
        if (!adrbook.get(r, "user").empty()) continue;
        std::map<str, str> entry = row_of(adrbook, r);
        drop_columns(entry, {"user", "domain"});
        s.doc += row_to_xml(entry, str("adrbook"));
    }
    for (int r : rows_where(users, "domain", domain_text)) write_account(s, r);
    for (int r : rows_where(trunks, "domain", domain_text)) {
        std::map<str, str> trunk = row_of(trunks, r);
        drop_columns(trunk, {"domain", "uuid", "status", "minor"});
        s.doc += row_to_xml(trunk, str("trunks"));
    }
    for (int r : rows_where(dial_plan, "domain", domain_text)) {
        std::map<str, str> plan = row_of(dial_plan, r);
        drop_columns(plan, {"domain"});
        s.doc += "<dial_plan>" + row_to_xml(plan, str());
        for (int e : rows_where(dial_plan_entry, "id", str(r, 0))) {
            std::map<str, str> entry = row_of(dial_plan_entry, e);
            drop_columns(entry, {"id"});
            auto t = entry.find("trunk");
            if (t != entry.end() && t->second.to_int() != 0) by_name(entry, "trunk", trunks);
            s.doc += row_to_xml(entry, str("dial_plan_entry"));
        }
        s.doc += "</dial_plan>";
    }
    for (int r : rows_where(button_lists, "domain", domain_text)) {
        std::map<str, str> list = row_of(button_lists, r);
        drop_columns(list, {"domain"});
        s.doc += "<button_list>" + row_to_xml(list, str());
        for (int b : rows_where(buttons, "profile", str(r, 0))) {
            std::map<str, str> button = row_of(buttons, b);
            drop_columns(button, {"profile"});
            auto u = button.find("user");
            if (u != button.end() && u->second.to_int() != 0) {
                str name = users.has_row(u->second.to_int()) ? user_name(u->second.to_int()) : str();
                if (name.empty())
                    button.erase(u);
                else
                    u->second = name;
            }
            s.doc += row_to_xml(button, str("buttons"));
        }
        s.doc += "</button_list>";
    }
    s.doc += "</domain>";
    tar_archive archive;
    archive.add_file(str("domain.xml"), s.doc);
    for (const auto& f : s.files) archive.add_file(f.first, f.second);
    return archive.finish();
}
