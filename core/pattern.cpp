// The pattern engine for dial plans, routing, ENUM and phone recognition: parses each pattern once
// per thread (the parsed programs are kept by pattern text), matches it with one look-ahead per repetition and no
// backtracking, builds replacements and ENUM names. Subjects are hostile: work and depth are bounded, and no byte
// outside the given strings is ever read.
#include "core/pattern.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/str_pool.h"

namespace {

constexpr int rx_unbounded = INT_MAX;

// Steps one search may take (pattern bytes scanned, start positions, item
// repetitions). Stored rules with the short subjects the callers pass stay far
// below it; a pair that gets there is reported as no match.
constexpr long long rx_work_budget = 1LL << 24;
// Nested evaluations (look-aheads and group contents) one search may stack.
constexpr int rx_depth_limit = 256;
// Work after which a search starts to remember evaluated (item, position)
// pairs, the largest number of pairs it remembers, and how many of them may
// carry stored groups.
constexpr long long rx_cache_after = 512;
constexpr int rx_cache_max_bits = 17;
constexpr size_t rx_cache_max_groups = 1 << 14;
// Group numbers grow without bound in repeated groups; past this they all
// mean "above 9", so the counter is clamped instead of overflowing.
constexpr int rx_counter_cap = 1 << 30;
// Only numbers 1 to 9 are stored. A nested evaluation starts at a counter of
// at least 1, so its own relative numbers 0 to 8 are the ones that can matter.
constexpr int rx_slots = 9;

enum rx_kind : unsigned char { rx_literal, rx_any, rx_start, rx_end, rx_class, rx_group, rx_invalid };

struct rx_range {
    unsigned char lo, hi;
};

struct rx_item {
    rx_kind kind;
    unsigned char byte;  // literal
    bool negate;         // class
    int first_range;     // class: its members in rx_program::ranges
    int range_count;
    int node;      // group: the node of its content
    int alt_end;   // index after the last item of this item's alternative
    int min, max;  // repetitions
};

struct rx_alt {
    int first_item, item_count;
};

struct rx_node {
    int first_alt, alt_count;
};

struct rx_program {
    std::vector<rx_item> items;
    std::vector<rx_alt> alts;
    std::vector<rx_node> nodes;  // node 0 is the whole pattern
    std::vector<rx_range> ranges;
};

// ---- parsing --------------------------------------------------------------

struct rx_parser {
    const unsigned char* p;
    rx_program& prog;
    long long& steps;
    bool& aborted;

    struct pending {
        int node, from, to;
    };
    std::vector<pending> queue;
    bool invalid = false;  // an atom without its closing bracket or escaped byte

    rx_parser(const str& pattern, rx_program& program, long long& step_count, bool& stop)
        : p(pattern.udata()), prog(program), steps(step_count), aborted(stop) {}

    bool spend() {
        if (++steps > rx_work_budget) aborted = true;
        return !aborted;
    }

    // Index after the "]" closing the class whose "[" is at pos, or -1. The
    // first content byte is always a member, so "[]" and "[^]" do not close.
    int class_end(int pos, int end) {
        int i = pos + 1;
        if (i < end && p[i] == '^') i++;
        for (int j = i + 1; j < end; j++) {
            if (!spend()) return -1;
            if (p[j] == ']') return j + 1;
        }
        return -1;
    }

