// The directory search: the request read, the candidates collected into
// the result map by their sort keys, and the entries sent in key order.
// Control side: every table read goes through the table store under
// ctrl_run_mutex and nothing is written; the address book is read from a
// copy made when the table has changed, which the searches share and go
// through, like the building of the answer, with the lock released.
#include "ldap/ldap_search.h"

#include <algorithm>
#include <set>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "ldap/ber.h"
#include "ldap/ldap_filter.h"
#include "settings/settings_registry.h"

namespace {

constexpr int default_size_limit = 1000;
const str key_trim(" \t\r\n");

bool full(const ldap_scope& scope, const ldap_result_map& result) {
    return static_cast<int>(result.size()) >= scope.limit;
}
// Adds the candidate under its key with its entry's content, unless the
// key is taken.
void add(ldap_result_map& result, const str& key, int kind, int row);
// The sort key of an entry_key text: lower case, trimmed.
str sort_key(const str& text) { return text.to_lower().trim(key_trim); }
str entry_key(const str& first, const str& last, int row, const char* kind);

bool uses_personal(const str& pref) { return pref.empty() || pref.equals("personal") || pref.equals("both"); }
bool uses_domain_wide(const str& pref) { return pref.empty() || pref.equals("domain") || pref.equals("both"); }

std::set<int> domain_extensions(const ldap_scope& scope, int max);

// The collectors; each stops once the map holds the limit.
void collect_entries(const ldap_scope& scope, const std::set<int>& rows, ldap_result_map& result);
void collect_aliases(const ldap_scope& scope, const std::set<int>& alias_rows, ldap_result_map& result);
// The accounts a prefix search or a browse may add after the address book,
// in order: no more than the limit can be taken.
void list_accounts(const ldap_scope& scope, const std::set<int>& rows, ldap_sources& sources);
void list_extensions_by_prefix(const ldap_scope& scope, const std::set<int>& rows, const str& prefix,
                               ldap_sources& sources);

// The attributes of one entry.
struct entry_values {
    str cn;
    str telephone;
    str mobile;
};
entry_values values_of(const ldap_candidate& candidate);
// The searchResultEntry content of the values (empty when cn is empty).
str entry_content(const entry_values& v);
// RFC 4514's escapes for an attribute value inside a DN.
str escape_dn_value(const str& value);
// The size limit of a request's sizeLimit: that, when 1 or more, but
// never beyond the setting ldap_size_limit (read at every search).
int size_limit(int64_t requested);
// Whether the scope is known: x bound as an extension with its row; logs why not.
bool scope_of(const ldap_exchange& x, ldap_scope& scope);
str done_message(int64_t message_id, ldap_result code, const str& diagnostic);
bool is_object_class(const ldap_filter& filter) { return filter.attribute.equals_nocase("objectClass"); }
// One leaf of an and/or/not filter against one candidate.
ldap_truth leaf_matches(const ldap_scope& scope, const ldap_candidate& candidate, const ldap_filter& leaf);
bool number_matches(const ldap_scope& scope, const ldap_candidate& candidate, const str& value);
bool prefix_matches(const ldap_candidate& candidate, const str& prefix);
// The filter with each number it compares turned into the global form
// (leaf_matches turns them for each candidate).
void resolve_numbers(const ldap_scope& scope, ldap_filter& filter);

// The address book's copy, current while adrbook has not changed since it
// was made; under ctrl_run_mutex (the searches keep their own reference).
std::shared_ptr<const ldap_book> book_copy;
// The copy, made again when the table has changed. Under ctrl_run_mutex.
std::shared_ptr<const ldap_book> current_book();
// Adds the copy's list of the user or domain numbered `key` (by its cell's
// text) to the sources, when there is one.
void take_list(ldap_sources& sources, const std::map<str, std::vector<int>>& lists, int key);

}  // namespace

