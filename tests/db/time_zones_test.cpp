// Tests of the time-zone table: day maps, local time and its inverse around
// the DST switches (checked against python3's zoneinfo where it is present,
// also past 2038), the date texts and the phone template values.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/str_format.h"
#include "db/http_session.h"
#include "db/time_zones.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

const char* const zones_xml =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- zones -->\r\n<timezones dict=\"tzdict\">\r\n"
    "<zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>Last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00:59</dst_stop_time></zone>\r\n"
    "<zone name=\"Europe/London\"><gmt_offset>0</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>1:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>\r\n"
    "<zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>"
    "<ampm>12</ampm></zone>\r\n"
    "<zone name=\"America/Los_Angeles\"><gmt_offset>-28800</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>\r\n"
    "<zone name=\"South\"><gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>\r\n"
    "<zone name=\"Fixed\"><gmt_offset>+19800</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>22</dst_start_day><dst_start_time>0:00</dst_start_time>"
    "<dst_stop_month>9</dst_stop_month><dst_stop_day>22</dst_stop_day><dst_stop_time>0:00</dst_stop_time>"
    "</zone>\r\n"
    "<zone name=\"Later\"><gmt_offset>7200</gmt_offset></zone>\r\n"
    "<other name=\"x\"/>\r\n"
    "<zone name=\"Later\"><gmt_offset>-3600</gmt_offset><ampm>24</ampm></zone>\r\n"
    "</timezones>\r\n";

class time_zone_test : public testing::Test {
protected:
    void SetUp() override { load_time_zones_text(str(zones_xml)); }
};

int64_t gmt(int y, int mo, int d, int h, int mi, int s) { return get_time(str("Unknown"), y, mo, d, h, mi, s); }

