// The byte string: number texts, views, copy on write, comparison,
// reference counts, compaction and views of one block shared between threads.
#include "core/str.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/str_pool.h"

namespace {

std::string bytes(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

TEST(str_test, number_texts) {
    struct row {
        int value;
        int digits;
        const char* text;
    };
    const row rows[] = {
        {-5, 3, "-05"},
        {5, 0, "5"},
        {0, 0, "0"},
        {123, 2, "123"},
        {7, 12, "7"},
        {42, 10, "0000000042"},
        {INT_MIN, 0, "-2147483648"},
        {99999, 0, "99999"},
        {-7, 1, "-7"},
        {12345, 7, "0012345"},
    };
    for (const row& r : rows) EXPECT_EQ(bytes(str(r.value, r.digits)), r.text) << r.value << "/" << r.digits;
    EXPECT_EQ(bytes(str(4294967295u, 0)), "4294967295");
    EXPECT_EQ(bytes(str(7u, 3)), "007");
}

TEST(str_test, views_of_abcdef) {
    const str s("abcdef");
    struct row {
        str got;
        const char* want;
    };
    const row rows[] = {
        {s.substr(-2, 5), "abc"}, {s.substr(4, 10), "ef"}, {s.substr(6), ""},         {s.substr(-3), "abcdef"},
        {s.left(-1), "abcdef"},   {s.left(0), ""},         {s.left(2), "ab"},         {s.right(0), ""},
        {s.right(10), "abcdef"},  {s.right(2), "ef"},      {s.substr(2, -1), "cdef"}, {s.substr(10, 2), ""},
    };
    for (const row& r : rows) EXPECT_EQ(bytes(r.got), r.want);
    // Views share the block; empty results have none.
    EXPECT_EQ(s.substr(1, 2).block, s.block);
    EXPECT_EQ(s.substr(6).block, nullptr);
    EXPECT_EQ(s.at(-1), 0);
    EXPECT_EQ(s.at(6), 0);
    EXPECT_EQ(str("\xE4").at(0), 0xE4);
}

TEST(str_test, constructors_from_bytes) {
    EXPECT_TRUE(str(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(str("").block, nullptr);
    EXPECT_EQ(bytes(str("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_TRUE(str("abc", -1).empty());
    EXPECT_EQ(bytes(str('x', 3)), "xxx");
    EXPECT_TRUE(str('x', 0).empty());
    EXPECT_EQ(bytes(str(static_cast<unsigned char>(0xFF), 2)), "\xFF\xFF");
    EXPECT_EQ(bytes(str('a', 'b', 'c', 'd')), "abcd");
    EXPECT_EQ(str::x_00.length(), 1);
    EXPECT_EQ(str::x_00.at(0), 0);
    EXPECT_EQ(bytes(str::lws), " \t\r\n");
}

TEST(str_test, lengths_beyond_32_bits_are_refused_not_wrapped) {
    str s("0123456789");
    EXPECT_FALSE(s.writable(INT_MAX));
    EXPECT_EQ(bytes(s), "0123456789") << "a refused growth leaves the string as it was";
    EXPECT_TRUE(str(static_cast<const void*>(nullptr), INT_MAX).empty());
    s.set_char(INT_MAX, 'x');
    EXPECT_EQ(s.length(), 10);
}

TEST(str_test, set_char_extends_with_zero_bytes) {
    str s("ab");
    s.set_char(4, 'x');
    EXPECT_EQ(bytes(s), std::string("ab\0\0x", 5));
    s.set_char(-1, 'y');
    EXPECT_EQ(s.length(), 5);
    str shared = s;
    s.set_char(0, 'A');
    EXPECT_EQ(bytes(shared), std::string("ab\0\0x", 5)) << "the other view keeps its byte";
    EXPECT_EQ(s.at(0), 'A');
}

// A move hands the view over without touching the count; moving onto a
// view of the same block, or of another one, gives up the old reference.
TEST(str_test, moves_hand_the_view_over) {
    str a("hello world");
    str b = a.substr(6);
    str moved(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(bytes(moved), "world");
    EXPECT_EQ(a.count_references(), 2);

    str same = a;
    EXPECT_EQ(a.count_references(), 3);
    same = std::move(moved);  // both views of one block
    EXPECT_EQ(bytes(same), "world");
    EXPECT_EQ(a.count_references(), 2);

    str other("another block");
    str other_view = other;
    other_view = std::move(same);
    EXPECT_EQ(other.count_references(), 1);
    EXPECT_EQ(a.count_references(), 2);
    str& alias = other_view;
    other_view = std::move(alias);
    EXPECT_EQ(bytes(other_view), "world") << "moving onto itself keeps the view";

    // Containers move their elements when they grow.
    std::vector<str> list;
    for (int i = 0; i < 40; i++) list.push_back(a);
    EXPECT_EQ(a.count_references(), 42);
    list.clear();
    EXPECT_EQ(a.count_references(), 2);
}

TEST(str_test, copy_on_write_never_changes_another_view) {
    str a("hello world");
    str b = a;
    str c = a.substr(6);
    EXPECT_EQ(a.count_references(), 3);

    b += "!";
    EXPECT_EQ(bytes(a), "hello world");
    EXPECT_EQ(bytes(b), "hello world!");
    EXPECT_NE(b.block, a.block);

    c.writable_data()[0] = 'W';
    EXPECT_EQ(bytes(a), "hello world");
    EXPECT_EQ(bytes(c), "World");
    EXPECT_EQ(a.count_references(), 1);

    str d = a;
    const char* z = d.c_str();
    EXPECT_STREQ(z, "hello world");
    EXPECT_NE(d.block, a.block) << "c_str gives a shared view a block of its own";
    EXPECT_EQ(a.count_references(), 1);
    EXPECT_EQ(d.count_references(), 1);

    // A view that holds the only reference appends in place while its block
    // has room.
    str e("ab");
    str_block* before = e.block;
    e += "cd";
    EXPECT_EQ(e.block, before);
    EXPECT_EQ(bytes(e), "abcd");
}

TEST(str_test, assignment_and_self_append) {
    str a("abcdef");
    str b = a.substr(1, 2);
    str c = a.substr(3);
    b = c;
    EXPECT_EQ(bytes(b), "def");
    EXPECT_EQ(b.block, a.block);
    EXPECT_EQ(a.count_references(), 3);
    b = b;
    EXPECT_EQ(bytes(b), "def");

    str alone("xy");
    alone += alone;
    EXPECT_EQ(bytes(alone), "xyxy");
    str shared = alone;
    alone += shared;
    EXPECT_EQ(bytes(alone), "xyxyxyxy");
    EXPECT_EQ(bytes(shared), "xyxy");
    alone += alone.substr(0, 2);
    EXPECT_EQ(bytes(alone), "xyxyxyxyxy");
    alone.append(alone.data() + 1, 3);
    EXPECT_EQ(bytes(alone), "xyxyxyxyxyyxy");

    str sum = str("ab") + str("cd");
    EXPECT_EQ(bytes(sum), "abcd");
    EXPECT_EQ((str() + str()).block, nullptr);
    str clr("abc");
    clr.clear();
    EXPECT_TRUE(clr.empty());
    EXPECT_EQ(clr.block, nullptr);
}

TEST(str_test, comparison_and_order) {
    EXPECT_TRUE(str("ab") < str("abc"));
    EXPECT_TRUE(str("abc") < str("abd"));
    EXPECT_TRUE(str("z") < str("\xE4"));
    EXPECT_TRUE(str("b") > str("a"));
    EXPECT_FALSE(str("abc") < str("abc"));
    EXPECT_TRUE(str() == "");
    EXPECT_TRUE(str() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(str("a") == "");
    EXPECT_FALSE(str("a") == static_cast<const char*>(nullptr));
    EXPECT_TRUE(str("abcdef").substr(6) == str());
    EXPECT_TRUE(str("Content-Type").equals_nocase("content-type"));
    EXPECT_FALSE(str("Content-Type").equals_nocase("content-typ"));
    EXPECT_FALSE(str("ab").equals("abc"));
    EXPECT_TRUE(str("a\0b", 3) == str("a\0b", 3));
    EXPECT_FALSE(str("a\0b", 3) == "a") << "a C string ends at its NUL, the str does not";
}

TEST(str_test, compaction_moves_an_only_view_to_a_smaller_block) {
    str big(static_cast<const void*>(nullptr), 900);  // class 3
    std::memset(big.block->data(), 'q', 900);
    str piece = big.substr(10, 20);
    piece.compress();
    EXPECT_EQ(size_class_of(piece.buffer_size()), 3) << "a shared block stays where it is";
    big.clear();
    EXPECT_EQ(size_class_of(piece.buffer_size()), 3) << "dropping a view moves no other view";
    piece.compress();
    EXPECT_EQ(piece.buffer_size(), str::block_size[0].capacity) << "rebased onto the smallest class that fits";
    EXPECT_EQ(piece.start, 0);
    EXPECT_EQ(piece.count_references(), 1);
    EXPECT_EQ(bytes(piece), std::string(20, 'q'));

    // A block whose bytes were handed out never moves.
    str big2(static_cast<const void*>(nullptr), 900);
    std::memset(big2.writable_data(), 'r', 900);
    str piece2 = big2.substr(0, 5);
    big2.clear();
    piece2.compress();
    EXPECT_EQ(size_class_of(piece2.buffer_size()), 3);

    // Nor does a view that needs its class; an empty one lets go.
    str big3(static_cast<unsigned char>('s'), 900);
    str piece3 = big3.substr(0, 500);
    big3.clear();
    piece3.compress();
    EXPECT_EQ(size_class_of(piece3.buffer_size()), 3);
    EXPECT_EQ(piece3.length(), 500);
    str none;
    none.compress();
    EXPECT_EQ(none.block, nullptr);
}

TEST(str_test, reference_counts_and_the_bytes_in_use) {
    str a("0123456789abcdef0123456789");
    str b = a.substr(5, 10);
    str c = a.substr(12, 8);
    int lo = -1, hi = -1;
    EXPECT_EQ(b.count_references(lo, hi), 3);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 26);
    a.clear();
    EXPECT_EQ(c.count_references(lo, hi), 2);
    EXPECT_EQ(hi, 26) << "the bytes written stay in use";
    b = c;
    EXPECT_EQ(c.count_references(), 2);
    b.clear();
    c.clear();

    // Growth in place extends the bytes in use; a copy on write starts anew.
    str g("ab");
    g += "cdef";
    EXPECT_EQ(g.count_references(lo, hi), 1);
    EXPECT_EQ(hi, 6);
    str h = g.substr(1, 2);
    h += "x";
    EXPECT_EQ(h.count_references(lo, hi), 1);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(g.count_references(), 1);

    EXPECT_EQ(str().count_references(), 1);
    EXPECT_EQ(str().buffer_size(), 0);
}

TEST(str_test, views_of_one_block_made_changed_and_dropped_from_many_threads) {
    const std::string text(3000, 'v');
    str shared(text.data(), static_cast<int>(text.size()));
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                str copy = shared;
                str piece = copy.substr((i + t) % 100, 10 + i % 50);
                str other;
                other = piece;
                if (other.length() != 10 + i % 50 || other.at(0) != 'v') bad++;
                // Every thread changes its own copies; the others' bytes stay.
                switch (i % 5) {
                case 0:
                    other += "x";
                    if (other.at(other.length() - 1) != 'x' || piece.at(piece.length() - 1) != 'v') bad++;
                    break;
                case 1:
                    copy.set_char(i % 3000, static_cast<char>('0' + t));
                    if (copy.at(i % 3000) != '0' + t) bad++;
                    break;
                case 2:
                    if (std::strlen(piece.c_str()) != static_cast<size_t>(piece.length())) bad++;
                    break;
                case 3:
                    if (piece.to_upper().at(0) != 'V') bad++;
                    break;
                case 4:
                    other.writable_data()[0] = 'w';
                    if (other.at(0) != 'w' || piece.at(0) != 'v') bad++;
                    break;
                }
                if (shared.at((i * 7 + t) % 3000) != 'v') bad++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(shared.count_references(), 1) << "every other view is gone";
    EXPECT_EQ(bytes(shared), text);
}

TEST(str_test, the_last_two_views_changed_at_once_in_two_threads) {
    // Each round the two threads hold the only two views of a fresh block
    // and change them at the same moment: both copy, and the block must be
    // given back exactly once (the sanitizer build reports a second release
    // or a leak; the checks below catch them in the pooled build).
    constexpr int rounds = 3000;
    const std::string text(300, 't');  // class 2, which nothing else here uses
    str slots[2];
    std::barrier sync(3);
    std::atomic<int> bad{0};
    auto worker = [&](int t) {
        for (int i = 0; i < rounds; i++) {
            sync.arrive_and_wait();
            str& mine = slots[t];
            if (t == 0) {
                mine += "x";
                if (mine.length() != 301 || mine.at(300) != 'x' || mine.at(0) != 't') bad++;
            } else {
                mine.set_char(0, 'y');
                if (mine.length() != 300 || mine.at(0) != 'y' || mine.at(1) != 't') bad++;
            }
            if (mine.count_references() != 1) bad++;
            mine.clear();
            sync.arrive_and_wait();
        }
    };
    str_size_class& sc = str::block_size[2];
    int blocks_before = sc.blocks;
    std::thread a(worker, 0), b(worker, 1);
    for (int i = 0; i < rounds; i++) {
        {
            str fresh(text.data(), static_cast<int>(text.size()));
            slots[0] = fresh;
            slots[1] = fresh;
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    }
    a.join();
    b.join();
    EXPECT_EQ(bad, 0);
#ifndef TARVELO_POOL_PASSTHROUGH
    // Each of the three threads may have kept a cache of free blocks while
    // it ran; a block lost in any round would show over the rounds.
    EXPECT_LE(sc.blocks, blocks_before + 2 * sc.per_refill + 3 * str_thread_cache_max) << "blocks were lost";
    std::set<str_block*> seen;
    str_block* f = sc.free_head;
    while (f && seen.insert(f).second) f = f->free_link;
    EXPECT_EQ(f, nullptr) << "a block is on the free list twice";
#else
    static_cast<void>(blocks_before);
#endif
}

}  // namespace

// Packed texts share one block of exactly their size and keep nothing of
// the buffers they were views of; each still behaves as a string of its own.
TEST(str_test, pack_gives_parts_one_exact_block) {
    str message("REGISTER sip:office.test SIP/2.0\r\nCall-ID: abc@host\r\n\r\n");
    str method = message.substr(0, 8);
    str call_id = message.substr(43, 8);
    str empty;
    str separate("agent");
    str* parts[] = {&method, &empty, &call_id, &separate};
    ASSERT_TRUE(str_pack(parts, 4));
    EXPECT_EQ(bytes(method), "REGISTER");
    EXPECT_EQ(bytes(call_id), "abc@host");
    EXPECT_EQ(bytes(separate), "agent");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(method.block, call_id.block);
    EXPECT_EQ(method.block, separate.block);
    EXPECT_NE(method.block, message.block);
    EXPECT_EQ(method.buffer_size(), 21) << "exactly the packed bytes";
    EXPECT_EQ(message.count_references(), 1) << "the message is no longer shown by the parts";
    EXPECT_EQ(method.count_references(), 3);

    // A change copies first: the other parts keep their text.
    method += str(" x");
    EXPECT_EQ(bytes(method), "REGISTER x");
    EXPECT_EQ(bytes(call_id), "abc@host");
    str kept = call_id;
    call_id.clear();
    separate.clear();
    EXPECT_EQ(bytes(kept), "abc@host");
    EXPECT_EQ(bytes(str_own_copy(message.substr(34, 7))), "Call-ID");

    // Equal texts are stored once.
    str a = message.substr(43, 3), b("abc"), c = message.substr(0, 3);
    str* twice[] = {&a, &b, &c};
    ASSERT_TRUE(str_pack(twice, 3));
    EXPECT_EQ(bytes(a) + bytes(b) + bytes(c), "abcabcREG");
    EXPECT_EQ(a.buffer_size(), 6);
    EXPECT_EQ(a.start, b.start);

    // So is a text found inside an earlier one.
    str line("CSeq: 2 REGISTER"), method_name("REGISTER"), number("2"), other("OK");
    str* inside[] = {&line, &method_name, &number, &other};
    ASSERT_TRUE(str_pack(inside, 4));
    EXPECT_EQ(bytes(line) + "|" + bytes(method_name) + "|" + bytes(number) + "|" + bytes(other),
              "CSeq: 2 REGISTER|REGISTER|2|OK");
    EXPECT_EQ(line.buffer_size(), 18);
    EXPECT_EQ(method_name.start, line.start + 8);
    EXPECT_EQ(str_own_copy(message.substr(34, 7)).buffer_size(), 7);

    // Bytes that run across two earlier parts serve too, and so does a part
    // inside one too long to gather with the others.
    str left("abc"), right("def"), across("cde");
    str* spanning[] = {&left, &right, &across};
    ASSERT_TRUE(str_pack(spanning, 3));
    EXPECT_EQ(bytes(left) + bytes(right) + bytes(across), "abcdefcde");
    EXPECT_EQ(left.buffer_size(), 6);
    EXPECT_EQ(across.start, left.start + 2);
    str big(std::string(3000, 'x').append("needle").c_str()), small("needle"), first("tail");
    str* long_parts[] = {&first, &big, &small};
    ASSERT_TRUE(str_pack(long_parts, 3));
    EXPECT_EQ(bytes(small), "needle");
    EXPECT_EQ(big.buffer_size(), 3010);
    EXPECT_EQ(small.start, big.start + 3000);

    // Parts joined into one block of their length; the parts keep theirs.
    str head = message.substr(0, 9), none, tail("x\r\n");
    const str* pieces[] = {&head, &none, &tail};
    str joined = str_own_join(pieces, 3);
    EXPECT_EQ(bytes(joined), "REGISTER x\r\n");
    EXPECT_EQ(joined.buffer_size(), 12);
    EXPECT_EQ(bytes(head), "REGISTER ");
    EXPECT_EQ(joined.count_references(), 1) << "no view of the message";
    const str* nothing[] = {&none};
    EXPECT_TRUE(str_own_join(nothing, 1).empty());
}

// Packing texts that are packed already changes nothing; once one of them
// shows other bytes, or no longer shows all of its block, they pack anew.
TEST(str_test, pack_of_packed_parts_copies_only_after_a_change) {
    const str message("From: <sip:ann@office.test>;tag=1\r\nUser-Agent: desk\r\n");
    const str other("User-Agent: wall phone\r\n");
    struct change_case {
        const char* what;
        str agent;  // the new text; empty: the first two bytes of the old one
        const char* agent_text;
        int packed_size;
    } cases[] = {
        {"a view of another buffer", other.substr(12, 10), "wall phone", 27 + 10},
        {"a shorter view of its own block", str(), "de", 27 + 2},
        {"a text found inside another part", str("office"), "office", 27},
    };
    for (const change_case& c : cases) {
        str from = message.substr(6, 27), user = message.substr(11, 3), agent = message.substr(47, 4);
        str* parts[] = {&from, &user, &agent};
        ASSERT_TRUE(str_pack(parts, 3));
        str_block* packed = from.block;
        ASSERT_EQ(from.buffer_size(), 27 + 4) << "the user is inside the From";
        ASSERT_TRUE(str_pack(parts, 3));
        EXPECT_EQ(from.block, packed) << "nothing changed: no copy";
        EXPECT_EQ(agent.block, packed);
        EXPECT_EQ(from.count_references(), 3) << "the three parts and nothing else";

        agent = c.agent.empty() ? agent.left(2) : c.agent;
        ASSERT_TRUE(str_pack(parts, 3)) << c.what;
        EXPECT_NE(from.block, packed) << c.what;
        EXPECT_EQ(user.block, from.block) << c.what;
        EXPECT_EQ(agent.block, from.block) << c.what;
        EXPECT_EQ(from.buffer_size(), c.packed_size) << c.what;
        EXPECT_EQ(bytes(from) + "|" + bytes(user) + "|" + bytes(agent),
                  "<sip:ann@office.test>;tag=1|ann|" + std::string(c.agent_text))
            << c.what;
    }
}