    // Index after the ")" matching the "(" at pos, or -1. Classes are skipped
    // whole; a backslash protects nothing here.
    int group_end(int pos, int end) {
        int depth = 0;
        for (int i = pos; i < end;) {
            if (!spend()) return -1;
            unsigned char c = p[i];
            if (c == '[') {
                i = class_end(i, end);
                if (i < 0) return -1;
                continue;
            }
            if (c == '(') {
                depth++;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
            i++;
        }
        return -1;
    }

    // Members of the class content [from, to): backslashes resolved first,
    // then "x-y" taken as ranges.
    void class_members(rx_item& it, int from, int to) {
        std::vector<unsigned char> bytes;
        for (int i = from; i < to; i++) {
            // A backslash that ends the content stands for itself.
            if (p[i] == '\\' && i + 1 < to) i++;
            bytes.push_back(p[i]);
        }
        it.first_range = static_cast<int>(prog.ranges.size());
        int m = static_cast<int>(bytes.size());
        for (int k = 0; k < m;) {
            if (k + 2 < m && bytes[k + 1] == '-') {
                prog.ranges.push_back({bytes[k], bytes[k + 2]});
                k += 3;
            } else {
                prog.ranges.push_back({bytes[k], bytes[k]});
                k++;
            }
        }
        it.range_count = static_cast<int>(prog.ranges.size()) - it.first_range;
    }

    // Reads the atom at pos into it; returns the index after it, or -1 when
    // the atom is invalid (a class or group without its closing bracket, a
    // backslash at the end).
    int regex_atom_token(int pos, int end, rx_item& it) {
        unsigned char c = p[pos];
        switch (c) {
        case '[': {
            int after = class_end(pos, end);
            if (after < 0) return -1;
            int from = pos + 1;
            if (p[from] == '^') {
                it.negate = true;
                from++;
            }
            it.kind = rx_class;
            class_members(it, from, after - 1);
            return after;
        }
        case '(': {
            int after = group_end(pos, end);
            if (after < 0) return -1;
            it.kind = rx_group;
            it.node = static_cast<int>(prog.nodes.size());
            prog.nodes.push_back({0, 0});
            queue.push_back({it.node, pos + 1, after - 1});
            return after;
        }
        case '\\':
            if (pos + 1 >= end) return -1;
            it.kind = rx_literal;
            it.byte = p[pos + 1];
            return pos + 2;
        case '.': it.kind = rx_any; return pos + 1;
        case '^': it.kind = rx_start; return pos + 1;
        case '$': it.kind = rx_end; return pos + 1;
        default:
            it.kind = rx_literal;
            it.byte = c;
            return pos + 1;
        }
    }

    // A brace count: decimal, blanks and a sign allowed, anything else ends
    // it; clamped instead of wrapping.
    static int quantifier_number(const str& text) {
        const unsigned char* q = text.udata();
        int n = text.length(), i = 0;
        while (i < n && (q[i] == ' ' || q[i] == '\t')) i++;
        if (i < n && q[i] == '+') i++;
        bool negative = i < n && q[i] == '-';
        if (negative) i++;
        long long value = 0;
        for (; i < n && q[i] >= '0' && q[i] <= '9'; i++) {
            value = value * 10 + (q[i] - '0');
            if (value > rx_unbounded) value = rx_unbounded;
        }
        return static_cast<int>(negative ? -value : value);
    }

    // The counts of the brace text between "{" and "}".
    static void regex_parse_quantifier(const str& text, int& min, int& max) {
        min = quantifier_number(text.field(0, ','));
        if (!text.empty() && text.at(text.length() - 1) == ',') {
            max = rx_unbounded;
            return;
        }
        int n = quantifier_number(text.field(1, ','));
        max = n < 1 ? min : n;
    }

    // Reads the quantifier at pos (if any) into it; returns the index after it.
    int regex_quantifier_token(const str& pattern, int pos, int end, rx_item& it) {
        it.min = it.max = 1;
        if (pos >= end) return pos;
        switch (p[pos]) {
        case '*':
            it.min = 0;
            it.max = rx_unbounded;
            return pos + 1;
        case '+': it.max = rx_unbounded; return pos + 1;
        case '?': it.min = 0; return pos + 1;
        case '{':
            for (int j = pos + 1; j < end; j++) {
                if (!spend()) return end;
                if (p[j] == '}') {
                    regex_parse_quantifier(pattern.substr(pos + 1, j - pos - 1), it.min, it.max);
                    return j + 1;
                }
            }
            return pos;  // no "}": the "{" is the next atom
        default: return pos;
        }
    }

    // Splits [from, to) at each "|" standing where an atom is expected and
    // reads the items of each alternative. Group contents are queued, so the
    // items of one alternative stay adjacent.
    void parse_node(const str& pattern, int node, int from, int to) {
        prog.nodes[node].first_alt = static_cast<int>(prog.alts.size());
        prog.alts.push_back({static_cast<int>(prog.items.size()), 0});
        int pos = from;
        while (pos < to && spend()) {
            if (p[pos] == '|') {
                prog.alts.push_back({static_cast<int>(prog.items.size()), 0});
                pos++;
                continue;
            }
            rx_item it{};
            int next = regex_atom_token(pos, to, it);
            if (next < 0) {
                // Where a broken atom ends cannot be told, so nothing after
                // it is read; the whole pattern then matches nothing.
                invalid = true;
                it = rx_item{};
                it.kind = rx_invalid;
                it.min = it.max = 1;
                prog.items.push_back(it);
                break;
            }
            pos = regex_quantifier_token(pattern, next, to, it);
            prog.items.push_back(it);
        }
        int alt_count = static_cast<int>(prog.alts.size()) - prog.nodes[node].first_alt;
        prog.nodes[node].alt_count = alt_count;
        int items_end = static_cast<int>(prog.items.size());
        for (int a = prog.nodes[node].first_alt; a < prog.nodes[node].first_alt + alt_count; a++) {
            rx_alt& alt = prog.alts[a];
            int last = a + 1 < static_cast<int>(prog.alts.size()) ? prog.alts[a + 1].first_item : items_end;
            alt.item_count = last - alt.first_item;
            for (int i = alt.first_item; i < last; i++) prog.items[i].alt_end = last;
        }
    }

    void parse(const str& pattern) {
        prog.nodes.push_back({0, 0});
        queue.push_back({0, 0, pattern.length()});
        for (size_t k = 0; k < queue.size() && !aborted; k++) {
            pending job = queue[k];
            parse_node(pattern, job.node, job.from, job.to);
        }
    }
};

// ---- matching ---------------------------------------------------------------

// What an evaluation did besides consuming units: how far it moved the group
// counter and which groups (numbered from its own start, 0 to 8) it stored,
// as ranges of subject units. Matching never depends on these, so a
// remembered evaluation can be replayed at any counter.
struct rx_effects {
    int delta;
    unsigned short mask;
    int from[rx_slots];
    int to[rx_slots];