// Every address-book row as the directory answers it, in row order, with
// the lists the personal and the domain-wide entries are found in. Made
// under ctrl_run_mutex, never changed after: a search reads it without the
// lock. The texts are views of the table's cells or made for the copy.
struct ldap_book {
    struct entry {
        str key;            // the sort key
        str content;        // the searchResultEntry's content; empty when cn is
        str number, speed;  // the cells a filter's number is compared with
    };
    // Where an entry's first and last name, which a prefix is compared
    // with, lie in `names`.
    struct name_places {
        int first_at = 0, first_length = 0, last_at = 0, last_length = 0;
    };
    uint64_t changes = 0;        // adrbook's count of changes when it was made
    std::vector<entry> entries;  // by row number
    // Every entry's names, by the same positions, apart from the rest and
    // one after the other in `names`: a search goes through all of them.
    std::vector<name_places> places;
    str names;
    // The first letter of each entry's first and last name, lower case (0
    // for an empty name), two a position: a name whose first letter is not
    // the prefix's is passed over without a look at the names.
    std::vector<char> initials;
    // Positions in entries, ascending: by the user cell, that user's
    // entries; by the domain cell, the domain's entries of no user.
    std::map<str, std::vector<int>> personal;
    std::map<str, std::vector<int>> domain_wide;
};

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Whether the first or the last name of the entry at the position begins
// with the prefix.
bool name_begins(const ldap_book& book, const char* names, size_t at, const char* prefix, int prefix_length) {
    if (prefix_length == 0) return true;
    char initial = lower_ascii(prefix[0]);
    const ldap_book::name_places& p = book.places[at];
    return (book.initials[2 * at] == initial &&
            begins_with_nocase(names + p.first_at, p.first_length, prefix, prefix_length)) ||
           (book.initials[2 * at + 1] == initial &&
            begins_with_nocase(names + p.last_at, p.last_length, prefix, prefix_length));
}
// A leaf of a resolved filter against an entry of the address book's copy,
// as leaf_matches answers for its row; names: the copy's names.
ldap_truth book_leaf_matches(const ldap_book& book, int at, const char* names, const ldap_filter& leaf);

}  // namespace

void ldap_search(ldap_exchange& x, int64_t message_id, const str& request) {
    str rest = request;
    int tag = 0;
    str base, scope_value, deref, size, time, types_only, filter_content;
    int filter_tag = 0;
    bool decoded = ber_decode(rest, tag, base) == ber_status::complete &&
                   ber_decode(rest, tag, scope_value) == ber_status::complete &&
                   ber_decode(rest, tag, deref) == ber_status::complete &&
                   ber_decode(rest, tag, size) == ber_status::complete &&
                   ber_decode(rest, tag, time) == ber_status::complete &&
                   ber_decode(rest, tag, types_only) == ber_status::complete &&
                   ber_decode(rest, filter_tag, filter_content) == ber_status::complete;
    if (!decoded) {
        x.output += done_message(message_id, ldap_result::protocol_error, str("Malformed searchRequest"));
        return;
    }
    ldap_scope scope;
    if (!scope_of(x, scope)) {
        x.output += done_message(message_id, ldap_result::insufficient_access_rights,
                                 str("Bind as an extension to search the directory"));
        return;
    }
    int64_t requested = 0;
    if (!ber_integer_value(size, requested)) requested = 0;
    scope.limit = size_limit(requested);

    ldap_filter filter;
    if (!parse_ldap_filter(filter_tag, filter_content, filter)) {
        log_line(log_ldap, level_info, "LDAP: search filter from %s not decoded", &x.peer);
        x.output += done_message(message_id, ldap_result::protocol_error, str("Malformed filter"));
        return;
    }
    ldap_result_map result;
    ldap_sources sources;
    // Every entry of this directory is a person: an assertion of its object
    // class, which phones put first, holds for all.
    if (filter.type == ldap_filter_type::equality && is_object_class(filter)) filter.type = ldap_filter_type::present;
    switch (filter.type) {
    case ldap_filter_type::equality: {
        log_line(log_ldap, level_detail, "Received searchRequest, equalityMatch (description=%s, value=%s)",
                 &filter.attribute, &filter.value);
        str value = filter.value;
        if (filter.attribute.equals("telephoneNumber")) value = to_global_number(scope.domain, value);
        ldap_find_by_number(scope, value, result);
        break;
    }
    case ldap_filter_type::substrings:
        if (!filter.searchable) break;
        log_line(log_ldap, level_detail, "Received searchRequest(type %d), substrings=%s", filter.substring_tag,
                 &filter.value);
        if (filter.attribute.equals_nocase("cn"))
            ldap_find_by_prefix(scope, filter.value, sources);
        else
            ldap_find_by_number(scope, to_global_number(scope.domain, filter.value), result);
        break;
    case ldap_filter_type::present: ldap_browse(scope, sources); break;
    case ldap_filter_type::and_:
    case ldap_filter_type::or_:
    case ldap_filter_type::not_:
        log_line(log_ldap, level_detail, "Received searchRequest, filter type %d", static_cast<int>(filter.type));
        ldap_find_by_filter(scope, filter, sources);
        break;
    default: {
        int type = static_cast<int>(filter.type);
        log_line(log_ldap, level_info, "Filter type %d not supported", type);
        x.output += done_message(message_id, ldap_result::unwilling_to_perform,
                                 str_format("Filter type %d not supported", type));
        return;
    }
    }
    // Everything the answer needs from the tables is copied: the other
    // connections' requests go on while this one's is put together.
    ctrl_run_mutex.unlock("ldap_search", __LINE__);
    ldap_collect(sources, scope.limit, result);
    sources = ldap_sources();
    int sent = 0;
    for (const auto& found : result) {
        if (sent >= scope.limit) break;
        if (found.second.empty()) continue;
        ldap_append_message(x.output, message_id, ber_tag::search_result_entry, found.second);
        sent++;
    }
    x.output += done_message(message_id, ldap_result::success, str());
    result.clear();
    ctrl_run_mutex.lock("ldap_search", __LINE__);
}

