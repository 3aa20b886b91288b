// `str`, the program's only string and byte-buffer type: a view of a pooled
// buffer block. Copies and substrings share the block instead of copying
// bytes: the block counts its views, atomically, so views of one block may be
// copied and dropped in different threads without any lock. A view copies
// the bytes before it changes them, unless it holds the only reference (copy
// on write); reading bytes takes no lock either. One `str` object itself,
// like an int, must not be changed by one thread while another uses it.
// Lengths and offsets are 32-bit signed: input that would not fit is refused
// (the operation leaves the string as it was) rather than wrapped.
#pragma once

#include <cstddef>
#include <cstdint>

// Not needed here, but the program's files take `mutex` and
// `single_thread_mode` from this header.
#include "core/mutex.h"

struct str_block;

// One entry of the size-class table `str::block_size`. The lists belong to
// the class's lock in the pool; blocks changes atomically.
struct str_size_class {
    int capacity;          // data bytes of each block of the class
    int per_refill;        // blocks obtained from the system at once
    str_block* free_head;  // the class's free blocks, last released first
    str_block* all_head;   // every block the class ever obtained
    int blocks;            // number of blocks obtained so far
};

class str {
public:
    str_block* block;  // null when the string has no buffer
    int start;         // first byte shown, as an offset into the block
    int end;           // offset after the last byte shown

    static constexpr int size_classes = 20;
    static str_size_class block_size[size_classes];
    static int allocated_size;  // data capacity ever obtained from the system

    // Class constants.
    static const str null, lws, crlf, space, cws, newline, t, f, x_00, x_01, x_ff, c_file, c_dir;

    // ---- construction ---------------------------------------------------
    str() : block(nullptr), start(0), end(0) {}
    str(const str& source);
    // A move hands the view over: the source is left empty, and no
    // reference count changes.
    str(str&& source) noexcept : block(source.block), start(source.start), end(source.end) {
        source.block = nullptr;
        source.start = source.end = 0;
    }
    str(const char* text);
    str(const void* data, int len);
    str(int value, int digits);
    str(unsigned value, int digits);
    str(unsigned char byte, int count);
    str(char c, int count);
    str(char a, char b);
    str(char a, char b, char c);
    str(char a, char b, char c, char d);
    ~str();

    str& operator=(const str& source);
    str& operator=(str&& source) noexcept;
    void clear() { cleanup(); }

    // ---- access ---------------------------------------------------------
    int length() const { return end - start; }
    bool empty() const { return end == start; }
    int at(int i) const;
    // Pointers to the first byte (not NUL-terminated). They mark the block as
    // handed out, so its bytes never move while any view shows it.
    const char* data() const;
    const unsigned char* udata() const;
    char* writable_data();
    const char* c_str();
    void set_char(int index, char c);
    // Makes the block exclusive and extends the string by extra bytes whose
    // content the caller writes. False when the length would overflow.
    bool writable(int extra);

    // ---- concatenation --------------------------------------------------
    str& operator+=(const str& other);
    str& operator+=(char c) {
        append_char(c);
        return *this;
    }
    str& operator+=(const char* text);
    void append_char(char c) { append(&c, 1); }
    void append(const void* data, int len);

    // ---- views ----------------------------------------------------------
    str substr(int start, int length) const;
    str substr(int start) const;
    str left(int n) const { return substr(0, n); }
    str right(int n) const;

    // ---- comparison -----------------------------------------------------
    bool equals(const void* data, int len) const;
    bool equals_nocase(const void* data, int len) const;
    bool equals(const str& other) const;
    bool equals(const char* text) const;
    bool equals_nocase(const str& other) const;
    bool equals_nocase(const char* text) const;
    bool operator==(const str& other) const { return equals(other); }
    bool operator==(const char* text) const { return equals(text); }
    bool operator!=(const str& other) const { return !equals(other); }
    bool operator!=(const char* text) const { return !equals(text); }
    bool operator<(const str& other) const;