    void clear() { std::memset(this, 0, sizeof(*this)); }

    void store(int number, int a, int b) {
        if (number < 0 || number >= rx_slots) return;
        mask = static_cast<unsigned short>(mask | (1u << number));
        from[number] = a;
        to[number] = b;
    }

    void advance(long long by) {
        long long d = delta + by;
        delta = d > rx_counter_cap ? rx_counter_cap : static_cast<int>(d);
    }

    // Appends what `later` did, as if it ran at this point.
    void then(const rx_effects& later) {
        for (int k = 0; k < rx_slots; k++) {
            if (later.mask & (1u << k)) store(delta + k, later.from[k], later.to[k]);
        }
        advance(later.delta);
    }
};

struct rx_cache_entry {
    long long key;  // -1 when free
    int length;
    int delta;
    int groups;  // index into rx_matcher::cached_groups, -1 for none
};

struct rx_cached_groups {
    unsigned short mask;
    int from[rx_slots];
    int to[rx_slots];
};

struct rx_matcher {
    const rx_program& prog;
    const unsigned char* s;  // subject bytes
    int n;                   // subject length
    int units;               // n + 2: the start unit, the bytes, the end unit
    bool fold;
    long long& steps;
    bool& aborted;
    int depth = 0;
    std::vector<rx_cache_entry> cache;
    std::vector<rx_cached_groups> cached_groups;
    int cache_bits = 0;

    rx_matcher(const rx_program& program, const str& subject, bool fold_case, long long& step_count, bool& stop)
        : prog(program),
          s(subject.udata()),
          n(subject.length()),
          units(subject.length() + 2),
          fold(fold_case),
          steps(step_count),
          aborted(stop) {}

    bool spend() {
        if (++steps > rx_work_budget) aborted = true;
        return !aborted;
    }

    static unsigned char regex_fold_case(unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    }