void ldap_find_by_number(const ldap_scope& scope, const str& value, ldap_result_map& result) {
    // An empty number would find every entry stored without one.
    if (value.empty()) return;
    str d(scope.domain, 0), owner(scope.user, 0), none;
    const int all = db_table::no_limit;
    // The entries of one owner (the user, or none for the domain's) whose
    // number, then whose speed-dial code, is the value.
    auto entries_of = [&](const str& user) {
        if (!full(scope, result))
            collect_entries(scope, adrbook.search("domain", d, "user", user, "number", value, all, 0, false), result);
        if (!full(scope, result))
            collect_entries(scope, adrbook.search("domain", d, "speed", value, "user", user, all, 0, false), result);
    };
    if (uses_personal(scope.adrbook_pref)) entries_of(owner);
    if (uses_domain_wide(scope.adrbook_pref)) entries_of(none);
    if (scope.include_local && !full(scope, result))
        collect_aliases(scope, user_alias.search("name", value, "domain", d, all, 0, false), result);
}

void ldap_find_by_prefix(const ldap_scope& scope, const str& prefix, ldap_sources& sources) {
    sources.by_prefix = true;
    sources.prefix = prefix;
    bool personal = uses_personal(scope.adrbook_pref), domain_wide = uses_domain_wide(scope.adrbook_pref);
    if (personal || domain_wide) sources.book = current_book();
    if (personal) take_list(sources, sources.book->personal, scope.user);
    if (domain_wide) take_list(sources, sources.book->domain_wide, scope.domain);
    if (scope.include_local)
        list_extensions_by_prefix(scope, domain_extensions(scope, db_table::no_limit), prefix, sources);
}

void ldap_browse(const ldap_scope& scope, ldap_sources& sources) {
    sources.book = current_book();
    if (scope.adrbook_pref.equals("domain")) {
        take_list(sources, sources.book->domain_wide, scope.domain);
    } else if (scope.adrbook_pref.equals("personal")) {
        take_list(sources, sources.book->personal, scope.user);
    } else {
        take_list(sources, sources.book->personal, scope.user);
        take_list(sources, sources.book->domain_wide, scope.domain);
    }
    if (scope.include_local) list_accounts(scope, domain_extensions(scope, scope.limit), sources);
}

void ldap_collect(const ldap_sources& sources, int limit, ldap_result_map& result) {
    auto full = [&]() { return static_cast<int>(result.size()) >= limit; };
    const char* names = sources.book && !sources.lists.empty() ? sources.book->names.data() : nullptr;
    const char* prefix = sources.prefix.data();
    int prefix_length = sources.prefix.length();
    const ldap_book* book = sources.book.get();
    auto consider = [&](int at) {
        auto place = static_cast<size_t>(at);
        if (sources.by_filter) {
            auto test = [&](const ldap_filter& leaf) { return book_leaf_matches(*book, at, names, leaf); };
            if (book->entries[place].content.empty() || evaluate_ldap_filter(sources.filter, test) != ldap_truth::true_)
                return;
        } else if (sources.by_prefix && !name_begins(*book, names, place, prefix, prefix_length)) {
            return;
        }
        result.emplace(book->entries[place].key, book->entries[place].content);
    };
    if (sources.by_filter) {
        std::vector<int> rows;
        for (const std::vector<int>* list : sources.lists) {
            auto middle = static_cast<std::ptrdiff_t>(rows.size());
            rows.insert(rows.end(), list->begin(), list->end());
            std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end());
        }
        for (int at : rows) {
            if (full()) return;
            consider(at);
        }
    } else {
        for (const std::vector<int>* list : sources.lists) {
            for (int at : *list) {
                if (full()) return;
                consider(at);
            }
        }
    }
    for (const auto& account : sources.accounts) {
        if (full()) return;
        result.emplace(account.first, account.second);
    }
}

