// The byte string: construction, shared blocks with their reference count,
// copy on write, views, comparison and compaction. No lock is taken here:
// the count changes atomically, and a view changes bytes in place only
// while it holds the block's only reference.
#include "core/str.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/byte_scan.h"
#include "core/str_pool.h"

namespace {

// What data() and c_str() hand out for a string without a block.
char empty_area[1] = {0};

// The same byte for writable_data(), through a call the optimiser does not
// see into. Callers write only the length they made, none for a string
// without a block, but inlined across files their writes would otherwise be
// checked against this one byte and warned of.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noipa))
#endif
char* empty_writable_area() {
    return empty_area;
}

void mark_handed_out(str_block* b) {
    // Read first: views of a shared block would otherwise all write its
    // header on every call.
    if (b && !(__atomic_load_n(&b->flags, __ATOMIC_RELAXED) & str_block_handed_out))
        __atomic_fetch_or(&b->flags, str_block_handed_out, __ATOMIC_RELAXED);
}

void add_reference(str_block* b) { __atomic_fetch_add(&b->refs, 1, __ATOMIC_RELAXED); }

// True when the caller's view is the block's only one. Acquire: whatever the
// views that went before did with the bytes is done before this one writes.
bool exclusive(const str_block* b) { return __atomic_load_n(&b->refs, __ATOMIC_ACQUIRE) == 1; }

// Drops one reference; the last one gives the block back. The only view
// needs no atomic change: no other view exists that could copy it meanwhile.
void drop_reference(str_block* b) {
    if (exclusive(b) || __atomic_sub_fetch(&b->refs, 1, __ATOMIC_ACQ_REL) == 0) release_cstring(b);
}

void note_used(str_block* b, int end) {
    if (end > __atomic_load_n(&b->used, __ATOMIC_RELAXED)) __atomic_store_n(&b->used, end, __ATOMIC_RELAXED);
}

bool fits(long long n) { return n >= 0 && n <= str_max_block; }

}  // namespace

int decimal_digits(char* out, unsigned magnitude, int digits) {
    // Two digits at a time from the end, each pair by a division by the
    // constant 100 (a multiplication): numbers run through here for every
    // table cell, bus value and header number, and a division by a divisor
    // read from a table costs tens of cycles for each digit.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char reversed[10];
    int n = 0;
    while (magnitude >= 100) {
        unsigned pair = (magnitude % 100) * 2;
        magnitude /= 100;
        reversed[n++] = pairs[pair + 1];
        reversed[n++] = pairs[pair];
    }
    if (magnitude >= 10) {
        reversed[n++] = pairs[magnitude * 2 + 1];
        reversed[n++] = pairs[magnitude * 2];
    } else {
        reversed[n++] = static_cast<char>('0' + magnitude);
    }
    int k = 0;
    // Zeros in front up to the width asked for; a width above 10 asks none.
    if (digits <= 10)
        while (k < digits - n) out[k++] = '0';
    while (n > 0) out[k++] = reversed[--n];
    return k;
}

const str str::null;
const str str::lws(" \t\r\n");
const str str::crlf("\r\n");
const str str::space(" ");
const str str::cws(", ");
const str str::newline("\n");
const str str::t("true");
const str str::f("false");
const str str::x_00(static_cast<unsigned char>(0x00), 1);
const str str::x_01(static_cast<unsigned char>(0x01), 1);
const str str::x_ff(static_cast<unsigned char>(0xFF), 1);
const str str::c_file("file");
const str str::c_dir("dir");

// ---- construction -------------------------------------------------------

void str::take_block(int n) {
    if (n <= 0) return;
    block = get_cstring_static(n);
    if (block) end = n;
}

str::str(const str& source) : block(source.block), start(source.start), end(source.end) {
    if (block) add_reference(block);
}

