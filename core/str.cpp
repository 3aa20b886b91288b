// The byte string: construction, rings of views, copy on write, views,
// comparison and compaction. Ring changes hold str_mutex; the bytes and a
// view's own offsets are read without it.
#include "core/str.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "core/str_pool.h"

namespace {

// What data() and c_str() hand out for a string without a block.
char empty_area[1] = {0};

void mark_handed_out(str_block* b) {
    if (b) __atomic_fetch_or(&b->flags, str_block_handed_out, __ATOMIC_RELAXED);
}

bool fits(long long n) { return n >= 0 && n <= str_max_block; }

// Writes the decimal text of a magnitude into out (no sign); returns length.
int decimal_digits(char* out, unsigned magnitude, int digits) {
    static const unsigned divisors[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                          10000u,      1000u,      100u,      10u,      1u};
    int first = (magnitude > 9999 || digits > 4) ? 0 : 6;
    int n = 0;
    for (int i = first; i < 10; i++) {
        unsigned d = divisors[i];
        int left = 10 - i;
        if (n > 0 || magnitude >= d || d == 1 || left == digits) {
            out[n++] = static_cast<char>('0' + magnitude / d);
            magnitude %= d;
        }
    }
    return n;
}

}  // namespace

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
    str_mutex.lock("str", __LINE__);
    block = get_cstring_static(n, this);
    str_mutex.unlock("str", __LINE__);
    if (block) end = n;
}

str::str(const str& source) : block(nullptr), next(this), prev(this), start(0), end(0) {
    if (!source.block) return;
    str_mutex.lock("str", __LINE__);
    linkto_nolock(source);
    str_mutex.unlock("str", __LINE__);
}

str::str(const char* text) : block(nullptr), next(this), prev(this), start(0), end(0) {
    if (!text) return;
    size_t n = std::strlen(text);
    if (!fits(static_cast<long long>(n))) return;
    take_block(static_cast<int>(n));
    if (block) std::memcpy(block->data(), text, n);
}

str::str(const void* data, int len) : block(nullptr), next(this), prev(this), start(0), end(0) {
    if (len <= 0) return;
    take_block(len);
    if (block && data) std::memcpy(block->data(), data, static_cast<size_t>(len));
}

str::str(int value, int digits) : block(nullptr), next(this), prev(this), start(0), end(0) {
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

str::str(unsigned value, int digits) : block(nullptr), next(this), prev(this), start(0), end(0) {
    char text[11];
    int n = decimal_digits(text, value, digits);
    take_block(n);
    if (block) std::memcpy(block->data(), text, static_cast<size_t>(n));
}

str::str(unsigned char byte, int count) : block(nullptr), next(this), prev(this), start(0), end(0) {
    take_block(count);
    if (block) std::memset(block->data(), byte, static_cast<size_t>(count));
}

str::str(char c, int count) : block(nullptr), next(this), prev(this), start(0), end(0) {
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
    if (!block) return;
    str_mutex.lock("~str", __LINE__);
    cleanup_nolock();
    str_mutex.unlock("~str", __LINE__);
}

str& str::operator=(const str& source) {
    str_mutex.lock("operator=", __LINE__);
    if (block != source.block) {
        cleanup_nolock();
        linkto_nolock(source);
    } else {
        start = source.start;
        end = source.end;
    }
    str_mutex.unlock("operator=", __LINE__);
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
    if (!block) return empty_area;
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
        writable(0);
    } else {
        if (index >= str_max_block || !writable(index + 1 - n)) return;
        std::memset(block->data() + start + n, 0, static_cast<size_t>(index - n));
    }
    block->data()[start + index] = c;
}

bool str::writable(int extra) {
    if (extra < 0) extra = 0;
    if (!fits(static_cast<long long>(length()) + extra)) return false;
    str_mutex.lock("writable", __LINE__);
    bool ok = true;
    if (!block) {
        if (extra > 0) {
            block = get_cstring_static(extra, this);
            if (block) {
                start = 0;
                end = extra;
            } else {
                ok = false;
            }
        }
    } else if (next == this && block->capacity - end >= extra) {
        end += extra;
    } else {
        int n = length();
        str_block* nb = get_cstring_static(n + extra, this);
        if (nb) {
            std::memcpy(nb->data(), block->data() + start, static_cast<size_t>(n));
            if (next == this)
                release_cstring(block);
            else
                unlink();
            block = nb;
            start = 0;
            end = n + extra;
        } else {
            ok = false;
        }
    }
    str_mutex.unlock("writable", __LINE__);
    return ok;
}

