#include "web/actions/template_editor.h"

#include <ctime>
#include <map>
#include <vector>

#include "core/csv_cells.h"
#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "web/actions/ajax_actions.h"
#include "webfiles/dictionary.h"
#include "webfiles/web_file_store.h"

namespace {

const str dictionary_name("dict.txt");

str answer(const str& text) {
    str out("<?xml version=\"1.0\"?>\r\n<resultSet>");
    if (!text.empty()) out += str("<content>") + xml_escape(text) + str("</content>");
    return out + str("</resultSet>\r\n");
}

// The fields of one dictionary line.
std::vector<str> fields_of(str line) {
    std::vector<str> fields;
    while (!line.empty()) fields.push_back(csv_take_field(line, '\t'));
    return fields;
}

str now_text() { return gmt_date_text(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace

bool store_page_copy(const str& page, int domain, int user, const str& content) {
    str domain_text = domain > 0 ? str(domain, 0) : str();
    str user_text = user > 0 ? str(user, 0) : str();
    int row = 0;
    if (user > 0)
        row = webpages.find("name", page, "user", user_text);
    else if (domain > 0)
        row = webpages.find("name", page, "domain", domain_text, "user", str());
    else
        row = webpages.find("name", page, "domain", str());
    if (row <= 0) {
        row = webpages.new_row(true);
        if (row <= 0) return false;
        webpages.set(row, "name", page, db_table::in_memory, db_table::silently);
        webpages.set(row, "domain", domain_text, db_table::in_memory, db_table::silently);
        webpages.set(row, "user", user_text, db_table::in_memory, db_table::silently);
    }
    webpages.set(row, "timestamp", now_text(), db_table::in_memory, db_table::silently);
    webpages.set(row, "editor", str(), db_table::in_memory, db_table::silently);
    webpages.set(row, "content", content, db_table::to_file, db_table::notify);
    return true;
}

str load_template_text(int domain, int user, const str& page, bool default_copy, int level, bool remove,
                       int session_domain) {
    if (level != level_administrator && level != level_domain) return str();
    if (domain == 0 && level != level_administrator) return str();
    if (level == level_domain) {
        if (domain != session_domain) return str();
        if (user != 0 && user_domain(user) != session_domain) return str();
    }
    if (user != 0 && domain != 0 && user_domain(user) != domain) return str();
    str text;
    if (default_copy) {
        if (remove) delete_file(page, domain, user);
        text = get_domain_web_file(page, domain);
    } else {
        str last_modified;
        text = get_web_file(page, last_modified, domain, domain == 0 ? 0 : user);
    }
    return answer(text);
}

str ajax_load_template(const ajax_call& call) {
    if (!call.session) return str();
    str domain_argument = call.get("domain"), user_argument = call.get("user");
    int domain = domain_argument.empty() ? call.domain.to_int() : domain_argument.to_int();
    int user = user_argument.empty() ? call.account : user_argument.to_int();
    return load_template_text(domain, user, call.get("page"), call.get("default") == "true", call.session->level,
                              call.get("remove") == "true", call.domain.to_int());
}

str load_translation_text(const str& page, bool default_copy, const str& language, int level) {
    if (level != level_administrator) return str();
    str text = default_copy ? get_domain_web_file(dictionary_name, 0) : get_web_file(dictionary_name);
    std::vector<str> header = fields_of(csv_take_line(text));
    int column = -1;
    for (size_t i = 2; i < header.size(); i++)
        if (header[i] == language) {
            column = static_cast<int>(i);
            break;
        }
    if (column < 0) {
        log_line(log_webserver, level_event, "Language %s not found in dictionary", &language);
        return str();
    }
    str lines, area;
    while (!text.empty()) {
        std::vector<str> fields = fields_of(csv_take_line(text));
        if (fields.empty()) continue;
        if (!fields[0].empty()) area = fields[0];
        if (area != page || fields.size() < 2 || fields[1].empty()) continue;
        str value = static_cast<int>(fields.size()) > column ? fields[column] : str();
        lines += fields[1] + str(": ") + value + str("\r\n");
    }
    return answer(lines);
}

str ajax_load_translation(const ajax_call& call) {
    if (!call.session) return str();
    return load_translation_text(call.get("page"), call.get("default") == "true", call.get("lang"),
                                 call.session->level);
}

bool save_translation(const str& content, const str& page, const str& language) {
    // The submitted lines: "item: text".
    std::map<str, str> texts;
    str rest = content;
    while (!rest.empty()) {
        int end = 0;
        while (end < rest.length() && rest.at(end) != '\r' && rest.at(end) != '\n') end++;
        str line = rest.left(end);
        int skip = end;
        if (skip < rest.length()) {
            char first = static_cast<char>(rest.at(skip));
            skip++;
            if (skip < rest.length() && (rest.at(skip) == '\r' || rest.at(skip) == '\n') && rest.at(skip) != first)
                skip++;
        }
        rest = rest.substr(skip);
        str trimmed = line.trim_left(':');
        int colon = trimmed.find(":");
        str item = colon < 0 ? trimmed : trimmed.left(colon);
        if (item.empty()) continue;
        str text = colon < 0 ? str() : trimmed.substr(colon + 1).trim_left(':').trim(' ');
        texts[item] = text;
        set_dictionary_item(page, item, language, text);
    }

    str dictionary = get_web_file(dictionary_name);
    str header_line = csv_take_line(dictionary);
    std::vector<str> header = fields_of(header_line);
    // Every language column of the header is kept, the last of the
    // language's name taking the texts.
    int counted = 0, column = -1;
    for (size_t i = 2; i < header.size(); i++) {
        counted++;
        if (header[i] == language) column = static_cast<int>(i) - 2;
    }
    if (column < 0) {
        log_line(log_webserver, level_event, "Language %s not found in dictionary", &language);
        return false;
    }
    str out = header_line + str("\r\n"), area;
    std::map<str, bool> seen;
    auto language_fields = [&](const str& item, const std::vector<str>& fields) {
        str cells;
        int width = counted;
        if (static_cast<int>(fields.size()) - 2 > width) width = static_cast<int>(fields.size()) - 2;
        for (int i = 0; i < width; i++) {
            size_t at = static_cast<size_t>(i + 2);
            str value = i == column ? texts[item] : (at < fields.size() ? fields[at] : str());
            cells += str("\t") + csv_quote(value, '\t');
        }
        return cells;
    };
    while (!dictionary.empty()) {
        str line = csv_take_line(dictionary);
        std::vector<str> fields = fields_of(line);
        str first = fields.empty() ? str() : fields[0];
        if (!first.empty()) area = first;
        if (area != page) {
            out += line + str("\r\n");
            continue;
        }
        str item = fields.size() > 1 ? fields[1] : str();
        out += csv_quote(first, '\t') + str("\t") + csv_quote(item, '\t');
        if (!item.empty()) {
            out += language_fields(item, fields);
            seen[item] = true;
        }
        out += "\r\n";
    }
    // Items the dictionary did not have yet join the file as lines of the
    // page's area.
    for (const auto& [item, text] : texts) {
        if (seen.count(item) || text.empty()) continue;
        out += csv_quote(page, '\t') + str("\t") + csv_quote(item, '\t') + language_fields(item, {}) + str("\r\n");
    }
    store_page_copy(dictionary_name, 0, 0, out);
    if (ctrl_read_registry(setting::write_dict) == "true") write_file(out, dictionary_name);
    return true;
}