void ldap_find_by_filter(const ldap_scope& scope, const ldap_filter& filter, ldap_sources& sources) {
    sources.by_filter = true;
    sources.filter = filter;
    resolve_numbers(scope, sources.filter);
    bool personal = uses_personal(scope.adrbook_pref), domain_wide = uses_domain_wide(scope.adrbook_pref);
    if (personal || domain_wide) sources.book = current_book();
    if (personal) take_list(sources, sources.book->personal, scope.user);
    if (domain_wide) take_list(sources, sources.book->domain_wide, scope.domain);
    if (!scope.include_local) return;
    // The accounts are tested here, against the tables: an account the
    // filter holds true for and that has a name is one the answer may take.
    for (int row : users.search("domain", str(scope.domain, 0), db_table::no_limit, 0, false)) {
        if (static_cast<int>(sources.accounts.size()) >= scope.limit) return;
        ldap_candidate candidate{0, row};
        auto test = [&](const ldap_filter& leaf) { return leaf_matches(scope, candidate, leaf); };
        if (evaluate_ldap_filter(filter, test) != ldap_truth::true_) continue;
        str content = ldap_entry_content(candidate);
        if (content.empty()) continue;
        str key = str_format("%d e", row);
        if (users.get(row, "type").equals("extensions")) {
            int x = users.get_int(row, "id");
            key = entry_key(extensions.get(x, "first_name"), extensions.get(x, "display_name"), row, "e");
        }
        sources.accounts.emplace_back(sort_key(key), content);
    }
}

str ldap_entry_content(const ldap_candidate& candidate) { return entry_content(values_of(candidate)); }