    bool regex_class_match(const rx_item& it, unsigned char c) const {
        if (fold) c = regex_fold_case(c);
        bool member = false;
        for (int k = 0; k < it.range_count && !member; k++) {
            rx_range r = prog.ranges[it.first_range + k];
            if (fold) {
                r.lo = regex_fold_case(r.lo);
                r.hi = regex_fold_case(r.hi);
            }
            member = c >= r.lo && c <= r.hi;
        }
        return member != it.negate;
    }

    rx_cache_entry* cache_slot(long long key) {
        if (cache.empty()) {
            if (steps < rx_cache_after) return nullptr;
            long long want = 2LL * static_cast<long long>(prog.items.size()) * units;
            cache_bits = 8;
            while (cache_bits < rx_cache_max_bits && (1LL << cache_bits) < want) cache_bits++;
            cache.resize(size_t{1} << cache_bits);
            for (rx_cache_entry& e : cache) e.key = -1;
        }
        unsigned long long h = static_cast<unsigned long long>(key) * 0x9E3779B97F4A7C15ull;
        return &cache[h >> (64 - cache_bits)];
    }

    // One occurrence of the atom at unit pos: the units consumed, or -1.
    int match_atom(const rx_item& it, int pos, rx_effects& acc) {
        bool is_byte = pos >= 1 && pos <= n;
        switch (it.kind) {
        case rx_literal: return is_byte && s[pos - 1] == it.byte ? 1 : -1;
        case rx_any: return is_byte ? 1 : -1;
        case rx_start: return pos == 0 ? 1 : -1;
        case rx_end: return pos == n + 1 ? 1 : -1;
        case rx_class: return is_byte && regex_class_match(it, s[pos - 1]) ? 1 : -1;
        case rx_group: {
            int number = acc.delta;
            acc.advance(1);
            int length = regex_match_alternatives(it.node, pos, acc);
            if (length > 0) {
                acc.store(number, pos, pos + length);
                return length;
            }
            acc.delta = number;
            return -1;
        }
        case rx_invalid: break;
        }
        return -1;
    }

    // The items from i to the end of their alternative, matched at pos.
    int match_items(int i, int alt_end, int pos, rx_effects& acc) {
        int begin = pos;
        rx_effects ahead;
        for (; i < alt_end; i++) {
            const rx_item& it = prog.items[i];
            if (it.kind == rx_invalid || !spend()) return -1;
            int count = 0;
            int ahead_length = -1;
            while (pos < units && count < it.max) {
                if (!spend()) return -1;
                if (count >= it.min && i + 1 < alt_end) {
                    int length = regex_match_here(i + 1, pos, ahead);
                    if (aborted) return -1;
                    acc.then(ahead);
                    if (length > 0) {
                        ahead_length = length;
                        break;
                    }
                }
                int used = match_atom(it, pos, acc);
                if (aborted) return -1;
                if (used < 0) break;
                count++;
                pos += used;
            }
            if (count < it.min) return -1;
            if (ahead_length > 0) {
                // Matching the rest again gives what the look-ahead gave; only
                // the group numbers move on.
                acc.then(ahead);
                return pos + ahead_length - begin;
            }
        }
        return pos - begin;
    }

    // The rest of an alternative from item i, at unit pos: the units
    // consumed (0 for an empty rest), or -1. out receives its effects.
    int regex_match_here(int i, int pos, rx_effects& out) {
        out.clear();
        if (aborted) return -1;
        int alt_end = prog.items[i].alt_end;
        long long key = static_cast<long long>(i) * units + pos;
        if (rx_cache_entry* e = cache.empty() ? nullptr : cache_slot(key)) {
            if (e->key == key) {
                out.delta = e->delta;
                if (e->groups >= 0) {
                    const rx_cached_groups& g = cached_groups[static_cast<size_t>(e->groups)];
                    out.mask = g.mask;
                    std::memcpy(out.from, g.from, sizeof(out.from));
                    std::memcpy(out.to, g.to, sizeof(out.to));
                }
                return e->length;
            }
        }
        if (depth >= rx_depth_limit) {
            aborted = true;
            return -1;
        }
        depth++;
        int length = match_items(i, alt_end, pos, out);
        depth--;
        if (aborted) return -1;
        rx_cache_entry* e = cache_slot(key);
        if (e && (out.mask == 0 || cached_groups.size() < rx_cache_max_groups)) {
            e->key = key;
            e->length = length;
            e->delta = out.delta;
            e->groups = -1;
            if (out.mask != 0) {
                e->groups = static_cast<int>(cached_groups.size());
                rx_cached_groups g;
                g.mask = out.mask;
                std::memcpy(g.from, out.from, sizeof(g.from));
                std::memcpy(g.to, out.to, sizeof(g.to));
                cached_groups.push_back(g);
            }
        }
        return length;
    }