// ---- concatenation ------------------------------------------------------

str operator+(const str& a, const str& b) {
    str r;
    long long n = static_cast<long long>(a.length()) + b.length();
    if (n == 0 || !fits(n)) return r;
    if (!r.writable(static_cast<int>(n))) return r;
    char* out = r.block->data();
    std::memcpy(out, a.empty() ? "" : a.block->data() + a.start, static_cast<size_t>(a.length()));
    std::memcpy(out + a.length(), b.empty() ? "" : b.block->data() + b.start,
                static_cast<size_t>(b.length()));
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
    str_mutex.lock("linkto", __LINE__);
    r.linkto_nolock(*this);
    str_mutex.unlock("linkto", __LINE__);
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
    int c = n ? std::memcmp(bytes(), other.bytes(), static_cast<size_t>(n)) : 0;
    if (c != 0) return c < 0;
    return length() < other.length();
}

// ---- rings --------------------------------------------------------------

void str::linkto(const str& source) {
    str_mutex.lock("linkto", __LINE__);
    linkto_nolock(source);
    str_mutex.unlock("linkto", __LINE__);
}

void str::linkto_nolock(const str& source) {
    str_mutex.must_own("linkto_nolock", __LINE__);
    if (!source.block || block) return;
    block = source.block;
    link(source);
    start = source.start;
    end = source.end;
}

void str::link(const str& source) {
    next = source.next;
    prev = const_cast<str*>(&source);
    source.next->prev = this;
    source.next = this;
}

void str::unlink() {
    str* after = next;
    block->owner = after;
    after->prev = prev;
    prev->next = after;
    next = prev = this;
    after->compress();
}

void str::cleanup() {
    if (!block) {
        start = end = 0;
        return;
    }
    str_mutex.lock("cleanup", __LINE__);
    cleanup_nolock();
    str_mutex.unlock("cleanup", __LINE__);
}

void str::cleanup_nolock() {
    str_mutex.must_own("cleanup_nolock", __LINE__);
    if (block) {
        if (next == this)
            release_cstring(block);
        else
            unlink();
    }
    block = nullptr;
    start = end = 0;
}

int str::count_references() const {
    int lo, hi;
    return count_references(lo, hi);
}

int str::count_references_nolock() const {
    int lo, hi;
    return count_references_nolock(lo, hi);
}

int str::count_references(int& lowest_start, int& highest_end) const {
    str_mutex.lock("count_references", __LINE__);
    int n = count_references_nolock(lowest_start, highest_end);
    str_mutex.unlock("count_references", __LINE__);
    return n;
}

int str::count_references_nolock(int& lowest_start, int& highest_end) const {
    lowest_start = start;
    highest_end = end;
    int n = 1;
    for (const str* v = next; v != this; v = v->next) {
        n++;
        if (v->start < lowest_start) lowest_start = v->start;
        if (v->end > highest_end) highest_end = v->end;
    }
    return n;
}

int str::buffer_size() const {
    str_mutex.lock("buffer_size", __LINE__);
    int n = block ? block->capacity : 0;
    str_mutex.unlock("buffer_size", __LINE__);
    return n;
}

void str::compress() {
    // Rebasing moves the block under every view of the ring. Views of one
    // block may live in other threads, which read their bytes and offsets
    // without the lock, so this is done only while a single thread runs.
    if (!single_thread_mode.load(std::memory_order_relaxed)) return;
    if (!block || (block->flags & str_block_handed_out)) return;
    int c = size_class_of(block->capacity);
    if (c == 0) return;
    int smaller = block_size[c == str_large_class ? size_classes - 1 : c - 1].capacity;
    int lo = start, hi = end;
    if (hi - lo > smaller) return;
    int further = 0;
    for (const str* v = next; v != this; v = v->next) {
        if (++further > 16) return;
        if (v->start < lo) lo = v->start;
        if (v->end > hi) hi = v->end;
        if (hi - lo > smaller) return;
    }
    str_block* nb = get_cstring_static(hi - lo, this);
    if (!nb) return;
    std::memcpy(nb->data(), block->data() + lo, static_cast<size_t>(hi - lo));
    release_cstring(block);
    str* v = this;
    do {
        v->block = nb;
        v->start -= lo;
        v->end -= lo;
        v = v->next;
    } while (v != this);
}
