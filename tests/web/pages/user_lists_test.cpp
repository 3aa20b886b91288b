// The lists of one account's pages and of the call history: voice messages
// with their marks, the call log's newest records and its one row per
// start, the console's paged log, the party cell that escapes what a caller
// wrote, the call history's order and cells, and the address book's
// limit, order, filter and ownership.
#include <gtest/gtest.h>

#include "db/http_session.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "web/pages/address_book_pages.h"
#include "web/pages/call_lists.h"
#include "webfiles/dictionary.h"

namespace {

using namespace db_test;

class user_lists : public root_fixture_on<logging_test> {
protected:
    int office = 0, alice = 0, bob = 0;
    void SetUp() override {
        root_fixture_on<logging_test>::SetUp();
        declare_cdr_tables();
        for (db_table* t : {&cdrt, &cdre, &adrbook, &messages}) t->delete_all();
        office = add_domain("office.example");
        alice = add_account(office, "40");
        bob = add_account(office, "41");
    }
    int message(const char* from, const char* type, const char* is_new, const char* urgent,
                const char* duration = "65") {
        int row = messages.new_row(false);
        put(messages, row, "user", std::to_string(alice));
        put(messages, row, "from", from);
        put(messages, row, "start", "1700000000");
        put(messages, row, "duration", duration);
        put(messages, row, "new", is_new);
        put(messages, row, "urgent", urgent);
        put(messages, row, "type", type);
        return row;
    }
    int call(int account, const std::string& start, bool missed, const std::string& connect = "",
             const std::string& rec = "", const char* from = "<sip:55@far.example>") {
        int row = cdre.new_row(false);
        put(cdre, row, "u", std::to_string(account));
        put(cdre, row, "f", from);
        put(cdre, row, "t", "<sip:40@office.example>");
        put(cdre, row, "s", start);
        put(cdre, row, "c", connect);
        put(cdre, row, "e", connect.empty() ? start : std::to_string(std::stoll(connect) + 61));
        put(cdre, row, "ct", missed ? "m" : "");
        put(cdre, row, "rec", rec);
        return row;
    }
    int entry(const char* number, const char* first, const char* last, int user = 0, const char* type = "") {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", std::to_string(office));
        put(adrbook, row, "user", user ? std::to_string(user) : "");
        put(adrbook, row, "number", number);
        put(adrbook, row, "first", first);
        put(adrbook, row, "name", last);
        put(adrbook, row, "type", type);
        return row;
    }
};

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST_F(user_lists, mailbox_rows_and_marks) {
    int plain = message("\"Ann\" <sip:55@far.example>", "", "true", "private");
    int urgent = message("<sip:56@far.example>", "rec", "false", "urgent");
    int hidden = message("<sip:57@far.example>", "record", "true", "");
    std::string rows = s(html_mailbox(alice, str("usr_mailbox.htm"), str("en")));
    EXPECT_EQ(count_of(rows, "<tr>"), 2) << rows;
    EXPECT_NE(rows.find("name=voicemail_" + std::to_string(plain) + " />"), std::string::npos);
    EXPECT_NE(rows.find("usr_mailbox.htm?msgdel=" + std::to_string(urgent) + "\""), std::string::npos);
    EXPECT_NE(rows.find("message.wav?msg=" + std::to_string(plain) + "&amp;format=pcm\""), std::string::npos)
        << "the player asks for what a browser decodes";
    EXPECT_EQ(rows.find("msg=" + std::to_string(hidden) + "&"), std::string::npos) << "a record row is left out";
    // Unread before private; an urgent message never shows the private mark.
    std::string first = rows.substr(0, rows.find("</tr>"));
    EXPECT_LT(first.find("img/new.gif"), first.find("img/private.gif"));
    std::string second = rows.substr(rows.find("</tr>"));
    EXPECT_NE(second.find("img/urgent.gif"), std::string::npos);
    EXPECT_EQ(second.find("img/private.gif"), std::string::npos);
    EXPECT_NE(second.find("img/record.gif"), std::string::npos);
    EXPECT_NE(rows.find("01:05"), std::string::npos) << "the duration as minutes and seconds";

    EXPECT_EQ(count_of(s(html_pac_mailbox(alice, str("pac.htm"), str("en"))), "<tr>"), 3)
        << "the console lists every type";
    EXPECT_NE(s(html_mailbox_legend(alice, str(), str("en"))).find("<sup>Recording</sup>"), std::string::npos);
    EXPECT_EQ(s(html_mailbox_legend(bob, str(), str("en"))), "");
    EXPECT_EQ(s(html_mailbox(bob, str("x.htm"), str("en"))), "");
}

// The icons' captions and the legend come from the dictionary in the
// session's language, English where it has no text.
TEST_F(user_lists, mailbox_captions_in_the_language) {
    message("<sip:55@far.example>", "rec", "true", "urgent");
    load_dictionary_text(
        str("area\titem\ten\tde\n\ticon_legend\tLegend\tLegende\n\ticon_play\tPlay\tAbspielen\n"
            "\ticon_urgent\tUrgent\tDringend\n\ticon_new\tNew\t\"Neu <1>\"\n"));
    std::string legend = s(html_mailbox_legend(alice, str(), str("de")));
    EXPECT_NE(legend.find("<i>Legende</i>"), std::string::npos) << legend;
    EXPECT_NE(legend.find("<sup>Abspielen</sup>"), std::string::npos) << legend;
    EXPECT_NE(legend.find("<sup>Unread</sup>"), std::string::npos) << "no German text: English " << legend;
    std::string rows = s(html_mailbox(alice, str("usr_mailbox.htm"), str("de")));
    EXPECT_NE(rows.find("title=\"Dringend\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("title=\"Abspielen\""), std::string::npos) << rows;
    std::string console = s(html_pac_mailbox(alice, str("pac.htm"), str("de")));
    EXPECT_NE(console.find("alt=\"Neu &#60;1&#62;\""), std::string::npos) << "escaped for the attribute: " << console;
    EXPECT_NE(s(html_mailbox_legend(alice, str(), str("en"))).find("<i>Legend</i>"), std::string::npos);
    load_dictionary_text(str("area\titem\ten\n"));
}

TEST_F(user_lists, call_party_cell_escapes_what_callers_send) {
    std::string own = s(html_call_party_cell(alice, office, str("<sip:40@office.example>"), str("en")));
    EXPECT_EQ(own, "40") << "the account itself: its number alone";
    std::string cell = s(html_call_party_cell(
        alice, office, str("\"<script>alert(1)</script> x\" <sip:%3Cb%3E&q@far.example>"), str("en")));
    EXPECT_EQ(cell.find("<script>"), std::string::npos) << cell;
    EXPECT_EQ(cell.find("<b>"), std::string::npos) << cell;
    EXPECT_NE(cell.find("&#60;script&#62;"), std::string::npos) << cell;
    EXPECT_NE(cell.find("remote_call.htm?user="), std::string::npos) << "a signed click-to-dial link: " << cell;
    EXPECT_NE(cell.find("&#38;dest=%3cb%3e%26q&#38;exp="), std::string::npos) << cell;
    EXPECT_NE(cell.find("&#38;sig="), std::string::npos) << cell;
    EXPECT_NE(cell.find("usr_adrbook.htm?first=%3cscript%3ealert%281%29%3c%2fscript%3e&amp;last=x&amp;"),
              std::string::npos)
        << cell;
    EXPECT_NE(cell.find("&amp;number=%3cb%3e%26q&amp;"), std::string::npos) << cell;
}

TEST_F(user_lists, call_log_looks_at_the_newest_records) {
    ctrl_write_setting(setting::cdr_list_size, str("30"));
    // 40 calls, the 10 oldest missed.
    for (int i = 0; i < 40; i++)
        call(alice, std::to_string(1700000000 + i * 100), i < 10,
             i < 10 ? "" : std::to_string(1700000000 + i * 100 + 5));
    EXPECT_EQ(s(ext_call_log(alice, str(), false)), "") << "the missed calls are older than the newest 30";
    std::string all = s(ext_call_log(alice, str(), true));
    EXPECT_EQ(count_of(all, "<tr>"), 30);
    EXPECT_EQ(count_of(s(pac_html_missed(alice, str("pac_missed.htm"), false, 0)), "<tr><td>"), 10);
    EXPECT_EQ(s(ext_call_log(0, str(), true)), "");
}

TEST_F(user_lists, call_log_rows) {
    ctrl_write_setting(setting::cdr_list_size, str(""));
    put_file("recordings/good.wav", "RIFF....");
    call(alice, "1700000000", false, "1700000010", "recordings/good.wav");
    call(alice, "1700000500", false, "1700000510", "recordings/gone.wav");
    int twin_a = call(alice, "1700000900", false, "", "", "<sip:77@far.example>");
    int twin_b = call(alice, "1700000900", false, "", "", "<sip:78@far.example>");
    std::string all = s(ext_call_log(alice, str(), true));
    EXPECT_EQ(count_of(all, "<tr>"), 3) << "two calls of one start give one row: " << all;
    EXPECT_NE(all.find("78@far.example"), std::string::npos) << "the higher row id";
    EXPECT_EQ(all.find("77@far.example"), std::string::npos);
    // Newest first: the twins, then the lost recording, then the good one.
    size_t twins = all.find("78@"), lost = all.find("speaker-err.gif"), good = all.find("speaker-new.gif");
    ASSERT_NE(lost, std::string::npos);
    ASSERT_NE(good, std::string::npos);
    EXPECT_LT(twins, lost);
    EXPECT_LT(lost, good);
    EXPECT_NE(all.find("<td>01:01</td>"), std::string::npos) << all;
    EXPECT_NE(all.find("<td></td>"), std::string::npos) << "an unanswered call has an empty duration";
    std::string console = s(pac_html_missed(alice, str("pac_callog.htm"), true, 0));
    EXPECT_EQ(count_of(console, "<tr><td>"), 4) << "the console keeps both twins";
    EXPECT_LT(console.find("78@"), console.find("77@")) << "from the highest row id down";
    EXPECT_EQ(count_of(console.substr(0, console.find("77@far")), "<td>01:01</td>"), 0);
    (void)twin_a;
    (void)twin_b;
}

TEST_F(user_lists, console_log_goes_page_by_page) {
    ctrl_write_setting(setting::cdr_list_size, str("3"));
    for (int i = 0; i < 7; i++) call(alice, std::to_string(1700000000 + i), true);
    std::string first = s(pac_html_missed(alice, str("pac_missed.htm?x=1"), false, 0));
    EXPECT_EQ(count_of(first, "<tr><td>"), 3);
    EXPECT_NE(first.find("pac_missed.htm?skip=3"), std::string::npos) << first;
    EXPECT_EQ(first.find("&lt;&lt;"), std::string::npos);
    std::string last = s(pac_html_missed(alice, str("pac_missed.htm"), false, 6));
    EXPECT_EQ(count_of(last, "<tr><td>"), 1);
    EXPECT_NE(last.find("pac_missed.htm?skip=3\">&lt;&lt;"), std::string::npos) << last;
    EXPECT_EQ(last.find("&gt;&gt;"), std::string::npos);
}

TEST_F(user_lists, call_history) {
    int other = add_domain("other.example");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    auto record = [&](int domain, const char* direction, const char* local, const char* extra) {
        int row = cdrt.new_row(false);
        put(cdrt, row, "d", std::to_string(domain));
        put(cdrt, row, "s", "1700000000.250");
        put(cdrt, row, "c", "1700000002.900");
        put(cdrt, row, "e", "1700000064.100");
        put(cdrt, row, "f", "<sip:40@office.example>");
        put(cdrt, row, "t", "<sip:41@office.example>");
        put(cdrt, row, "o", direction);
        put(cdrt, row, "l", local);
        put(cdrt, row, "x", extra);
        put(cdrt, row, "i", std::to_string(trunk));
        put(cdrt, row, "cid", "call<1>");
        put(cdrt, row, "rec", "recordings/none.wav");
        return row;
    };
    int out = record(office, "out", "alice", "");
    int in = record(office, "in", "bob", "123");
    int far = record(other, "in", "", "");
    std::string domain_rows = s(html_call_history(true, office, 30));
    EXPECT_EQ(count_of(domain_rows, "class=\"start\""), 2);
    EXPECT_EQ(domain_rows.find("class=\"dom\""), std::string::npos);
    EXPECT_LT(domain_rows.find("(bob) (123)"), domain_rows.find("(alice)")) << "newest first: " << domain_rows;
    EXPECT_NE(domain_rows.find("<td class=\"duration\">01:02</td>"), std::string::npos) << "whole seconds";
    EXPECT_NE(domain_rows.find("<td class=\"trunk\">carrier</td>"), std::string::npos);
    EXPECT_NE(domain_rows.find("call&#60;1&#62;"), std::string::npos) << "the Call-ID escaped";
    EXPECT_NE(domain_rows.find("img/speaker-err.gif"), std::string::npos);
    std::string all = s(html_call_history(false, office, 2));
    EXPECT_EQ(count_of(all, "class=\"start\""), 2) << "the limit";
    EXPECT_NE(all.find("<td class=\"dom\">other.example</td>"), std::string::npos) << all;
    EXPECT_EQ(s(html_call_history(false, office, 0)), "");
    str start, duration;
    cdr_start_and_duration(in, start, duration);
    EXPECT_EQ(s(start), "1700000000.250");
    EXPECT_EQ(s(duration), "62");
    (void)out;
    (void)far;
}

// The records store the direction as "I" or "O" and the quality as MOS x
// 10; the page shows words of the viewer's language and the MOS itself.
TEST_F(user_lists, call_history_shows_direction_words_and_the_mos) {
    set_dictionary_item(str(), str("dir_in"), str("en"), str("Incoming"));
    set_dictionary_item(str(), str("dir_out"), str("en"), str("Outgoing"));
    set_dictionary_item(str(), str("dir_in"), str("de"), str("Ankommend"));
    set_dictionary_item(str(), str("dir_out"), str("de"), str("Abgehend"));
    auto record = [&](const char* direction, const char* mos) {
        int row = cdrt.new_row(false);
        put(cdrt, row, "d", std::to_string(office));
        put(cdrt, row, "s", "1700000000.250");
        put(cdrt, row, "f", "<sip:40@office.example>");
        put(cdrt, row, "t", "<sip:41@office.example>");
        put(cdrt, row, "o", direction);
        put(cdrt, row, "l", "alice");
        put(cdrt, row, "mos", mos);
        return row;
    };
    record("I", "41");
    record("O", "NR");
    record("O", "50");
    record("I", "9");
    std::string rows = s(html_call_history(true, office, 30));
    for (const char* cell : {"<td class=\"mos\">4.1</td>", "<td class=\"mos\">NR</td>", "<td class=\"mos\">5.0</td>",
                             "<td class=\"mos\">0.9</td>"})
        EXPECT_NE(rows.find(cell), std::string::npos) << cell << "\n" << rows;
    EXPECT_EQ(count_of(rows, "<td class=\"dir\">Incoming</td>"), 2) << rows;
    EXPECT_EQ(count_of(rows, "<td class=\"dir\">Outgoing</td>"), 2) << rows;
    EXPECT_EQ(count_of(rows, "(alice)"), 4) << "the local party's name on its side: " << rows;
    put(domains, office, "lang_web", "de");
    rows = s(html_call_history(true, office, 30));
    EXPECT_EQ(count_of(rows, "<td class=\"dir\">Ankommend</td>"), 2) << rows;
    EXPECT_EQ(count_of(rows, "<td class=\"dir\">Abgehend</td>"), 2) << rows;
}

TEST_F(user_lists, address_book_limit_order_and_filter) {
    for (int i = 24; i >= 0; i--)
        entry(("30" + std::to_string(100 + i)).c_str(), "F", ("Name" + std::to_string(i)).c_str());
    std::string rows = s(html_address_book(office, 0, str(), 0, true, str("dom_adrbook.htm"), str("edit.htm")));
    EXPECT_EQ(count_of(rows, "<tr"), 10);
    EXPECT_LT(rows.find("30100"), rows.find("30109"));
    EXPECT_EQ(rows.find("30110"), std::string::npos);
    EXPECT_NE(rows.find("edit.htm?adrbook="), std::string::npos);
    EXPECT_NE(rows.find("type=\"checkbox\" name=address_"), std::string::npos);
    EXPECT_EQ(rows.find("img/call.png"), std::string::npos) << "no call icons for the administrator's list";
    EXPECT_EQ(count_of(s(html_address_book(office, 0, str("NAME2"), 30, true, str(), str())), "<tr"), 6)
        << "Name2 and Name20 to Name24, case-insensitive";
    EXPECT_EQ(count_of(s(html_address_book(office, 0, str("0123"), 30, true, str(), str())), "<tr"), 1);
    std::string for_user = s(html_address_book(office, alice, str(), 3, true, str(), str()));
    EXPECT_EQ(for_user.find("checkbox"), std::string::npos) << "the shared book for a user";
    EXPECT_EQ(count_of(for_user, "img/call.png"), 3);
}

TEST_F(user_lists, address_book_books_and_marks) {
    int shared_a = entry("200", "A", "Alpha");
    int shared_b = entry("200", "B", "Beta", 0, "black");
    entry("300", "Own", "", alice, "white");
    entry("301", "Bobs", "Entry", bob);
    std::string shared = s(html_address_book(office, 0, str(), 0, true, str(), str()));
    EXPECT_EQ(count_of(shared, "<tr"), 2) << "entries of one number each keep their row";
    EXPECT_NE(shared.find("200(B)</td>"), std::string::npos) << shared;
    EXPECT_LT(shared.find("Alpha"), shared.find("Beta")) << "equal numbers in the order of the entries";
    std::string own = s(html_address_book(office, alice, str(), 0, false, str(), str()));
    EXPECT_NE(own.find("300(W)"), std::string::npos);
    EXPECT_EQ(own.find("Bobs"), std::string::npos) << "only the user's own entries";
    std::string console = s(html_pac_address_book(office, alice, str(), 0, str("pac_adrbook.htm"), str(), str("en")));
    EXPECT_EQ(console.find("adrbookdel"), std::string::npos) << "no link target: no edit or delete cells";
    console = s(html_pac_address_book(office, alice, str(), 0, str("pac_adrbook.htm"), str("pac_edit.htm"), str("en")));
    EXPECT_NE(console.find("pac_adrbook.htm?adrbookdel="), std::string::npos);
    EXPECT_NE(console.find("pac_remote_call.htm?dest=300"), std::string::npos) << console;
    std::string mobile = s(html_pac_address_book_mobile(office, alice, str(), 0, str(), str()));
    EXPECT_NE(mobile.find("<div class=\"letter_grouping\">U</div>"), std::string::npos) << mobile;
    EXPECT_NE(mobile.find("Own <b>Unknown</b>"), std::string::npos) << mobile;

    http_session session;
    session.set(str("domain"), str(office, 0));
    session.set(str("id"), str(alice, 0));
    load_address_entry_into_session(session, str(shared_a, 0));
    EXPECT_EQ(s(session.get(str("last"))), "Alpha");
    load_address_entry_into_session(session, str(adrbook.find("number", str("301")), 0));
    EXPECT_EQ(s(session.get(str("last"))), "Alpha") << "another account's entry changes nothing";
    session.set(str("domain"), str(office + 1, 0));
    load_address_entry_into_session(session, str(shared_b, 0));
    EXPECT_EQ(s(session.get(str("first"))), "A") << "an entry of another domain changes nothing";
}

}  // namespace