str::str(const char* text) : block(nullptr), start(0), end(0) {
    if (!text) return;
    size_t n = std::strlen(text);
    if (!fits(static_cast<long long>(n))) return;
    take_block(static_cast<int>(n));
    if (block) std::memcpy(block->data(), text, n);
}

str::str(const void* data, int len) : block(nullptr), start(0), end(0) {
    if (len <= 0) return;
    take_block(len);
    if (block && data) std::memcpy(block->data(), data, static_cast<size_t>(len));
}

str::str(int value, int digits) : block(nullptr), start(0), end(0) {
    char text[12];
    int n = 0;
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        text[n++] = '-';
        magnitude = 0u - magnitude;
        digits--;
    }
    n += decimal_digits(text + n, magnitude, digits);
    take_block(n);
    if (block) std::memcpy(block->data(), text, static_cast<size_t>(n));
}

str::str(unsigned value, int digits) : block(nullptr), start(0), end(0) {
    char text[11];
    int n = decimal_digits(text, value, digits);
    take_block(n);
    if (block) std::memcpy(block->data(), text, static_cast<size_t>(n));
}

str::str(unsigned char byte, int count) : block(nullptr), start(0), end(0) {
    take_block(count);
    if (block) std::memset(block->data(), byte, static_cast<size_t>(count));
}

str::str(char c, int count) : block(nullptr), start(0), end(0) {
    take_block(count);
    if (block) std::memset(block->data(), c, static_cast<size_t>(count));
}

str::str(char a, char b) : str(static_cast<const void*>(nullptr), 2) {
    if (block) {
        block->data()[0] = a;
        block->data()[1] = b;
    }
}

str::str(char a, char b, char c) : str(static_cast<const void*>(nullptr), 3) {
    if (block) {
        block->data()[0] = a;
        block->data()[1] = b;
        block->data()[2] = c;
    }
}

str::str(char a, char b, char c, char d) : str(static_cast<const void*>(nullptr), 4) {
    if (block) {
        block->data()[0] = a;
        block->data()[1] = b;
        block->data()[2] = c;
        block->data()[3] = d;
    }
}

str::~str() {
    if (block) drop_reference(block);
}

size_t str_hash::operator()(const str& text) const { return text_hash(text.data(), text.length()); }

str& str::operator=(str&& source) noexcept {
    if (this == &source) return *this;
    str_block* old = block;
    block = source.block;
    start = source.start;
    end = source.end;
    source.block = nullptr;
    source.start = source.end = 0;
    // The source's reference is now this view's; the one this view held
    // goes, even when both were views of the same block.
    if (old) drop_reference(old);
    return *this;
}

str& str::operator=(const str& source) {
    str_block* old = block;
    if (old != source.block) {
        block = source.block;
        if (block) add_reference(block);
    }
    start = source.start;
    end = source.end;
    if (old && old != block) drop_reference(old);
    return *this;
}

// ---- access -------------------------------------------------------------

const char* str::bytes() const { return block ? block->data() + start : empty_area; }

int str::at(int i) const {
    if (i < 0 || i >= length()) return 0;
    return static_cast<unsigned char>(bytes()[i]);
}

const char* str::data() const {
    mark_handed_out(block);
    return bytes();
}

const unsigned char* str::udata() const { return reinterpret_cast<const unsigned char*>(data()); }

char* str::writable_data() {
    if (!block) return empty_writable_area();
    writable(0);
    mark_handed_out(block);
    return block->data() + start;
}

const char* str::c_str() {
    if (empty()) return "";
    if (!writable(1)) return "";
    block->data()[end - 1] = 0;
    end--;
    mark_handed_out(block);
    return block->data() + start;
}

void str::set_char(int index, char c) {
    if (index < 0) return;
    int n = length();
    if (index < n) {
        // Without a block of its own the byte stays: it belongs to other views.
        if (!writable(0)) return;
    } else {
        if (index >= str_max_block || !writable(index + 1 - n)) return;
        std::memset(block->data() + start + n, 0, static_cast<size_t>(index - n));
    }
    block->data()[start + index] = c;
}