std::string lt_text(const local_time& t) {
    return s(str_format("%d-%02d-%02d %02d:%02d:%02d wd%d off%d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                        t.weekday, t.offset));
}

TEST_F(time_zone_test, reads_the_file) {
    EXPECT_EQ(s(time_zone_dict), "tzdict");
    ASSERT_EQ(time_zones.count("GMT"), 1u);
    EXPECT_EQ(time_zones[str("GMT")].order, 999999);
    time_zone& berlin = time_zones[str("Europe/Berlin")];
    EXPECT_EQ(berlin.order, 1);
    EXPECT_EQ(berlin.dst_start_week_of_month, 9);
    EXPECT_EQ(berlin.dst_stop_time, 3 * 3600);
    EXPECT_EQ(time_zones[str("Fixed")].gmt_offset, 19800);
    // The second element of a name updates it and moves it to the later position.
    time_zone& later = time_zones[str("Later")];
    EXPECT_EQ(later.gmt_offset, -3600);
    EXPECT_EQ(later.order, 8);
    EXPECT_EQ(s(later.extras[str("ampm")]), "24");
    EXPECT_EQ(time_zones.size(), 8u);
    // A root of another name reads no zone.
    load_time_zones_text(str("<zones><zone name=\"A\"/></zones>"));
    EXPECT_EQ(time_zones.size(), 1u);
}

TEST_F(time_zone_test, day_maps) {
    mutex_hold hold(time_zone_mutex, "test", __LINE__);
    str m = dst_day_map(time_zones[str("Europe/Berlin")], 2015);
    ASSERT_EQ(m.length(), 365);
    std::string map = s(m);
    EXPECT_EQ(map[86], '0');
    EXPECT_EQ(map[87], '2');
    EXPECT_EQ(map.substr(88, 297 - 88), std::string(297 - 88, '1'));
    EXPECT_EQ(map[297], '3');
    EXPECT_EQ(map[298], '0');
    std::string south = s(dst_day_map(time_zones[str("South")], 2015));
    EXPECT_EQ(south.substr(0, 94), std::string(94, '1'));  // 1 January to 4 April
    EXPECT_EQ(south[94], '3');                             // 5 April
    EXPECT_EQ(south.substr(95, 276 - 95), std::string(276 - 95, '0'));
    EXPECT_EQ(south[276], '2');  // 4 October
    EXPECT_EQ(south.substr(277), std::string(365 - 277, '1'));
    std::string fixed = s(dst_day_map(time_zones[str("Fixed")], 2015));
    EXPECT_EQ(fixed.find('2'), 80u);
    EXPECT_EQ(fixed.find('3'), 264u);
    EXPECT_EQ(dst_day_map(time_zones[str("Europe/Berlin")], 2016).length(), 366);
}

TEST_F(time_zone_test, switch_hours) {
    struct conversion_case {
        const char* zone;
        int64_t t;
        const char* local;
    };
    const conversion_case cases[] = {
        {"Europe/Berlin", gmt(2015, 3, 29, 0, 59, 59), "2015-03-29 01:59:59 wd0 off3600"},
        {"Europe/Berlin", gmt(2015, 3, 29, 1, 0, 0), "2015-03-29 03:00:00 wd0 off7200"},
        {"Europe/Berlin", gmt(2015, 10, 25, 0, 59, 59), "2015-10-25 02:59:59 wd0 off7200"},
        {"Europe/Berlin", gmt(2015, 10, 25, 1, 0, 0), "2015-10-25 02:00:00 wd0 off3600"},
        {"South", gmt(2015, 12, 31, 13, 30, 0), "2016-01-01 00:30:00 wd5 off39600"},
        {"Nowhere", 0, "1970-01-01 00:00:00 wd4 off0"},
        {"", gmt(2015, 3, 29, 1, 0, 0), "2015-03-29 01:00:00 wd0 off0"},
        // Past the 32-bit signed limit.
        {"Europe/Berlin", int64_t(2147483647) + 1, "2038-01-19 04:14:08 wd2 off3600"},
        {"GMT", int64_t(4102444799), "2099-12-31 23:59:59 wd4 off0"},
    };
    for (const conversion_case& c : cases)
        EXPECT_EQ(lt_text(get_localtime3(c.t, str(c.zone))), c.local) << c.zone << " " << c.t;
}

// A wake-up time follows the zone's clock across a switch to or from
// daylight saving time: 7:00 the morning after the switch is 8 or 10 hours
// after 22:00 the evening before, not 9.
TEST_F(time_zone_test, wakeup_due_time_follows_the_clock_across_a_switch) {
    struct due_case {
        int64_t now;
        const char* wanted;
        int64_t minutes;
    } cases[] = {
        {gmt(2026, 3, 28, 21, 0, 0), "7:00", 8 * 60},    // 22:00 CET, clocks go forward at 2:00
        {gmt(2026, 10, 24, 20, 0, 0), "7:00", 10 * 60},  // 22:00 CEST, clocks go back at 3:00
        {gmt(2026, 3, 28, 21, 0, 0), "23:00", 60},       // before the switch
        {gmt(2026, 3, 28, 21, 0, 0), "2:30", 270},       // a time the switch skips keeps the count
    };
    for (const due_case& c : cases) {
        int64_t now_ms = c.now * 1000 + 250;
        EXPECT_EQ(wakeup_due_time(str(c.wanted), str("Europe/Berlin"), now_ms), now_ms + c.minutes * 60000)
            << c.wanted << " at " << c.now;
    }
}

TEST_F(time_zone_test, get_time_inverse) {
    str berlin("Europe/Berlin");
    EXPECT_EQ(get_time(berlin, 2015, 3, 29, 2, 30, 0), gmt(2015, 3, 29, 0, 30, 0));
    EXPECT_EQ(get_time(berlin, 2015, 3, 29, 3, 30, 0), gmt(2015, 3, 29, 1, 30, 0));
    EXPECT_EQ(get_time(berlin, 2015, 10, 25, 2, 30, 0), gmt(2015, 10, 25, 1, 30, 0));
    EXPECT_EQ(get_time(berlin, 2015, 10, 25, 1, 30, 0), gmt(2015, 10, 24, 23, 30, 0));
    EXPECT_EQ(gmt(2000, 2, 29, 12, 0, 0), 951825600);
    EXPECT_EQ(gmt(2000, 3, 1, 0, 0, 0), 951825600 + 43200);
    EXPECT_EQ(gmt(2015, 2, 31, 0, 0, 0), gmt(2015, 3, 3, 0, 0, 0));
    EXPECT_EQ(gmt(2099, 12, 31, 23, 59, 59), int64_t(4102444799));
    const int bad[][6] = {{1999, 1, 1, 0, 0, 0},  {2100, 1, 1, 0, 0, 0},  {2015, 0, 1, 0, 0, 0},
                          {2015, 13, 1, 0, 0, 0}, {2015, 1, 0, 0, 0, 0},  {2015, 1, 32, 0, 0, 0},
                          {2015, 1, 1, 24, 0, 0}, {2015, 1, 1, 0, 60, 0}, {2015, 1, 1, 0, 0, 60}};
    for (const auto& b : bad) EXPECT_EQ(get_time(berlin, b[0], b[1], b[2], b[3], b[4], b[5]), 0) << b[0];
    int y = 0, mo = 0, d = 0;
    ms_timestamp start = local_day_start(gmt(2015, 3, 29, 22, 30, 0), berlin, y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20150330);
    EXPECT_EQ(start.value, uint64_t(gmt(2015, 3, 29, 22, 0, 0)) * 1000);
}

// Every zone of the file against python3's zoneinfo: a few instants around
// each switch of the years where one rule holds, beyond 2038 as well.
TEST_F(time_zone_test, agrees_with_zoneinfo) {
    if (system("python3 -c 'import zoneinfo' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 zoneinfo";
    const char* zones[] = {"Europe/Berlin", "Europe/London", "America/New_York", "America/Los_Angeles"};
    std::vector<std::pair<std::string, int64_t>> probes;
    for (const char* zone : zones) {
        int first = zone[0] == 'E' ? 1996 : 2007;
        for (int year = first; year <= 2099; year += (year < 2030 ? 3 : 7)) {
            for (int month = 1; month <= 12; month++) {
                // A midday per month, then the switch days.
                probes.push_back({zone, gmt(year < 2000 ? 2000 : year, month, 15, 12, 0, 0)});
                if (month != 3 && month != 10 && month != 11) continue;
                // The days a "second", "last" or "first" Sunday can fall on, and
                // the hours (GMT) in which the European and American switches happen.
                for (int day = 1; day <= 31; day++)
                    for (int hour = 0; hour < 12; hour++)
                        for (int second : {0, 3599})
                            if ((month == 3 && ((day >= 8 && day <= 14) || day >= 25)) || (month == 10 && day >= 25) ||
                                (month == 11 && day <= 7))
                                if (year >= 2000) probes.push_back({zone, gmt(year, month, day, hour, 0, 0) + second});
            }
        }
    }
    char path[] = "/tmp/tz_probe_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::ostringstream in;
    for (const auto& p : probes) in << p.first << " " << p.second << "\n";
    std::string text = in.str();
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string command = std::string(
                              "python3 -c \"import sys,zoneinfo,datetime\n"
                              "for l in open(sys.argv[1]):\n"
                              " z,t=l.split(); d=datetime.datetime.fromtimestamp(int(t),zoneinfo.ZoneInfo(z))\n"
                              " print(d.strftime('%Y-%m-%d %H:%M:%S'),'wd%d'%((d.weekday()+1)%7),"
                              "'off%d'%d.utcoffset().total_seconds())\" ") +
                          path;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string answer;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) answer.append(buffer, n);
    pclose(out);
    unlink(path);
    std::istringstream lines(answer);
    std::string line;
    size_t i = 0, failures = 0;
    while (std::getline(lines, line) && i < probes.size()) {
        std::string ours = lt_text(get_localtime3(probes[i].second, z(probes[i].first)));
        if (ours != line && ++failures < 10) ADD_FAILURE() << probes[i].first << " " << probes[i].second;
        EXPECT_EQ(ours, line);
        if (failures >= 10) break;
        i++;
    }
    EXPECT_EQ(i, probes.size());
}

TEST_F(time_zone_test, date_texts) {
    int64_t t = gmt(2015, 3, 29, 1, 0, 0);
    int64_t new_year = gmt(2015, 1, 1, 0, 0, 0);
    EXPECT_EQ(s(local_time_text(t, str("Europe/Berlin"))), "2015 03 29 03:00:00 1");
    EXPECT_EQ(s(local_time_text(0, str("GMT"))), "1970 01 01 00:00:00 5");
    EXPECT_EQ(s(local_time_text(0, str(""))), "1970 01 01 00:00:00 5");
    EXPECT_EQ(s(rfc1123_date(t)), "Sun, 29 Mar 2015 01:00:00 GMT");
    EXPECT_EQ(s(rfc1123_date(new_year)), "Thu, 01 Jan 2015 00:00:00 GMT");
    EXPECT_EQ(s(rfc1123_date(int64_t(4102444799))), "Thu, 31 Dec 2099 23:59:59 GMT");
    EXPECT_EQ(s(mail_date_text(new_year)), "Thu, 01 Jan 2015 00:00:00 -0000");
    EXPECT_EQ(s(mail_date_text(t)), "Sun, 29 Mar 2015 01:00:00 -0000");
    EXPECT_EQ(s(gmt_date_text(new_year)), "Jan, 1 2015 00:00:00 GMT");
    EXPECT_EQ(s(weekday_name(0)), "Sun");
    EXPECT_EQ(s(weekday_name(8)), "Sun");
    EXPECT_EQ(s(weekday_name(7)), "Sat");
    EXPECT_EQ(s(month_name(0)), "Dec");
    EXPECT_EQ(s(month_name(13)), "Dec");
    EXPECT_EQ(s(month_name(1)), "Jan");
    // The GMT forms follow a DST rule given to "GMT" in the file.
    load_time_zones_text(str("<timezones><zone name=\"GMT\"><gmt_offset>3600</gmt_offset></zone></timezones>"));
    EXPECT_EQ(s(rfc1123_date(new_year)), "Thu, 01 Jan 2015 01:00:00 GMT");
}

TEST_F(time_zone_test, phone_parameters) {
    struct parameter_case {
        const char* zone;
        const char* keyword;
        const char* value;
    };
    const parameter_case cases[] = {
        {"Europe/Berlin", "gmt-offset", "3600"},
        {"Europe/Berlin", "GMT-HourMinute", "1:00"},
        {"America/New_York", "gmt-hourminute", "-5:00"},
        {"Fixed", "gmt-hourminute", "5:30"},
        {"Europe/Berlin", "gmt-string", "GMT+01:00"},
        {"America/New_York", "gmt-string", "GMT-05:00"},
        {"Fixed", "gmt-string", "GMT+05:30"},
        {"Europe/Berlin", "dst-fixed", "0"},
        {"Fixed", "dst-fixed", "1"},
        {"Europe/Berlin", "dst-offset", "3600"},
        {"Europe/Berlin", "dst-start-month", "3"},
        {"Europe/Berlin", "dst-start-day", ""},
        {"Europe/Berlin", "dst-start-day0", "0"},
        {"America/New_York", "dst-start-dayp", "8"},
        {"Europe/Berlin", "dst-start-dayp", ""},
        {"Europe/Berlin", "dst-start-hour", "2"},
        {"Europe/Berlin", "dst-start-secs", "7200"},
        {"Europe/Berlin", "dst-start-time", "02:00"},
        {"Europe/Berlin", "dst-start-wday", "1"},
        {"Europe/Berlin", "dst-start-last", "1"},
        {"Europe/Berlin", "dst-start-week", "9"},
        {"Europe/Berlin", "dst-stop-month", "10"},
        {"Europe/Berlin", "dst-stop-time", "03:00"},
        {"America/New_York", "dst-stop-week", "1"},
        {"Fixed", "dst-stop-day", "22"},
        {"Europe/Berlin", "dst-velk", "3600 3.5.7 2:0:0 10.5.7 3:0:0"},
        {"Fixed", "dst-velk", "3600 22.3 0:0:0 22.9 0:0:0"},
        {"Later", "dst-velk", ""},
        {"Europe/Berlin", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        {"Fixed", "dst-spa", "start=3/22/0/0:0;end=9/22/0/0:0;save=1"},
        {"Europe/Berlin", "dst-enable", "1"},
        {"Europe/Berlin", "dst-enable Yes", "yes"},
        {"Later", "dst-enable yes", "0"},
        {"Europe/Berlin", "gmt-hour 12", "13"},
        {"America/New_York", "gmt-hour", "-5"},
        {"Europe/Berlin", "gmt-hour-m3", "16"},
        {"America/New_York", "gmt-hour-m3", "7"},
        {"Fixed", "gmt-hour-m3", "23"},
        {"Europe/Berlin", "enum Other europe/berlin=Berlin+Time x=y", "Berlin Time"},
        {"America/New_York", "enum Other%21 europe/berlin=Berlin", "Other!"},
        {"America/New_York", "AMPM", "12"},
        {"America/New_York", "nothing", ""},
        {"Nowhere", "gmt-offset", ""},
    };
    for (const parameter_case& c : cases)
        EXPECT_EQ(s(get_parameter(str(c.zone), str(c.keyword), str())), c.value) << c.zone << " " << c.keyword;
}

class zone_list_test : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        load_time_zones_text(str(zones_xml));
    }
};

TEST_F(zone_list_test, options_in_file_order_with_clock_and_selection) {
    int64_t now = get_time(str("GMT"), 2024, 3, 29, 13, 5, 0);
    ctrl_write_registry(setting::timezone, str("America/New_York"), false);
    http_session session;
    session.level = level_administrator;
    std::string box = s(get_timezone_options(session, str("timezone"), str("Zone"), str("en"), now));
    EXPECT_EQ(
        box.rfind(
            "<select id=\"timezone\" name=\"timezone\" class=\"cCombo\">"
            "<option value=\"\">Zone</option>\r\n"
            "<option value=\"Europe/Berlin\">Europe/Berlin - 03/29 14:05</option>\r\n"
            "<option value=\"Europe/London\">Europe/London - 03/29 13:05</option>\r\n"
            "<option value=\"America/New_York\" selected=\"selected\">America/New_York - 03/29 09:05</option>\r\n",
            0),
        0u)
        << box;
    // The later definition of a zone takes its place; GMT, not in the file, comes last.
    size_t fixed = box.find("value=\"Fixed\""), later = box.find("value=\"Later\""), gmt = box.find("value=\"GMT\"");
    ASSERT_NE(later, std::string::npos);
    EXPECT_LT(fixed, later);
    EXPECT_LT(later, gmt);
    EXPECT_NE(box.find("<option value=\"Later\">Later - 03/29 12:05</option>\r\n<option value=\"GMT\">GMT - 03/29 13:05"
                       "</option>\r\n</select>"),
              std::string::npos);
    EXPECT_EQ(box.find("selected", box.find("America/New_York") + 40), std::string::npos);
    ctrl_write_registry(setting::timezone, str("GMT"), false);

    // A table reference as the field; no label, no empty option.
    int d = domains.new_row(false);
    put(domains, d, "tz", "Fixed");
    session.set(str("dom"), str(std::to_string(d).c_str()));
    box = s(get_timezone_options(session, str("domains:tz:dom"), str(), str("en"), now));
    EXPECT_EQ(box.find("<option value=\"\">"), std::string::npos);
    EXPECT_NE(box.find("<option value=\"Fixed\" selected=\"selected\">Fixed - 03/29 19:35</option>"),
              std::string::npos);
    EXPECT_EQ(box.find("selected"), box.find("selected=\"selected\">Fixed"));
}

TEST_F(zone_list_test, names_from_the_file_are_escaped) {
    load_time_zones_text(
        str("<timezones><zone name=\"a&quot;&gt;&lt;b&gt;\"><gmt_offset>0</gmt_offset></zone></timezones>"));
    http_session session;
    std::string box = s(get_timezone_options(session, str("x\"y"), str(), str(), 0));
    EXPECT_NE(box.find("<select id=\"x&quot;y\" name=\"x&quot;y\""), std::string::npos) << box;
    EXPECT_NE(box.find("<option value=\"a&quot;&gt;&lt;b&gt;\">a&#34;&#62;&#60;b&#62; - 01/01 00:00</option>"),
              std::string::npos)
        << box;
    EXPECT_EQ(box.find("<b>"), std::string::npos);
}

}  // namespace
