// A table's part of the configuration document: one DeleteTable element and
// one SetEntry element per row with every column. Called by the settings
// export under ctrl_run_mutex; it only reads the table and never writes files.
#include <cstring>

#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/str_pool.h"
#include "core/xml.h"
#include "db/db_table.h"

namespace {

// Two passes over the same pieces: the first sums their lengths, the second
// copies them into one block of exactly that size.
struct document_writer {
    bool counting = true;
    long long total = 0;
    char* at = nullptr;

    void put(const char* text, int n) {
        if (counting) {
            total += n;
        } else if (n > 0) {
            std::memcpy(at, text, static_cast<size_t>(n));
            at += n;
        }
    }
    void put(const char* text) { put(text, static_cast<int>(std::strlen(text))); }
    void put(const str& s) { put(s.data(), s.length()); }
};

}  // namespace

str db_table::serialize_table() {
    ctrl_run_mutex.must_own("serialize_table", __LINE__);
    str table = xml_quote_attribute(name);
    // Quoted column names, in name order, with their positions.
    std::vector<std::pair<str, int>> quoted;
    quoted.reserve(columns.size());
    for (const auto& c : columns) quoted.emplace_back(xml_quote_attribute(c.first), c.second);

    document_writer w;
    str out;
    for (int pass = 0; pass < 2; pass++) {
        w.put("<DeleteTable table=");
        w.put(table);
        w.put("/>");
        for (const auto& r : rows) {
            str number = str_format("%d", r.first);
            w.put("<SetEntry table=");
            w.put(table);
            w.put(" row=\"");
            w.put(number);
            w.put("\">");
            for (const auto& c : quoted) {
                w.put("<Column name=");
                w.put(c.first);
                w.put(">");
                w.put(xml_escape(r.second.value(c.second)));
                w.put("</Column>");
            }
            w.put("</SetEntry>");
        }
        if (pass == 1) break;
        // A part that a `str` cannot hold is refused whole: a cut-off part
        // would read back as a table that lost rows.
        if (w.total > str_max_block) {
            if (log_enabled(log_general, level_always))
                log_add_message(log_general, level_always, str_format("Table %s is too large to export", &name),
                                str::null);
            return str();
        }
        out = str(static_cast<const void*>(nullptr), static_cast<int>(w.total));
        if (out.length() != w.total) return str();
        w.counting = false;
        w.at = out.writable_data();
    }
    return out;
}