namespace {

void add(ldap_result_map& result, const str& key, int kind, int row) {
    auto placed = result.try_emplace(sort_key(key));
    if (placed.second) placed.first->second = ldap_entry_content(ldap_candidate{kind, row});
}

str entry_key(const str& first, const str& last, int row, const char* kind) {
    return str_format("%s %s %d %S", &first, &last, row, kind);
}

std::set<int> domain_extensions(const ldap_scope& scope, int max) {
    return users.search("domain", str(scope.domain, 0), "type", str("extensions"), max, 0, false);
}

void collect_entries(const ldap_scope& scope, const std::set<int>& rows, ldap_result_map& result) {
    for (int row : rows) {
        if (full(scope, result)) return;
        add(result, entry_key(adrbook.get(row, "first"), adrbook.get(row, "name"), row, "a"), 1, row);
    }
}

void collect_aliases(const ldap_scope& scope, const std::set<int>& alias_rows, ldap_result_map& result) {
    for (int alias : alias_rows) {
        if (full(scope, result)) return;
        int account = user_alias.get_int(alias, "user");
        if (account > 0) add(result, str_format("%d e", account), 0, account);
    }
}

void list_accounts(const ldap_scope& scope, const std::set<int>& rows, ldap_sources& sources) {
    for (int row : rows) {
        if (static_cast<int>(sources.accounts.size()) >= scope.limit) return;
        sources.accounts.emplace_back(sort_key(str_format("%d e", row)), ldap_entry_content({0, row}));
    }
}

void list_extensions_by_prefix(const ldap_scope& scope, const std::set<int>& rows, const str& prefix,
                               ldap_sources& sources) {
    for (int row : rows) {
        if (static_cast<int>(sources.accounts.size()) >= scope.limit) return;
        int x = users.get_int(row, "id");
        str first = extensions.get(x, "first_name"), last = extensions.get(x, "display_name");
        if (begins_with_nocase(first, prefix) || begins_with_nocase(last, prefix))
            sources.accounts.emplace_back(sort_key(entry_key(first, last, row, "e")), ldap_entry_content({0, row}));
    }
}

entry_values values_of(const ldap_candidate& candidate) {
    entry_values v;
    if (candidate.kind == 1) {
        v.cn = (adrbook.get(candidate.row, "first") + str(" ") + adrbook.get(candidate.row, "name")).trim(key_trim);
        v.telephone = adrbook.get(candidate.row, "display_number");
        // An entry stored without its shown form still has a number to dial.
        if (v.telephone.empty()) v.telephone = adrbook.get(candidate.row, "number");
        return v;
    }
    str type = users.get(candidate.row, "type");
    int x = users.get_int(candidate.row, "id");
    if (type.equals("extensions")) {
        v.cn = (extensions.get(x, "first_name") + str(" ") + extensions.get(x, "display_name")).trim(key_trim);
        v.mobile = extensions.get(x, "cell_dis").word(0, str(" "));
    } else if (const account_type* t = find_account_type(type); t && t->has(account_in_directory)) {
        v.cn = type_row_name(type, x);
    }
    if (!v.cn.empty()) v.telephone = user_name(candidate.row);
    return v;
}

str entry_content(const entry_values& v) {
    if (v.cn.empty()) return str();
    auto attribute = [](const char* name, const str& value) {
        if (value.empty()) return str();
        return ber_encode(ber_tag::sequence, ber_encode(ber_tag::octet_string, str(name)) +
                                                 ber_encode(ber_tag::set, ber_encode(ber_tag::octet_string, value)));
    };
    str attributes = attribute("cn", v.cn) + attribute("telephoneNumber", v.telephone) +
                     attribute("mobileTelephoneNumber", v.mobile);
    return ber_encode(ber_tag::octet_string, str("CN=") + escape_dn_value(v.cn)) +
           ber_encode(ber_tag::sequence, attributes);
}

str escape_dn_value(const str& value) {
    str out;
    for (int i = 0; i < value.length(); i++) {
        char c = static_cast<char>(value.at(i));
        bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '=';
        bool edge = (i == 0 && (c == ' ' || c == '#')) || (i == value.length() - 1 && c == ' ');
        if (special || edge) out += '\\';
        out += c;
    }
    return out;
}

int size_limit(int64_t requested) {
    int setting_limit = ctrl_read_registry(setting::ldap_size_limit).to_int();
    if (setting_limit < 1) setting_limit = default_size_limit;
    if (requested >= 1 && requested < setting_limit) return static_cast<int>(requested);
    return setting_limit;
}

bool scope_of(const ldap_exchange& x, ldap_scope& scope) {
    if (!users.get(x.user, "type").equals("extensions")) {
        log_line(log_ldap, level_warning, "LDAP request coming from a non-extension user id %d", x.user);
        return false;
    }
    int extension = users.get_int(x.user, "id");
    if (extension <= 0 || !extensions.has_row(extension)) {
        log_line(log_ldap, level_warning, "LDAP request coming from a unknown-extension user id %d", x.user);
        return false;
    }
    scope.user = x.user;
    scope.domain = user_domain(x.user);
    scope.adrbook_pref = extensions.get(extension, "adrbook_pref");
    scope.include_local = !extensions.get(extension, "include_local").equals("false");
    return true;
}

str done_message(int64_t message_id, ldap_result code, const str& diagnostic) {
    return ldap_message(message_id, ber_tag::search_result_done, ldap_result_body(code, diagnostic));
}

ldap_truth leaf_matches(const ldap_scope& scope, const ldap_candidate& candidate, const ldap_filter& leaf) {
    auto truth = [](bool b) { return b ? ldap_truth::true_ : ldap_truth::false_; };
    if (leaf.type == ldap_filter_type::equality && is_object_class(leaf)) return ldap_truth::true_;
    switch (leaf.type) {
    case ldap_filter_type::present: return ldap_truth::true_;
    case ldap_filter_type::equality: {
        str value = leaf.value;
        if (leaf.attribute.equals("telephoneNumber")) value = to_global_number(scope.domain, value);
        return truth(number_matches(scope, candidate, value));
    }
    case ldap_filter_type::substrings:
        if (!leaf.searchable) return ldap_truth::false_;
        if (leaf.attribute.equals_nocase("cn")) return truth(prefix_matches(candidate, leaf.value));
        return truth(number_matches(scope, candidate, to_global_number(scope.domain, leaf.value)));
    default: return ldap_truth::undefined;
    }
}

bool number_matches(const ldap_scope& scope, const ldap_candidate& candidate, const str& value) {
    if (value.empty()) return false;
    if (candidate.kind == 1)
        return adrbook.get(candidate.row, "number") == value || adrbook.get(candidate.row, "speed") == value;
    return user_alias.find("user", str(candidate.row, 0), "name", value, "domain", str(scope.domain, 0)) > 0;
}

bool prefix_matches(const ldap_candidate& candidate, const str& prefix) {
    if (candidate.kind == 1)
        return begins_with_nocase(adrbook.get(candidate.row, "first"), prefix) ||
               begins_with_nocase(adrbook.get(candidate.row, "name"), prefix);
    if (!users.get(candidate.row, "type").equals("extensions")) return false;
    int x = users.get_int(candidate.row, "id");
    return begins_with_nocase(extensions.get(x, "first_name"), prefix) ||
           begins_with_nocase(extensions.get(x, "display_name"), prefix);
}

void resolve_numbers(const ldap_scope& scope, ldap_filter& filter) {
    for (ldap_filter& member : filter.children) resolve_numbers(scope, member);
    if (filter.type == ldap_filter_type::equality && !is_object_class(filter) &&
        filter.attribute.equals("telephoneNumber"))
        filter.value = to_global_number(scope.domain, filter.value);
    else if (filter.type == ldap_filter_type::substrings && filter.searchable && !filter.attribute.equals_nocase("cn"))
        filter.value = to_global_number(scope.domain, filter.value);
}

ldap_truth book_leaf_matches(const ldap_book& book, int at, const char* names, const ldap_filter& leaf) {
    const ldap_book::entry& e = book.entries[static_cast<size_t>(at)];
    auto truth = [](bool b) { return b ? ldap_truth::true_ : ldap_truth::false_; };
    auto number_is = [&](const str& value) { return !value.empty() && (e.number == value || e.speed == value); };
    if (leaf.type == ldap_filter_type::equality && is_object_class(leaf)) return ldap_truth::true_;
    switch (leaf.type) {
    case ldap_filter_type::present: return ldap_truth::true_;
    case ldap_filter_type::equality: return truth(number_is(leaf.value));
    case ldap_filter_type::substrings: {
        if (!leaf.searchable) return ldap_truth::false_;
        if (!leaf.attribute.equals_nocase("cn")) return truth(number_is(leaf.value));
        return truth(name_begins(book, names, static_cast<size_t>(at), leaf.value.data(), leaf.value.length()));
    }
    default: return ldap_truth::undefined;
    }
}

std::shared_ptr<const ldap_book> current_book() {
    if (book_copy && book_copy->changes == adrbook.revision.load()) return book_copy;
    auto book = std::make_shared<ldap_book>();
    book->changes = adrbook.revision.load();
    for (int row = adrbook.first_row(); row; row = adrbook.next_row(row)) {
        ldap_book::entry e;
        str first = adrbook.get(row, "first"), last = adrbook.get(row, "name");
        // A name that did not fit (memory short) is left empty, so that no
        // search reads past the names.
        auto place = [&](const str& name, int& at, int& length) {
            at = book->names.length();
            book->names += name;
            length = book->names.length() - at;
        };
        ldap_book::name_places p;
        place(first, p.first_at, p.first_length);
        place(last, p.last_at, p.last_length);
        book->places.push_back(p);
        book->initials.push_back(p.first_length > 0 ? lower_ascii(static_cast<char>(book->names.at(p.first_at))) : 0);
        book->initials.push_back(p.last_length > 0 ? lower_ascii(static_cast<char>(book->names.at(p.last_at))) : 0);
        e.key = sort_key(entry_key(first, last, row, "a"));
        e.number = adrbook.get(row, "number");
        e.speed = adrbook.get(row, "speed");
        e.content = ldap_entry_content({1, row});
        int at = static_cast<int>(book->entries.size());
        str user = adrbook.get(row, "user");
        if (user.empty())
            book->domain_wide[adrbook.get(row, "domain")].push_back(at);
        else
            book->personal[user].push_back(at);
        book->entries.push_back(std::move(e));
    }
    book_copy = book;
    return book_copy;
}

void take_list(ldap_sources& sources, const std::map<str, std::vector<int>>& lists, int key) {
    auto found = lists.find(str(key, 0));
    if (found != lists.end()) sources.lists.push_back(&found->second);
}

}  // namespace