bool str::writable(int extra) {
    if (extra < 0) extra = 0;
    if (!fits(static_cast<long long>(length()) + extra)) return false;
    if (!block) {
        if (extra == 0) return true;
        block = get_cstring_static(extra);
        if (!block) return false;
        start = 0;
        end = extra;
        return true;
    }
    bool alone = exclusive(block);
    if (alone && block->capacity - end >= extra) {
        end += extra;
        note_used(block, end);
        return true;
    }
    int n = length();
    str_block* nb = get_cstring_static(n + extra);
    if (!nb) return false;
    std::memcpy(nb->data(), block->data() + start, static_cast<size_t>(n));
    if (alone)
        release_cstring(block);
    else
        drop_reference(block);
    block = nb;
    start = 0;
    end = n + extra;
    return true;
}

// ---- concatenation ------------------------------------------------------

str operator+(const str& a, const str& b) {
    str r;
    long long n = static_cast<long long>(a.length()) + b.length();
    if (n == 0 || !fits(n)) return r;
    if (!r.writable(static_cast<int>(n))) return r;
    char* out = r.block->data();
    std::memcpy(out, a.empty() ? "" : a.block->data() + a.start, static_cast<size_t>(a.length()));
    std::memcpy(out + a.length(), b.empty() ? "" : b.block->data() + b.start, static_cast<size_t>(b.length()));
    return r;
}

str& str::operator+=(const str& other) {
    if (other.empty()) return *this;
    // Keep a view of the argument so its bytes survive this view moving.
    str keep(other);
    int n = length();
    if (!writable(keep.length())) return *this;
    std::memcpy(block->data() + start + n, keep.bytes(), static_cast<size_t>(keep.length()));
    return *this;
}

str& str::operator+=(const char* text) {
    if (!text) return *this;
    size_t n = std::strlen(text);
    if (!fits(static_cast<long long>(n))) return *this;
    append(text, static_cast<int>(n));
    return *this;
}

void str::append(const void* data, int len) {
    if (len <= 0 || !data) return;
    const char* p = static_cast<const char*>(data);
    if (block && p >= block->data() && p < block->data() + block->capacity) {
        // The bytes lie in this string's own block, which may move.
        str copy(data, len);
        *this += copy;
        return;
    }
    int n = length();
    if (!writable(len)) return;
    std::memcpy(block->data() + start + n, p, static_cast<size_t>(len));
}

// ---- views --------------------------------------------------------------

str str::substr(int from, int len) const {
    if (from < 0) {
        if (len >= 0) len = len + from < 0 ? 0 : len + from;
        from = 0;
    }
    int available = length() - from;
    if (available < 0) available = 0;
    if (len < 0 || len > available) len = available;
    str r;
    if (len == 0) return r;
    r.block = block;
    add_reference(block);
    r.start = start + from;
    r.end = r.start + len;
    return r;
}

str str::substr(int from) const {
    if (from < 0) from = 0;
    if (length() - from <= 0) return str();
    return substr(from, length() - from);
}

str str::right(int n) const {
    if (n < length()) return substr(length() - n);
    return *this;
}

// ---- comparison ---------------------------------------------------------

bool str::equals(const void* data, int len) const {
    if (len != length()) return false;
    return len == 0 || std::memcmp(bytes(), data, static_cast<size_t>(len)) == 0;
}

bool str::equals_nocase(const void* data, int len) const {
    if (len != length()) return false;
    return len == 0 || strncasecmp(bytes(), static_cast<const char*>(data), static_cast<size_t>(len)) == 0;
}

bool str::equals(const str& other) const { return equals(other.bytes(), other.length()); }

bool str::equals(const char* text) const {
    if (!text) return empty();
    size_t n = std::strlen(text);
    return fits(static_cast<long long>(n)) && equals(text, static_cast<int>(n));
}