    // The alternatives of a node at unit pos, left to right: the first that
    // consumes something wins. Effects of every attempt are kept in acc.
    int regex_match_alternatives(int node, int pos, rx_effects& acc) {
        const rx_node& nd = prog.nodes[node];
        rx_effects e;
        for (int a = nd.first_alt; a < nd.first_alt + nd.alt_count; a++) {
            if (!spend()) return -1;
            const rx_alt& alt = prog.alts[a];
            int length = 0;
            if (alt.item_count > 0) {
                length = regex_match_here(alt.first_item, pos, e);
                if (aborted) return -1;
                acc.then(e);
            }
            if (nd.alt_count == 1 || length > 0) return length;
        }
        return -1;
    }
};

// Group texts by number (1 to 9; 0 is the whole match) and the next number.
struct regex_captures {
    str texts[10];
    int next = 0;
};

// The subject text covered by the units [a, b), start and end units dropped.
str decode_units(const str& subject, int a, int b) {
    int n = subject.length();
    int from = a < 1 ? 1 : a;
    int to = b > n + 1 ? n + 1 : b;
    if (to <= from) return str();
    return subject.substr(from - 1, to - from);
}

struct rx_compiled {
    rx_program prog;
    long long steps = 0;  // spent parsing
    bool usable = false;
};

void compile_into(const str& pattern, rx_compiled& c) {
    bool aborted = false;
    rx_parser parser(pattern, c.prog, c.steps, aborted);
    parser.parse(pattern);
    c.usable = !aborted && !parser.invalid;
}

// Dial plans, routing and number recognition match the same few stored
// patterns on every call, so each thread keeps the parsed programs by
// pattern text: no lock, at most rx_kept_patterns of them (emptied when
// full), and only patterns short enough to be stored rules. A longer
// pattern is parsed into own, as before.
constexpr size_t rx_kept_patterns = 512;
constexpr int rx_kept_pattern_length = 256;

const rx_compiled& compiled_pattern(const str& pattern, rx_compiled& own) {
    if (pattern.length() > rx_kept_pattern_length) {
        compile_into(pattern, own);
        return own;
    }
    thread_local std::map<std::string, rx_compiled> kept;
    std::string key(pattern.data(), static_cast<size_t>(pattern.length()));
    auto it = kept.find(key);
    if (it != kept.end()) return it->second;
    if (kept.size() >= rx_kept_patterns) kept.clear();
    rx_compiled& c = kept[key];
    compile_into(pattern, c);
    return c;
}

// Tries every start position; true with captures.texts[0] set on a match.
bool run_search(const str& subject, const str& pattern, bool fold, regex_captures& captures) {
    // The subject plus two marker units must stay a valid int position.
    if (subject.length() > INT_MAX - 3) return false;
    rx_compiled own;
    const rx_compiled& c = compiled_pattern(pattern, own);
    if (!c.usable) return false;
    // The search's work budget includes the parse, as when it parsed itself.
    long long steps = c.steps;
    bool aborted = false;
    rx_matcher m(c.prog, subject, fold, steps, aborted);
    rx_effects e;
    for (int pos = 0; pos < m.units; pos++) {
        if (!m.spend()) return false;
        captures.next = 1;
        e.clear();
        int length = m.regex_match_alternatives(0, pos, e);
        if (aborted) return false;
        for (int k = 0; k < rx_slots; k++) {
            if (e.mask & (1u << k)) captures.texts[1 + k] = decode_units(subject, e.from[k], e.to[k]);
        }
        captures.next = e.delta >= INT_MAX - 1 ? INT_MAX : 1 + e.delta;
        if (length > 0) {
            str text = decode_units(subject, pos, pos + length);
            if (!text.empty()) {
                captures.texts[0] = text;
                return true;
            }
        }
    }
    return false;
}

bool is_prefix_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '/';
}

// False when the pattern starts with a literal run, followed by something
// else, that the subject does not contain; the rule then gives no match
// without matching, even where the pattern makes the prefix optional.
bool literal_prefix_present(const str& subject, const str& pattern) {
    const unsigned char* p = pattern.udata();
    int n = pattern.length(), run = 0;
    while (run < n && is_prefix_byte(p[run])) run++;
    if (run == 0 || run == n) return true;
    return subject.find(pattern.left(run)) >= 0;
}

bool append_checked(str& out, const str& piece) {
    if (static_cast<long long>(out.length()) + piece.length() > str_max_block) return false;
    out += piece;
    return true;
}

const regex_substitutions& empty_substitutions() {
    // Never destroyed, so calls during exit stay valid.
    static const regex_substitutions* empty = new regex_substitutions();
    return *empty;
}

}  // namespace