    // ---- sharing and diagnostics ----------------------------------------
    void cleanup();
    // Views of this string's block, this one included (1 without a block).
    int count_references() const;
    // The same; lowest_start and highest_end get the span of the block that
    // its views may show: from its start to the end of the bytes written.
    int count_references(int& lowest_start, int& highest_end) const;
    int buffer_size() const;
    // Moves the bytes of a view that holds the only reference to its block
    // to a block of the smallest class that fits, when that class is smaller
    // and the block's bytes were never handed out.
    void compress();

    // The pool's statistics text: the total, then capacity/blocks of every
    // size class and the large-block count (memory_dump.cpp).
    static str get_meminfo();
    // True when the file this string names exists and is not empty (file.cpp).
    bool file_exists() const;

    // ---- text operations (str_text.cpp) ---------------------------------
    int to_int() const;
    unsigned to_unsigned() const;
    bool is_integer() const;
    bool is_signed_integer() const;
    bool contains(char c) const;
    int find(const str& needle) const;
    str word(int n, const str& delimiters) const;
    str words_from(int n, const str& delimiters) const;
    str field(int n, char separator) const;
    str fields_from(int n, char separator) const;
    str trim(const str& set) const;
    str trim(char c) const;
    str trim_left(const str& set) const;
    str trim_left(char c) const;
    str trim_right(const str& set) const;
    str trim_right(char c) const;
    str to_lower() const;
    str to_upper() const;
    int skip_lines(int n, bool folding) const;
    int line_end(int n, bool folding) const;
    str line(int n) const;
    str cut_line();
    void xor_byte(char c, int length);

private:
    friend bool str_pack(str* const* parts, int count);
    friend str str_own_join(const str* const* parts, int count);
    // Bytes shown, for the string's own code: does not mark the block.
    const char* bytes() const;
    void take_block(int n);
};

str operator+(const str& a, const str& b);

// Copies the texts into one block of exactly their total length and makes
// each a view of its own part. A record that lives long keeps its texts
// this way instead of views of the larger buffers they came from (a
// received message, a bus envelope), which would otherwise stay alive with
// it. Empty texts stay empty; false (all unchanged) when memory is short.
bool str_pack(str* const* parts, int count);
// A copy of the text in a block of exactly its length (see str_pack).
str str_own_copy(const str& text);
// The parts one after another, copied once into a block of exactly their
// length (a text that grows by a piece at a time and lives long: a call's
// SIP trace). Too long for a block, or short of memory: empty.
str str_own_join(const str* const* parts, int count);

// Writes the decimal digits of the magnitude into out, at least `digits` of
// them (zeros in front), no sign and no terminator; returns how many, at
// most 10. The text of str(value, digits), for callers that write into a
// buffer of their own.
int decimal_digits(char* out, unsigned magnitude, int digits = 0);

inline bool operator>(const str& a, const str& b) { return b < a; }

// FNV-1a of a text's bytes, for hashed containers keyed by text (Call-IDs).
struct str_hash {
    size_t operator()(const str& text) const;
};
// The same hash of bytes held elsewhere, so that a container keyed by text
// can be asked with a text that is not a str. In the header so that the
// hash of a literal can be taken as the caller compiles.
// Several texts in a row hash as one: each hash is given on as the next start.
constexpr size_t text_hash(const char* bytes, int length, uint64_t h = 14695981039346656037ull) {
    for (int i = 0; i < length; i++)
        h = (h ^ static_cast<uint64_t>(static_cast<unsigned char>(bytes[i]))) * 1099511628211ull;
    return static_cast<size_t>(h);
}

// ---- free text operations (str_text.cpp) --------------------------------
bool char_in_set(char c, const str& set);
str to_forward_slashes(const str& path);
str find_header_line(const str& text, const str& name, const str& alternative, char separator, const str& trim_set);
str find_header_line(const str& text, const str& name, char separator, const str& trim_set);
str get_header_value(const str& text, const str& name, const str& alternative, char separator, const str& trim_set);
str get_header_value(const str& text, const str& name, char separator, const str& trim_set);
str set_header_value(const str& text, const str& name, const str& alternative, const str& value, char separator,
                     const str& spacing);
str set_header_value(const str& text, const str& name, const str& value, char separator, const str& spacing);
str str_hex(unsigned value, int digits);
str operator&(const str& a, const str& b);
str operator^(const str& a, const str& b);
str operator|(const str& a, const str& b);
str operator!(const str& a);
