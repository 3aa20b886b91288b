// The trunk and extension records of removed legs over the usual call
// shapes, the MOS of a voice-quality report, the record times, and the
// expiry and trimming of the record tables with their recordings.
#include <gtest/gtest.h>

#include "cdr_fixture.h"
#include "routing/routing_hooks.h"
#include "settings/settings_registry.h"

namespace {

using db_test::put;

const char* const quality_report =
    "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nTimestamps:START=1 STOP=2\r\n"
    "QualityEst:MOSLQ=4.3 MOSCQ=4.1\r\nRemoteMetrics:\r\nQualityEst:MOSLQ=3.2 MOSCQ=3.6\r\n";

TEST(call_records_mos, reports_give_the_mean_of_usable_values) {
    struct {
        const char* report;
        const char* metric;
        int mos;
    } cases[] = {
        {quality_report, "MOSCQ", 39},  // (41 + 36 + 1) / 2
        {quality_report, "MOSLQ", 38},  // (43 + 32 + 1) / 2
        {"LocalMetrics:\nQualityEst:MOSLQ=4.0 MOSCQ=4.1\n", "MOSCQ", 41},
        {"RemoteMetrics:\nQualityEst:MOSLQ=4.0 MOSCQ=3.6\n", "MOSCQ", 36},
        {"LocalMetrics:\nQualityEst:MOSLQ=0.5 MOSCQ=0.5\n", "MOSCQ", 127},
        {"QualityEst:MOSLQ=4.0 MOSCQ=4.1\n", "MOSCQ", 127},  // before any metrics line: dropped
        {"localmetrics :\n qualityest : moscq=4.1\n", "MOSCQ", 41},
        {"LocalMetrics:\nQualityEst:MOSCQ=4.1\nRemoteMetrics:\nQualityEst:MOSCQ=6.0\n", "MOSCQ", 41},
        {"", "MOSCQ", 127},
    };
    for (const auto& k : cases) EXPECT_EQ(parse_vq_mos(str(k.report), str(k.metric)), k.mos) << k.report;
}

TEST(call_records_time, fourteen_digits_of_the_zone) {
    EXPECT_EQ(s(cdr_time_text(static_cast<int64_t>(cdr_test_now_s), str())), "20140305094012");
    EXPECT_EQ(s(cdr_time_text(static_cast<int64_t>(cdr_test_now_s), str("GMT"))), "20140305094012");
    EXPECT_EQ(s(cdr_time_text(0, str())), "19700101000000");
}

using call_records = cdr_test;

TEST_F(call_records, a_call_between_two_extensions_leaves_two_extension_records) {
    int c = make_call();
    int caller = make_leg(c, true, alice, "", 30);
    int callee = make_leg(c, false, bob, "", 30);
    put(legs, callee, "to", "<sip:42@office>");
    put(legs, callee, "codec", "PCMA");
    write_cdr(c, callee);
    write_cdr(c, caller);
    EXPECT_EQ(cdrt.size(), 0);
    std::string a = std::to_string(alice), b = std::to_string(bob);
    EXPECT_EQ(rows(cdre, {"cid", "i", "u", "o", "ct", "r", "xc", "d"}),
              (std::vector<std::string>{"cid=cobj" + std::to_string(c) + " i=cobj" + std::to_string(c) + " u=" + b +
                                            " o=O ct=r r=<sip:42@office> xc=PCMA d=" + std::to_string(domain),
                                        "cid=cobj" + std::to_string(c) + " i=cobj" + std::to_string(c) + " u=" + a +
                                            " o=I ct=d r= xc= d=" + std::to_string(domain)}));
    int row = cdre.first_row();
    EXPECT_EQ(cell(cdre, row, "f"), "\"Alice\" <sip:41@office>");
    EXPECT_EQ(cell(cdre, row, "s"), s(legs.get(callee, "start")));
    EXPECT_EQ(cell(cdre, row, "c"), s(legs.get(callee, "connect")));
    EXPECT_FALSE(cell(cdre, row, "e").empty());
    EXPECT_EQ(cell(cdre, row, "rec"), "") << "set only when the leg has a recording";
}

// The records outlive the call by days: they must not keep the bus message
// whose views the call's texts were alive with them, neither in their cells
// nor in the column indexes.
TEST_F(call_records, the_records_keep_no_view_of_the_message_the_call_came_with) {
    str message(
        "<Envelope><Body><Start><From>\"Alice\" &lt;sip:41@office&gt;</From><Id>in-7@h</Id>"
        "<CallId>c-9@host</CallId><To>&lt;sip:42@office&gt;</To></Start></Body></Envelope>");
    auto view_of = [&](const char* text) { return message.substr(message.find(str(text)), str(text).length()); };
    int c = make_call();
    int trunk_leg = make_leg(c, true, 0, std::to_string(trunk), 30);
    int callee = make_leg(c, false, bob, "", 30);
    cobjs.set(c, "from", view_of("\"Alice\""), db_table::in_memory, db_table::silently);
    cobjs.set(c, "id", view_of("in-7@h"), db_table::in_memory, db_table::silently);
    for (int leg : {trunk_leg, callee}) {
        legs.set(leg, "cid", view_of("c-9@host"), db_table::in_memory, db_table::silently);
        legs.set(leg, "to", view_of("sip:42@office"), db_table::in_memory, db_table::silently);
    }
    ASSERT_GT(message.count_references(), 1);

    write_cdr(c, callee);
    write_cdr(c, trunk_leg);
    for (int leg : {trunk_leg, callee}) legs.delete_row(leg);
    cobjs.delete_row(c);
    clear_bus_queues();

    ASSERT_EQ(cdre.size(), 1);
    ASSERT_EQ(cdrt.size(), 1);
    EXPECT_EQ(cell(cdre, cdre.first_row(), "f"), "\"Alice\"");
    EXPECT_EQ(cell(cdre, cdre.first_row(), "r"), "sip:42@office");
    EXPECT_EQ(cell(cdrt, cdrt.first_row(), "cid"), "in-7@h");
    EXPECT_EQ(message.count_references(), 1) << "the records hold views of the message";
    EXPECT_EQ(cdre.find("i", str("in-7@h")), cdre.first_row()) << "the index still finds the record";
    // Their values are one text each, with no slot of 16 bytes per column.
    EXPECT_TRUE(cdre.rows[cdre.first_row()].packed);
    EXPECT_TRUE(cdrt.rows[cdrt.first_row()].packed);
}

// Both figures of the report come from the one walk over it that the
// record's values make.
TEST_F(call_records, the_values_carry_both_figures_of_the_report) {
    int c = make_call();
    int leg = make_leg(c, false, alice, "", 30);
    put(legs, leg, "stat", quality_report);
    cdr_values v = gather_cdr_values(c, leg, cdr_test_now_s * 1000);
    EXPECT_EQ(v.mos, 39);
    EXPECT_EQ(v.listening_mos, 38);
    put(legs, leg, "stat", "");
    v = gather_cdr_values(c, leg, cdr_test_now_s * 1000);
    EXPECT_EQ(v.mos, 127);
    EXPECT_EQ(v.listening_mos, 127);
}

TEST_F(call_records, an_incoming_trunk_call_answered_at_an_extension) {
    int c = make_call("<sip:+4930111@carrier>", "<sip:41@office>");
    put(cobjs, c, "cdrid", "primary-7");
    put(cobjs, c, "cmc", "77");
    put(cobjs, c, "ia", std::to_string(carol));
    int trunk_leg = make_leg(c, true, 0, std::to_string(trunk), 95);
    put(legs, trunk_leg, "cr", "+4930111");
    put(legs, trunk_leg, "cu", std::to_string(alice));
    put(legs, trunk_leg, "cc", "0.30");
    put(legs, trunk_leg, "stat", quality_report);
    put(legs, trunk_leg, "rec", "recordings/r1.wav");
    put(legs, trunk_leg, "codec", "PCMU");
    int ext_leg = make_leg(c, false, alice, "", 95);
    write_cdr(c, ext_leg);
    write_cdr(c, trunk_leg);
    ASSERT_EQ(cdrt.size(), 1);
    ASSERT_EQ(cdre.size(), 1);
    int t = cdrt.first_row();
    EXPECT_EQ(rows(cdrt, {"cid", "f", "t", "o", "r", "l", "i", "u", "d", "cmc", "rec", "y", "x", "tc", "mos"}),
              (std::vector<std::string>{"cid=primary-7 f=<sip:+4930111@carrier> t=<sip:41@office> o=I r=+4930111 "
                                        "l=41 i=" +
                                        std::to_string(trunk) + " u=0.30 d=" + std::to_string(domain) +
                                        " cmc=77 rec=recordings/r1.wav y=attendant x=43 tc=PCMU mos=38"}))
        << "the mos column holds the listening quality";
    EXPECT_EQ(cell(cdrt, t, "p"), "udp:127.0.0.1:5060");
    EXPECT_EQ(cell(cdrt, t, "vq"), quality_report);
    EXPECT_EQ(cell(cdre, cdre.first_row(), "ct"), "r");
}

TEST_F(call_records, a_missed_call_rings_three_phones_and_leaves_one_record) {
    int c = make_call();
    put(cobjs, c, "tr", "missed");
    int phones[3];
    for (int& leg : phones) leg = make_leg(c, false, bob, "");
    for (int leg : phones) write_cdr(c, leg);
    EXPECT_EQ(rows(cdre, {"u", "ct", "c"}), (std::vector<std::string>{"u=" + std::to_string(bob) + " ct=m c="}));

    // An unanswered leg of a call that is not missed leaves no record, but
    // its trunk leg does, with an empty connect time.
    int other = make_call();
    write_cdr(other, make_leg(other, false, carol, ""));
    int trunk_leg = make_leg(other, false, 0, "lo");
    write_cdr(other, trunk_leg);
    EXPECT_EQ(cdre.size(), 1);
    EXPECT_EQ(rows(cdrt, {"i", "c", "mos"}), (std::vector<std::string>{"i=lo c= mos=NR"}));
    cdr_values v = gather_cdr_values(other, trunk_leg, ms_timestamp().value);
    EXPECT_EQ(v.trunk_id, 0);
    EXPECT_EQ(s(v.trunk_name), "");
    EXPECT_EQ(v.talk_seconds, 0);
}

// Calls that rang an extension and that no call logic marks as missed: a
// hunt group's call nobody answered, and a call that went on to the
// extension's mailbox. Each extension gets one missed record however many
// of its phones rang; a member's phone that stops because another member
// answered misses nothing.
TEST_F(call_records, unanswered_group_and_mailbox_calls_are_missed_calls) {
    std::string a = std::to_string(alice), b = std::to_string(bob), k = std::to_string(carol);
    int group = make_call();
    put(cobjs, group, "type", "hunt");
    put(cobjs, group, "state", "alerting");
    write_cdr(group, make_leg(group, true, carol, ""));
    for (int extension : {alice, bob, alice}) write_cdr(group, make_leg(group, false, extension, ""));
    EXPECT_EQ(rows(cdre, {"u", "ct", "c"}), (std::vector<std::string>{"u=" + a + " ct=m c=", "u=" + b + " ct=m c="}))
        << "the caller's unanswered leg leaves no record";

    int answered = make_call();
    put(cobjs, answered, "type", "hunt");
    put(cobjs, answered, "state", "connected");
    write_cdr(answered, make_leg(answered, false, alice, ""));
    write_cdr(answered, make_leg(answered, false, bob, "", 10));
    EXPECT_EQ(cdre.count("i", str(cobjs.get(answered, "id"))), 1) << "only the answering member's record";
    EXPECT_EQ(cell(cdre, cdre.last_row(), "ct"), "r");

    int mailbox = make_call();
    put(cobjs, mailbox, "type", "mailbox");
    put(cobjs, mailbox, "iu", k);
    write_cdr(mailbox, make_leg(mailbox, false, carol, ""));
    write_cdr(mailbox, make_leg(mailbox, false, carol, ""));
    write_cdr(mailbox, make_leg(mailbox, false, alice, ""));
    EXPECT_EQ(rows(cdre, {"u", "ct"}).back(), "u=" + k + " ct=m");
    EXPECT_EQ(cdre.count("i", str(cobjs.get(mailbox, "id"))), 1)
        << "one record of the mailbox's owner, none of another extension that rang";
}

// The phones of an extension that rang unanswered before the call went on
// to a forward (marked by the extension's call logic) leave one missed
// record of that extension, whether the forward target answered or not;
// the target's answered leg is its own record.
TEST_F(call_records, a_call_that_went_on_from_ringing_phones_is_missed) {
    std::string a = std::to_string(alice), b = std::to_string(bob);
    int forwarded = make_call();
    put(cobjs, forwarded, "state", "connected");
    for (int i = 0; i < 2; i++) {
        int phone = make_leg(forwarded, false, alice, "");
        put(legs, phone, "missed", "true");
        write_cdr(forwarded, phone);
    }
    write_cdr(forwarded, make_leg(forwarded, false, bob, "", 10));
    EXPECT_EQ(rows(cdre, {"u", "ct"}), (std::vector<std::string>{"u=" + a + " ct=m", "u=" + b + " ct=r"}));

    // An answered leg is never missed, marked or not.
    int answered = make_call();
    int phone = make_leg(answered, false, alice, "", 10);
    put(legs, phone, "missed", "true");
    write_cdr(answered, phone);
    EXPECT_EQ(cell(cdre, cdre.last_row(), "ct"), "r");
}

TEST_F(call_records, a_call_with_a_quality_report_marks_its_graphs) {
    int c = make_call();
    int leg = make_leg(c, false, 0, std::to_string(trunk), 60);
    put(legs, leg, "stat", quality_report);
    write_cdr(c, leg);
    bitmap& trunk_image = choose_mos_graph(trunk, 0).image;
    bitmap& system_image = choose_mos_graph(0, 0).image;
    int red = 0, blue = 0;
    for (int x = 0; x < mos_graph_width; x++) {
        red += trunk_image.get_pixel(x, 78) == 4 && trunk_image.get_pixel(x, 79) == 4;
        blue += system_image.get_pixel(x, 78) == 5 && system_image.get_pixel(x, 79) == 5;
    }
    EXPECT_GE(red, 1) << "MOS 3.9 at rows 78 and 79";
    EXPECT_GE(blue, 1);
    EXPECT_LE(red, 2);
}

TEST_F(call_records, the_history_of_an_extension_keeps_its_limit) {
    put(users, bob, "max_cdrs", "2");
    std::vector<int> old_rows;
    for (int i = 0; i < 3; i++) {
        int r = cdre.new_row(false);
        put(cdre, r, "u", std::to_string(bob));
        put(cdre, r, "s", cdr_ms_text(ms_timestamp().seconds()));
        put(cdre, r, "rec", "recordings/old" + std::to_string(i) + ".wav");
        old_rows.push_back(r);
    }
    int others = cdre.new_row(false);
    put(cdre, others, "u", std::to_string(carol));
    put(cdre, others, "s", cdr_ms_text(ms_timestamp().seconds()));
    int c = make_call();
    write_cdr(c, make_leg(c, false, bob, "", 5));
    EXPECT_FALSE(cdre.has_row(old_rows[0]));
    EXPECT_FALSE(cdre.has_row(old_rows[1]));
    EXPECT_TRUE(cdre.has_row(old_rows[2]));
    EXPECT_TRUE(cdre.has_row(others));
    EXPECT_EQ(cdre.count("u", str(bob, 0)), 2);
    EXPECT_EQ(deleted_files(), (std::vector<std::string>{"recordings/old0.wav", "recordings/old1.wav"}))
        << "trimmed records take their recordings along";
}

TEST_F(call_records, expiry_by_age_and_by_count_removes_recordings_too) {
    uint64_t now = cdr_test_now_s;
    ctrl_write_registry(setting::cdr_keep, str("1h"), false);
    int old_row = cdrt.new_row(false);
    put(cdrt, old_row, "s", cdr_ms_text(now - 7200));
    put(cdrt, old_row, "rec", "recordings/two-hours.wav");
    int recent = cdrt.new_row(false);
    put(cdrt, recent, "s", cdr_ms_text(now - 59 * 60));
    int after = cdrt.new_row(false);
    put(cdrt, after, "s", cdr_ms_text(now - 7200));
    expire_cdr_rows(setting::cdr_keep, now * 1000, cdrt, str("s"), str("rec"));
    EXPECT_FALSE(cdrt.has_row(old_row));
    EXPECT_TRUE(cdrt.has_row(recent)) << "the 59-minute-old row stops the expiry";
    EXPECT_TRUE(cdrt.has_row(after));
    EXPECT_EQ(deleted_files(), (std::vector<std::string>{"recordings/two-hours.wav"}));

    clear_bus_queues();
    ctrl_write_registry(setting::delete_rec, str("false"), false);
    put(cdrt, recent, "s", cdr_ms_text(now - 7200));
    put(cdrt, recent, "rec", "recordings/kept.wav");
    expire_cdr_rows(setting::cdr_keep, now * 1000, cdrt, str("s"), str("rec"));
    EXPECT_EQ(cdrt.size(), 0);
    EXPECT_TRUE(deleted_files().empty()) << "delete_rec false keeps the files";
    ctrl_write_registry(setting::delete_rec, str("true"), false);

    // By count: 11 over the limit lose 11, 100 over lose 25 per record.
    ctrl_write_registry(setting::max_cdr_num, str("10"), false);
    for (int i = 0; i < 21; i++) {
        int r = cdrt.new_row(false);
        put(cdrt, r, "s", cdr_ms_text(now));
        put(cdrt, r, "rec", "recordings/n" + std::to_string(i) + ".wav");
    }
    expire_cdr_rows(setting::cdr_keep, now * 1000, cdrt, str("s"), str("rec"));
    EXPECT_EQ(cdrt.size(), 10);
    EXPECT_EQ(deleted_files().size(), 11u);
    EXPECT_EQ(deleted_files().front(), "recordings/n0.wav");
    for (int i = 0; i < 100; i++) put(cdrt, cdrt.new_row(false), "s", cdr_ms_text(now));
    expire_cdr_rows(setting::cdr_keep, now * 1000, cdrt, str("s"), str("rec"));
    EXPECT_EQ(cdrt.size(), 85);
}

TEST_F(call_records, an_extension_with_email_all_gets_its_record_mailed) {
    put(extensions, users.get(alice, "id").to_int(), "email_all", "true");
    put(extensions, users.get(alice, "id").to_int(), "email_address", "alice@example.com");
    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    static std::vector<int> told;
    told.clear();
    routing_hooks.send_call_list_event = [](int account) { told.push_back(account); };
    int c = make_call();
    write_cdr(c, make_leg(c, true, alice, "", 59));
    ASSERT_EQ(cdr_test_mails().size(), 1u);
    EXPECT_EQ(cdr_test_mails()[0].user, alice);
    EXPECT_EQ(s(cdr_test_mails()[0].subject), "CDR for call with <sip:0301234567@office>");
    routing_hooks.send_call_list_event = nullptr;
    EXPECT_EQ(told, (std::vector<int>{alice})) << "every subscriber of the extension is told";
}

}  // namespace
