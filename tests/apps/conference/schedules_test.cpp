// Scheduled conferences on real tables: the times users type, the booking
// with its PINs and its calls at the start, the invitations as iCalendar
// mails with their escaping and folding, the calendar download and the
// moderator's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/common/app_hooks.h"
#include "apps/conference/conference_cobj.h"
#include "apps/conference/conference_invitations.h"
#include "apps/conference/schedule_requests.h"
#include "apps/conference/scheduled_conferences.h"
#include "core/clock.h"
#include "db/tables.h"
#include "email/mail_spool.h"
#include "settings/settings_registry.h"
#include "tests/callcontrol/event_fixture.h"
#include "tests/log_capture.h"

namespace {

std::vector<std::string> timed;
struct mail {
    str to, subject, content_type, body;
};
std::vector<mail> mails;

// The mails queued so far, in queueing order, taken out of the spool.
void take_spooled_mails() {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("spool", ignored))
        if (entry.path().extension() == ".msg") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        str text = load_file(str(file.c_str()));
        spool_message m = spool_message::from_text(text);
        mails.push_back({m.to, m.subject, m.content_type, m.body});
        std::filesystem::remove(file, ignored);
    }
}

int64_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute;
    return static_cast<int64_t>(timegm(&t));
}

std::string unfolded(std::string text) {
    for (size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// The value of the (unfolded) content line that begins with the prefix.
std::string ical_value(const std::string& text, const std::string& prefix) {
    std::string flat = "\r\n" + unfolded(text);
    size_t at = flat.find("\r\n" + prefix);
    if (at == std::string::npos) return "<none>";
    size_t start = at + 2 + prefix.size();
    return flat.substr(start, flat.find("\r\n", start) - start);
}

class schedules_test : public event_test {
public:
    int room = 0, moderator = 0, guest = 0;

    void SetUp() override {
        event_test::SetUp();
        timed.clear();
        mails.clear();
        app_hooks.add_timed_call = [](int64_t due, int account, const str& kind, const str& number, const str& row) {
            timed.push_back(std::to_string(due) + " " + std::to_string(account) + " " + s(kind) + " " + s(number) +
                            " " + s(row));
        };
        room = add_account(domain, "700", "conferences");
        put(conferences, number(get(users, room, "id")), "type", "scheduled");
        put(conferences, number(get(users, room, "id")), "name", "Board, room");
        moderator = make_extension(domain, "40", "pw");
        put(extensions, number(get(users, moderator, "id")), "email_address", "Chef <boss@example.com>; x@y.z");
        guest = make_extension(domain, "41", "pw");
        put(extensions, number(get(users, guest, "id")), "email_address", "guest@example.com");
        put(domains, domain, "email_from", "pbx@example.com");
        int page = webpages.new_row(false);
        put(webpages, page, "name", "email_conference.txt");
        put(webpages, page, "domain", std::to_string(domain));
        put(webpages, page, "content",
            "SUBJECT: Invitation {ssi variable name}\r\nSUMMARY: {ssi variable name}; talk\r\n"
            "DESCRIPTION: Dial {ssi variable number}, then {ssi variable pin} as {ssi variable role}\\\r\n"
            " and a long tail of words that goes on beyond the width of one folded line\r\n"
            "LOCATION: {ssi variable room}\r\n");
    }
    void TearDown() override {
        app_hooks.add_timed_call = nullptr;
        event_test::TearDown();
    }
    conference_booking booking(const char* emails) {
        conference_booking b;
        b.moderator = str(moderator, 0);
        b.room = str("700");
        b.date = str("12/24/2099");
        b.start_time = str("7:30 PM");
        b.end_time = str("8:30 PM");
        b.name = str("Budget");
        b.emails = str(emails);
        b.record = str("false");
        b.mod_enter = str("no_mod");
        b.mod_exit = str("no_change");
        b.initiate_call = str("true");
        return b;
    }
};

TEST(conference_times, typed_dates_and_times) {
    const int64_t now = utc(2026, 6, 15, 10, 0);
    struct {
        const char* date;
        const char* time;
        int64_t expected;
    } cases[] = {
        {"12/24/13", "7:30 PM", utc(2013, 12, 24, 19, 30)},
        {"12/24/2013", "7:30:15", utc(2013, 12, 24, 7, 30) + 15},
        {"12/24", "7:30", utc(2026, 12, 24, 7, 30)},  // this year
        {"", "8:00", utc(2026, 6, 15, 8, 0)},         // today
        {"12/24/13", "12:30 PM", utc(2013, 12, 24, 12, 30)},
        {"12/24/13", "12:30 AM", utc(2013, 12, 24, 0, 30)},
        {"12/24/13", "9:05 am", utc(2013, 12, 24, 9, 5)},
        {"12/24/13", "9p", utc(2013, 12, 24, 21, 0)},
        {"24.12.2013", "7:30", 0},  // no "/": no month and day
        {"13/01/2013", "7:30", 0},
        {"12/24/13", "24:00", 0},
        {"12/24/13", "", 0},
        {"12/24/13", "PM", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(parse_conference_time(str(), str(k.date), str(k.time), now), k.expected) << k.date << " " << k.time;
}

TEST_F(schedules_test, a_booking_gets_pins_of_the_room_length_and_calls_for_its_numbers) {
    struct {
        const char* length;
        int digits;
    } lengths[] = {{"3", 6}, {"", 6}, {"8", 8}};
    for (const auto& l : lengths) {
        timed.clear();
        put(conferences, number(get(users, room, "id")), "length", l.length);
        int row = create_scheduled_conference(booking("a@b.example; 201 ;  ;+4930123"));
        ASSERT_NE(row, 0);
        std::string upin = get(schedules, row, "upin"), mpin = get(schedules, row, "mpin");
        EXPECT_EQ(upin.size(), static_cast<size_t>(l.digits));
        EXPECT_EQ(mpin.size(), static_cast<size_t>(l.digits));
        EXPECT_NE(upin, mpin) << "equal PINs would make the moderator a participant";
        EXPECT_EQ(upin.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(get(schedules, row, "status"), "pending");
        EXPECT_EQ(get(schedules, row, "id"), std::to_string(room));
        EXPECT_EQ(get(schedules, row, "moderator"), std::to_string(moderator));
        int64_t start = utc(2099, 12, 24, 19, 30);
        EXPECT_EQ(get(schedules, row, "start"), std::to_string(start));
        EXPECT_EQ(get(schedules, row, "end"), std::to_string(start + 3600));
        // Only the plain number is called; a "+" is no integer here.
        ASSERT_EQ(timed.size(), 1u);
        EXPECT_EQ(timed[0].substr(0, timed[0].find(' ')), std::to_string(start * 1000));
        EXPECT_NE(timed[0].find(" conf_join "), std::string::npos) << timed[0];
        EXPECT_NE(timed[0].find(" " + std::to_string(row)), std::string::npos) << timed[0];
    }
}

TEST_F(schedules_test, changed_invitees_get_their_calls_anew) {
    static std::vector<std::string> removed;
    removed.clear();
    app_hooks.remove_timed_calls = [](int account, const str& kind, int row) {
        removed.push_back(std::to_string(account) + " " + s(kind) + " " + std::to_string(row));
    };
    int row = create_scheduled_conference(booking("201"));
    ASSERT_NE(row, 0);
    timed.clear();
    put(schedules, row, "emails", "202;x@y.example;203");
    replace_invitation_calls(row);
    EXPECT_EQ(timed.size(), 2u);
    put(schedules, row, "initiate_call", "false");
    replace_invitation_calls(row);
    EXPECT_EQ(timed.size(), 2u) << "no calls without initiate_call";
    app_hooks.remove_timed_calls = nullptr;
    std::string entry = std::to_string(moderator) + " conf_join " + std::to_string(row);
    EXPECT_EQ(removed, (std::vector<std::string>{entry, entry, entry})) << "the old calls go each time";
}

TEST_F(schedules_test, a_request_books_with_the_same_texts) {
    int row = create_scheduled_conference(str(moderator, 0), str("700"), str("12/24/2099"), str("7:30 PM"),
                                          str("8:30 PM"), str("Budget"), str("201"), str("true"), str("no_mod"),
                                          str("no_change"), str("true"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(get(schedules, row, "name"), "Budget");
    EXPECT_EQ(get(schedules, row, "record"), "true");
    EXPECT_EQ(timed.size(), 1u);
    delete_scheduled_conference(row);
    EXPECT_FALSE(schedules.has_row(row));
}

TEST_F(schedules_test, wrong_bookings_create_nothing) {
    int phone = make_extension(domain, "42", "pw");
    struct {
        const char* what;
        void (*change)(conference_booking&, int phone);
        const char* message;
    } cases[] = {
        {"no moderator", [](conference_booking& b, int) { b.moderator = str("0"); },
         "Creating conference: User not found"},
        {"unknown room", [](conference_booking& b, int) { b.room = str("799"); }, "Conference room 799 not found"},
        {"no room", [](conference_booking& b, int) { b.room = str("42"); }, "Account 42 is not a conference"},
        {"bad time", [](conference_booking& b, int) { b.start_time = str("25:00"); },
         "Setup conference: Start or end time not okay"},
        {"end first", [](conference_booking& b, int) { b.end_time = str("7:00 PM"); },
         "Setup conference: Start or end time not okay"},
    };
    (void)phone;
    for (const auto& k : cases) {
        log_capture log;
        conference_booking b = booking("a@b.example;201");
        k.change(b, phone);
        EXPECT_EQ(create_scheduled_conference(b), 0) << k.what;
        EXPECT_TRUE(log_capture::has(k.message)) << k.what;
    }
    EXPECT_EQ(schedules.first_row(), 0);
    EXPECT_TRUE(timed.empty());
    take_spooled_mails();
    EXPECT_TRUE(mails.empty());
}

TEST_F(schedules_test, invitations_are_icalendar_requests_for_each_invitee) {
    int row = create_scheduled_conference(booking("boss@example.com;41;201;nobody"));
    ASSERT_NE(row, 0);
    take_spooled_mails();
    ASSERT_EQ(mails.size(), 2u) << "the number and the unknown name get no mail";
    const mail chair = mails[0];
    const mail other = mails[1];
    EXPECT_EQ(s(chair.to), "<boss@example.com>");
    EXPECT_EQ(s(other.to), "<guest@example.com>") << "an account is mailed at its first address";
    EXPECT_EQ(s(chair.subject), "Invitation Budget");
    EXPECT_EQ(s(chair.content_type), "text/calendar; method=REQUEST; charset=\"utf-8\"");
    std::string body = s(chair.body);
    EXPECT_EQ(ical_value(body, "METHOD:"), "REQUEST");
    EXPECT_EQ(ical_value(body, "ORGANIZER:"), "MAILTO:boss@example.com");
    EXPECT_EQ(ical_value(body, "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:"), "MAILTO:boss@example.com");
    EXPECT_EQ(ical_value(body, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:"), "MAILTO:guest@example.com");
    EXPECT_EQ(body.find("MAILTO:201"), std::string::npos) << "a number is no calendar address";
    EXPECT_EQ(ical_value(body, "DTSTART:"), "20991224T193000Z");
    EXPECT_EQ(ical_value(body, "DTEND:"), "20991224T203000Z");
    EXPECT_EQ(ical_value(body, "SUMMARY:"), "Budget\\; talk");
    EXPECT_EQ(ical_value(body, "LOCATION:"), "Board\\, room");
    std::string mpin = get(schedules, row, "mpin"), upin = get(schedules, row, "upin");
    EXPECT_NE(ical_value(body, "DESCRIPTION:").find(mpin + " as moderator"), std::string::npos) << body;
    EXPECT_NE(ical_value(s(other.body), "DESCRIPTION:").find(upin + " as user"), std::string::npos);
    std::string uid = ical_value(body, "UID:");
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(uid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << uid;
    EXPECT_EQ(ical_value(s(other.body), "UID:"), uid) << "one event for every invitee";
    EXPECT_EQ(ical_value(body, "SEQUENCE:"), "1");
    for (size_t at = 0, next; (next = body.find("\r\n", at)) != std::string::npos; at = next + 2)
        EXPECT_LE(next - at, 75u) << body.substr(at, next - at);
    EXPECT_EQ(body.substr(body.size() - 15), "END:VCALENDAR\r\n");

    // A second sending is an update of the same event.
    mails.clear();
    send_conference_invitations(row);
    take_spooled_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(ical_value(s(mails[0].body), "SEQUENCE:"), "2");
    EXPECT_EQ(ical_value(s(mails[0].body), "UID:"), uid);

    std::string download = s(conference_calendar_text(row));
    EXPECT_EQ(ical_value(download, "METHOD:"), "PUBLISH");
    EXPECT_EQ(ical_value(download, "UID:"), uid);
    EXPECT_EQ(download.find("ORGANIZER"), std::string::npos);
    EXPECT_EQ(download.find("ATTENDEE"), std::string::npos);
    EXPECT_NE(ical_value(download, "DESCRIPTION:").find(upin + " as user"), std::string::npos);
}

TEST_F(schedules_test, without_a_moderator_address_the_domain_sender_organises) {
    put(extensions, number(get(users, moderator, "id")), "email_address", "");
    int row = create_scheduled_conference(booking("guest@example.com"));
    ASSERT_NE(row, 0);
    take_spooled_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(ical_value(s(mails[0].body), "ORGANIZER:"), "MAILTO:pbx@example.com");
    EXPECT_EQ(ical_value(s(mails[0].body), "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:"), "MAILTO:guest@example.com");
}

TEST(conference_ical, times_escaping_and_folding) {
    EXPECT_EQ(s(ical_utc_time(str("0"))), "19700101T000000Z");
    EXPECT_EQ(s(ical_utc_time(str("1388084400"))), "20131226T190000Z");
    EXPECT_EQ(s(ical_text(str("a,b;c\\d\r\ne\nf"))), "a\\,b\\;c\\\\d\\ne\\nf");
    // Folding: within 75 octets, a UTF-8 character never split, and
    // unfolding gives the line back.
    std::string value;
    for (int i = 0; i < 60; i++) value += "\xc3\xa4 x";
    std::string line = s(ical_line(str("DESCRIPTION"), str(value.c_str())));
    EXPECT_EQ(unfolded(line), "DESCRIPTION:" + value + "\r\n");
    for (size_t at = 0, next; (next = line.find("\r\n", at)) != std::string::npos; at = next + 2) {
        EXPECT_LE(next - at, 75u);
        unsigned char first = static_cast<unsigned char>(line[at == 0 ? 0 : at + 1]);
        EXPECT_NE(first & 0xC0, 0x80) << "a line begins inside a character";
    }
    EXPECT_EQ(s(ical_line(str("UID"), str("ABC"))), "UID:ABC\r\n");
}

TEST_F(schedules_test, the_moderator_table_lists_his_schedules_in_start_order) {
    auto add = [&](int who, const char* name, const char* start, const char* record) {
        int r = schedules.new_row(false);
        put(schedules, r, "id", std::to_string(room));
        put(schedules, r, "moderator", std::to_string(who));
        put(schedules, r, "name", name);
        put(schedules, r, "start", start);
        put(schedules, r, "end", "1");
        put(schedules, r, "mpin", "111");
        put(schedules, r, "upin", "222");
        put(schedules, r, "record", record);
        put(schedules, r, "mod_enter", "unmute_enter");
        return r;
    };
    int late = add(moderator, "Late <b>", "1900000000", "true");
    int early = add(moderator, "Early", "999999999", "");
    add(guest, "Other", "1000", "");
    std::string table = s(scheduled_conferences_table(str("/usr_conf.htm?x=1"), moderator));
    EXPECT_EQ(table.find("Other"), std::string::npos) << "another moderator's schedule";
    size_t e = table.find("<td>Early</td>"), l = table.find("Late &#60;b&#62; (R)");
    ASSERT_NE(e, std::string::npos) << table;
    ASSERT_NE(l, std::string::npos) << table;
    EXPECT_LT(e, l) << "in start order";
    EXPECT_NE(table.find("href=\"usr_conf.htm?delete_conf=" + std::to_string(late) + "\""), std::string::npos);
    EXPECT_NE(table.find("href=\"usr_conf.htm?sched_conf=" + std::to_string(early) + "\""), std::string::npos);
    EXPECT_NE(table.find("<tr id=conf_" + std::to_string(early) + " style=\"display:none\">"), std::string::npos);
    EXPECT_EQ(table.find("load_conf"), std::string::npos) << "no recording, no listening link";
}

}  // namespace