bool str::equals_nocase(const str& other) const { return equals_nocase(other.bytes(), other.length()); }

bool str::equals_nocase(const char* text) const {
    if (!text) return empty();
    size_t n = std::strlen(text);
    return fits(static_cast<long long>(n)) && equals_nocase(text, static_cast<int>(n));
}

bool str::operator<(const str& other) const {
    int n = length() < other.length() ? length() : other.length();
    int c = n > 0 ? std::memcmp(bytes(), other.bytes(), static_cast<size_t>(n)) : 0;
    if (c != 0) return c < 0;
    return length() < other.length();
}

// ---- sharing and compaction ---------------------------------------------

namespace {

// Where an earlier part (copied, not itself a reuse) holds the part's
// bytes: that part's index and the offset in it, or -1. Its copy serves
// both (a Call-ID inside the answer text that carries it). A view inside an
// earlier part's view of the same block needs no search; the search for
// the bytes elsewhere is left out when the caller makes it another way.
int found_in_earlier(str* const* parts, const char* const* bytes, const unsigned char* reused, int i, int& offset,
                     bool search) {
    const str& part = *parts[i];
    for (int j = 0; j < i; j++) {
        const str& earlier = *parts[j];
        if (reused[j] || earlier.block != part.block || part.start < earlier.start || part.end > earlier.end) continue;
        offset = part.start - earlier.start;
        return j;
    }
    if (!search) return -1;
    size_t m = static_cast<size_t>(part.length());
    for (int j = 0; j < i; j++) {
        const str& earlier = *parts[j];
        if (reused[j] || earlier.length() < part.length()) continue;
        const char* hay = bytes[j];
        const char* at = find_bytes(hay, static_cast<size_t>(earlier.length()), bytes[i], m);
        if (at) {
            offset = static_cast<int>(at - hay);
            return j;
        }
    }
    return -1;
}

// True when the parts are packed already: every one that is not empty is a
// view of one exact block, and together they show all of its bytes, so a
// new pack would only copy them again.
bool packed_already(str* const* parts, int count) {
    const str_block* b = nullptr;
    constexpr int most = 64;
    int from[most], to[most], n = 0;
    for (int i = 0; i < count; i++) {
        const str& part = *parts[i];
        if (part.empty()) continue;
        if (!b) b = part.block;
        if (part.block != b || n == most) return false;
        // Sorted by start as they come in; the lists are short.
        int k = n++;
        while (k > 0 && from[k - 1] > part.start) {
            from[k] = from[k - 1];
            to[k] = to[k - 1];
            k--;
        }
        from[k] = part.start;
        to[k] = part.end;
    }
    if (!b || !(__atomic_load_n(&b->flags, __ATOMIC_RELAXED) & str_block_exact)) return false;
    int covered = 0;
    for (int k = 0; k < n; k++) {
        if (from[k] > covered) return false;
        if (to[k] > covered) covered = to[k];
    }
    return covered == b->capacity;
}

}  // namespace