regex_rule_parts split_rule(const str& rule) {
    regex_rule_parts parts;
    int n = rule.length();
    if (n == 0) return parts;
    const unsigned char* p = rule.udata();
    unsigned char delimiter = p[0];
    str* slots[3] = {&parts.pattern, &parts.replacement, &parts.flags};
    int part = 0, from = 1;
    for (int i = 1; i <= n && part < 3; i++) {
        if (i == n || p[i] == delimiter) {
            *slots[part++] = rule.substr(from, i - from);
            from = i + 1;
        }
    }
    return parts;
}

bool regex_usable(const str& pattern) {
    rx_compiled own;
    return compiled_pattern(pattern, own).usable;
}

str regex_search(const str& subject, const str& pattern, bool fold) {
    regex_captures captures;
    if (!run_search(subject, pattern, fold, captures)) return str();
    return captures.texts[0];
}

str regex_replace(const str& subject, const str& rule, const regex_substitutions& named) {
    regex_rule_parts parts = split_rule(rule);
    const str& pattern = parts.replacement.empty() ? rule : parts.pattern;
    bool fold = parts.flags.contains('i');
    if (!literal_prefix_present(subject, pattern)) return str();
    regex_captures captures;
    if (!run_search(subject, pattern, fold, captures)) return str();
    if (parts.replacement.empty()) return captures.texts[0];

    const str& r = parts.replacement;
    const unsigned char* p = r.udata();
    int n = r.length();
    str out;
    int literal_from = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] != '\\') continue;
        if (!append_checked(out, r.substr(literal_from, i - literal_from))) return str();
        literal_from = i + 2;
        if (i + 1 >= n) break;  // a lone backslash at the end gives nothing
        unsigned char c = p[++i];
        str piece;
        if (c >= '1' && c <= '9') {
            piece = captures.texts[c - '0'];
        } else {
            auto found = named.find(static_cast<char>(c));
            piece = found != named.end() ? found->second : str(static_cast<char>(c), 1);
        }
        if (!append_checked(out, piece)) return str();
    }
    if (literal_from < n && !append_checked(out, r.substr(literal_from))) return str();
    return out;
}

str regex_replace(const str& subject, const str& rule) { return regex_replace(subject, rule, empty_substitutions()); }

str e164_to_enum_domain(const str& number, const str& suffix) {
    const unsigned char* p = number.udata();
    int n = number.length();
    long long digits = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c >= '0' && c <= '9')
            digits++;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return str();
        // Anything else, a leading "+" included, is a separator and dropped.
    }
    long long total = 2 * digits + suffix.length();
    str out;
    if (total == 0 || total > str_max_block || !out.writable(static_cast<int>(total))) return str();
    char* w = out.writable_data();
    int k = 0;
    for (int i = n - 1; i >= 0; i--) {
        if (p[i] < '0' || p[i] > '9') continue;
        w[k++] = static_cast<char>(p[i]);
        w[k++] = '.';
    }
    if (!suffix.empty()) std::memcpy(w + k, suffix.udata(), static_cast<size_t>(suffix.length()));
    return out;
}