bool str_pack(str* const* parts, int count) {
    if (count <= 0) return true;
    if (packed_already(parts, count)) return true;
    // First where each part's bytes go: its own copy, or inside an earlier
    // part's. The parts are re-pointed only after all bytes are copied.
    constexpr int on_stack = 32;
    unsigned char reused_here[on_stack];
    int offsets_here[on_stack];
    const char* bytes_here[on_stack];
    std::vector<unsigned char> reused_list;
    std::vector<int> offsets_list;
    std::vector<const char*> bytes_list;
    unsigned char* reused = reused_here;
    int* offsets = offsets_here;
    const char** bytes = bytes_here;
    if (count > on_stack) {
        reused_list.resize(static_cast<size_t>(count));
        offsets_list.resize(static_cast<size_t>(count));
        bytes_list.resize(static_cast<size_t>(count));
        reused = reused_list.data();
        offsets = offsets_list.data();
        bytes = bytes_list.data();
    }
    // The bytes copied so far, gathered as the block will hold them while
    // they fit: a part is looked for once in all of them.
    gathered_bytes<2048> gathered;
    for (int i = 0; i < count; i++) {
        reused[i] = 0;
        offsets[i] = -1;
        bytes[i] = parts[i]->bytes();
        int n = parts[i]->length();
        if (n == 0) continue;
        int inside = 0, earlier = found_in_earlier(parts, bytes, reused, i, inside, !gathered.whole);
        if (earlier >= 0) {
            reused[i] = 1;
            offsets[i] = offsets[earlier] + inside;
            continue;
        }
        int at = gathered.find(bytes[i], n);
        if (at >= 0) {
            reused[i] = 1;
            offsets[i] = at;
            continue;
        }
        offsets[i] = static_cast<int>(gathered.total);
        gathered.add(bytes[i], n);
    }
    long long total = gathered.total;
    if (total == 0 || total > str_max_block) return total == 0;
    str_block* b = get_exact_block(static_cast<int>(total), 1, 0);
    if (!b) return false;
    str whole;
    whole.block = b;
    whole.end = static_cast<int>(total);
    if (gathered.whole) {
        std::memcpy(b->data(), gathered.bytes, static_cast<size_t>(total));
    } else {
        for (int i = 0; i < count; i++) {
            int n = parts[i]->length();
            if (n > 0 && !reused[i]) std::memcpy(b->data() + offsets[i], bytes[i], static_cast<size_t>(n));
        }
    }
    for (int i = 0; i < count; i++) {
        int n = parts[i]->length();
        if (n > 0) *parts[i] = whole.substr(offsets[i], n);
    }
    return true;
}

str str_own_join(const str* const* parts, int count) {
    long long total = 0;
    for (int i = 0; i < count; i++) total += parts[i]->length();
    if (total == 0 || total > str_max_block) return str();
    str_block* b = get_exact_block(static_cast<int>(total), 1, 0);
    if (!b) return str();
    int at = 0;
    for (int i = 0; i < count; i++) {
        int n = parts[i]->length();
        if (n > 0) std::memcpy(b->data() + at, parts[i]->bytes(), static_cast<size_t>(n));
        at += n;
    }
    str whole;
    whole.block = b;
    whole.end = static_cast<int>(total);
    return whole;
}

str str_own_copy(const str& text) {
    str copy = text;
    str* parts[] = {&copy};
    // Short of memory the view itself does.
    if (!str_pack(parts, 1)) return text;
    return copy;
}

void str::cleanup() {
    if (block) drop_reference(block);
    block = nullptr;
    start = end = 0;
}

int str::count_references() const { return block ? __atomic_load_n(&block->refs, __ATOMIC_RELAXED) : 1; }

int str::count_references(int& lowest_start, int& highest_end) const {
    if (!block) {
        lowest_start = start;
        highest_end = end;
        return 1;
    }
    lowest_start = 0;
    highest_end = __atomic_load_n(&block->used, __ATOMIC_RELAXED);
    return __atomic_load_n(&block->refs, __ATOMIC_RELAXED);
}

int str::buffer_size() const { return block ? block->capacity : 0; }

void str::compress() {
    // Only the block's one view may move it, and never once a pointer to its
    // bytes was handed out.
    if (!block || !exclusive(block)) return;
    if (__atomic_load_n(&block->flags, __ATOMIC_RELAXED) & str_block_handed_out) return;
    int c = size_class_of(block->capacity);
    if (c == 0) return;
    int smaller = block_size[c == str_large_class ? size_classes - 1 : c - 1].capacity;
    int n = length();
    if (n > smaller) return;
    if (n == 0) {
        cleanup();
        return;
    }
    str_block* nb = get_cstring_static(n);
    if (!nb) return;
    std::memcpy(nb->data(), block->data() + start, static_cast<size_t>(n));
    release_cstring(block);
    block = nb;
    start = 0;
    end = n;
}
