// The time-zone table read from "timezones.xml", conversions between time
// values and local time by each zone's DST rules, the date texts and the
// zone values of phone templates. Used by both sides under time_zone_mutex
// as the innermost lock; all arithmetic on time values is 64-bit.
#include "db/time_zones.h"

#include <ctime>
#include <vector>

#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/db_hooks.h"
#include "db/dialplans.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "settings/settings_registry.h"

mutex time_zone_mutex;
std::map<str, time_zone> time_zones;
str time_zone_dict("timezones.xml");

namespace {

bool zones_loaded = false;

// Used when the web file store has no copy of the file.
const char* const builtin_timezones =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<timezones>\r\n"
    " <zone name=\"Europe/London\"><gmt_offset>0</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>1:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>\r\n"
    " <zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>\r\n"
    " <zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>"
    "<ampm>12</ampm></zone>\r\n"
    " <zone name=\"America/Chicago\"><gmt_offset>-21600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>"
    "<ampm>12</ampm></zone>\r\n"
    " <zone name=\"America/Los_Angeles\"><gmt_offset>-28800</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time>"
    "<ampm>12</ampm></zone>\r\n"
    " <zone name=\"Asia/Kolkata\"><gmt_offset>19800</gmt_offset><dst_offset>0</dst_offset></zone>\r\n"
    " <zone name=\"Australia/Sydney\"><gmt_offset>36000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>10</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>1</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>4</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>\r\n"
    "</timezones>\r\n";

const int days_before_month[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 to 1 January of the year (proleptic Gregorian).
int64_t days_to_year(int64_t year) {
    int64_t y = year - 1;
    return 365 * (year - 1970) + (floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400)) - (492 - 19 + 4);
}

// Year and day of the year of a day count since 1970-01-01.
void year_and_day(int64_t days, int& year, int& day_of_year) {
    int64_t y = 1970 + floor_div(days * 400, 146097);
    while (days_to_year(y) > days) y--;
    while (days_to_year(y + 1) <= days) y++;
    year = static_cast<int>(y);
    day_of_year = static_cast<int>(days - days_to_year(y));
}

int month_of_day(int day_of_year, bool leap) {
    int m = 11;
    while (m > 0 && days_before_month[leap][m] > day_of_year) m--;
    return m + 1;
}

int read_hours_minutes(const str& text) {
    return text.field(0, ':').to_int() * 3600 + text.field(1, ':').to_int() * 60;
}

int read_week(const str& text) {
    if (text.trim(str(" \t")).equals_nocase("last")) return 9;
    return text.to_int();
}

void set_zone_field(time_zone& zone, const str& name, const str& text) {
    if (name == "gmt_offset")
        zone.gmt_offset = text.to_int();
    else if (name == "dst_offset")
        zone.dst_offset = text.to_int();
    else if (name == "dst_start_month")
        zone.dst_start_month = text.to_int();
    else if (name == "dst_start_day")
        zone.dst_start_day = text.to_int();
    else if (name == "dst_start_day_of_week")
        zone.dst_start_day_of_week = text.to_int();
    else if (name == "dst_start_week_of_month")
        zone.dst_start_week_of_month = read_week(text);
    else if (name == "dst_start_time")
        zone.dst_start_time = read_hours_minutes(text);
    else if (name == "dst_stop_month")
        zone.dst_stop_month = text.to_int();
    else if (name == "dst_stop_day")
        zone.dst_stop_day = text.to_int();
    else if (name == "dst_stop_day_of_week")
        zone.dst_stop_day_of_week = text.to_int();
    else if (name == "dst_stop_week_of_month")
        zone.dst_stop_week_of_month = read_week(text);
    else if (name == "dst_stop_time")
        zone.dst_stop_time = read_hours_minutes(text);
    else
        zone.extras[name] = text;
}

// The index of the rule's day in the year, starting from candidate.
int find_rule_day(int year, int candidate, int month, int day, int day_of_week, int week) {
    bool leap = is_leap(year);
    int n = leap ? 366 : 365;
    int w = static_cast<int>(floor_mod(days_to_year(year) + 4, 7)) + 1;
    int counter = week;
    for (int i = 0; i < n; i++, w = w == 7 ? 1 : w + 1) {
        int m = month_of_day(i, leap);
        if (m != month) continue;
        if (day > 0) {
            if (i - days_before_month[leap][m - 1] + 1 == day) return i;
        } else if (w == day_of_week) {
            candidate = i;
            if (--counter == 0) return i;
        }
    }
    return candidate;
}

// Whether DST applies at secs (standard time) on a day of the given map character.
bool dst_applies(const time_zone& zone, char c, int64_t secs) {
    if (c == '1') return true;
    if (c == '2') return secs >= zone.dst_start_time;
    if (c == '3') return secs < zone.dst_stop_time - zone.dst_offset;
    return false;
}

str two_digits(int n) { return str_format("%02d", n); }

}  // namespace

void load_time_zones_text(const str& text) {
    time_zones.clear();
    time_zone gmt;
    gmt.order = 999999;
    time_zones[str("GMT")] = gmt;
    str body = text;
    if (body.length() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body = body.substr(3);
    xml_element root(body, xml_element::document);
    if (root.tag() != "timezones") return;
    str dict = root.attribute(str("dict"));
    if (!dict.empty()) time_zone_dict = dict;
    str names;
    int order = 0;
    str rest = root.body();
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        if (e.tag() != "zone") continue;
        str name = e.attribute(str("name"));
        time_zone& zone = time_zones[name];
        zone.order = ++order;
        zone.day_maps.clear();
        names += " ";
        names += name;
        str fields = e.body();
        while (!fields.empty()) {
            xml_element f(xml_cut_element(fields), xml_element::fragment);
            if (f.tag().empty()) continue;
            set_zone_field(zone, f.tag(), f.text());
        }
    }
    if (order > 0 && log_enabled(log_general, level_verbose))
        log_add_message(log_general, level_verbose, str_format("Found time zones%s", &names), str());
}

void load_time_zones() {
    if (zones_loaded) return;
    str last_modified;
    str text = db_hooks.get_web_file ? db_hooks.get_web_file(str("timezones.xml"), last_modified, 0, 0) : str();
    if (text.empty()) text = str(builtin_timezones);
    load_time_zones_text(text);
    zones_loaded = true;
}

str dst_day_map(time_zone& zone, int year) {
    auto found = zone.day_maps.find(year);
    if (found != zone.day_maps.end()) return found->second;
    int n = is_leap(year) ? 366 : 365;
    str map('0', n);
    if (zone.dst_offset != 0) {
        char* p = map.writable_data();
        if (zone.dst_stop_month < zone.dst_start_month)
            for (int i = 0; i < n; i++) p[i] = '1';
        int start = find_rule_day(year, 0, zone.dst_start_month, zone.dst_start_day, zone.dst_start_day_of_week,
                                  zone.dst_start_week_of_month);
        p[start] = '2';
        for (int i = start + 1; i < n; i++) p[i] = '1';
        int stop = find_rule_day(year, start, zone.dst_stop_month, zone.dst_stop_day, zone.dst_stop_day_of_week,
                                 zone.dst_stop_week_of_month);
        p[stop] = '3';
        for (int i = stop + 1; i < n && p[i] != '2'; i++) p[i] = '0';
    }
    zone.day_maps[year] = map;
    return map;
}

local_time to_local_time(int64_t t, const str& name) {
    local_time result;
    auto it = time_zones.find(name);
    if (it == time_zones.end()) it = time_zones.find(c_gmt);
    // Before the table is loaded every zone reads as GMT.
    static time_zone gmt_without_table;
    time_zone& zone = it == time_zones.end() ? gmt_without_table : it->second;
    int64_t l = t + zone.gmt_offset;
    int64_t days = floor_div(l, 86400);
    int64_t secs = l - days * 86400;
    int year = 0, day_of_year = 0;
    year_and_day(days, year, day_of_year);
    result.offset = zone.gmt_offset;
    if (zone.dst_offset != 0) {
        str map = dst_day_map(zone, year);
        char c = day_of_year < map.length() ? static_cast<char>(map.at(day_of_year)) : '0';
        if (dst_applies(zone, c, secs)) {
            l += zone.dst_offset;
            result.offset += zone.dst_offset;
            days = floor_div(l, 86400);
            secs = l - days * 86400;
            year_and_day(days, year, day_of_year);
        }
    }
    bool leap = is_leap(year);
    result.year = year;
    result.weekday = static_cast<int>(floor_mod(days + 4, 7));
    result.month = month_of_day(day_of_year, leap);
    result.day = day_of_year - days_before_month[leap][result.month - 1] + 1;
    result.hour = static_cast<int>(secs / 3600);
    result.minute = static_cast<int>(secs % 3600 / 60);
    result.second = static_cast<int>(secs % 60);
    return result;
}

local_time get_localtime3(int64_t t, const str& zone) {
    mutex_hold hold(time_zone_mutex, "get_localtime3", __LINE__);
    return to_local_time(t, zone);
}

int64_t get_time(const str& name, int year, int month, int day, int hour, int minute, int second) {
    time_zone_mutex.must_not_own("get_time", __LINE__);
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    int i = days_before_month[is_leap(year)][month - 1] + day - 1;
    int64_t b = int64_t(hour) * 3600 + minute * 60 + second;
    int64_t t = (days_to_year(year) + i) * 86400 + b;
    mutex_hold hold(time_zone_mutex, "get_time", __LINE__);
    auto it = time_zones.find(name);
    if (it == time_zones.end()) return t;
    time_zone& zone = it->second;
    t -= zone.gmt_offset;
    if (zone.dst_offset != 0) {
        // A day beyond the end of the month falls into the next month or year.
        int map_year = year, map_day = i;
        int n = is_leap(year) ? 366 : 365;
        if (map_day >= n) map_year++, map_day -= n;
        str map = dst_day_map(zone, map_year);
        char c = map_day < map.length() ? static_cast<char>(map.at(map_day)) : '0';
        if (dst_applies(zone, c, b)) t -= zone.dst_offset;
    }
    return t;
}

ms_timestamp local_day_start(int64_t t, const str& zone, int& year, int& month, int& day) {
    local_time lt = get_localtime3(t, zone);
    year = lt.year;
    month = lt.month;
    day = lt.day;
    int64_t start = get_time(zone, lt.year, lt.month, lt.day, 0, 0, 0);
    return ms_timestamp(static_cast<uint64_t>(start > 0 ? start : 0) * 1000);
}

str system_timezone() {
    str zone = ctrl_read_registry(setting::timezone);
    return zone.empty() ? str("GMT") : zone;
}

str domain_timezone(int domain) {
    if (domain != 0) {
        str zone = domains.get(domain, "tz");
        if (!zone.empty()) return zone;
    }
    return system_timezone();
}

str user_timezone(int account) {
    if (account != 0) {
        str zone = extensions.get(users.get_int(account, "id"), "tz");
        if (!zone.empty()) return zone;
    }
    return domain_timezone(user_domain(account));
}

// ---- date texts -----------------------------------------------------------

str weekday_name(int weekday) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return str(weekday >= 2 && weekday <= 7 ? names[weekday - 1] : names[0]);
}

str month_name(int month) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return str(month >= 1 && month <= 11 ? names[month - 1] : names[11]);
}

str local_time_text(int64_t t, const str& zone) {
    local_time lt = get_localtime3(t, zone);
    str mo = two_digits(lt.month), d = two_digits(lt.day), h = two_digits(lt.hour), mi = two_digits(lt.minute),
        s = two_digits(lt.second);
    return str_format("%d %s %s %s:%s:%s %d", lt.year, &mo, &d, &h, &mi, &s, lt.weekday + 1);
}

str format_date(int year, int month, int day, const str& language, bool with_year) {
    if (language == "de")
        return with_year ? str_format("%02d.%02d.%d", day, month, year) : str_format("%02d.%02d", day, month);
    return with_year ? str_format("%d/%02d/%02d", year, month, day) : str_format("%02d/%02d", month, day);
}

str format_local_date_time(const local_time& lt, bool twelve_hour, const str& language, bool with_year,
                           bool with_seconds) {
    str date = format_date(lt.year, lt.month, lt.day, language, with_year);
    str minutes = with_seconds ? str_format("%02d:%02d", lt.minute, lt.second) : two_digits(lt.minute);
    if (!twelve_hour) return str_format("%s %02d:%s", &date, lt.hour, &minutes);
    if (lt.hour == 0) return str_format("%s 12:%sA", &date, &minutes);
    if (lt.hour < 12) return str_format("%s %2d:%sA", &date, lt.hour, &minutes);
    if (lt.hour == 12) return str_format("%s 12:%sP", &date, &minutes);
    return str_format("%s %d:%sP", &date, lt.hour - 12, &minutes);
}

str format_date_time(int64_t t, const str& zone, const str& language, bool with_year, bool with_seconds) {
    bool twelve_hour = get_parameter(zone, str("ampm"), str()) == "12";
    return format_local_date_time(get_localtime3(t, zone), twelve_hour, language, with_year, with_seconds);
}

str format_date_time(const str& stamp, const str& zone, const str& language, bool with_year, bool with_seconds) {
    int64_t seconds = 0;
    for (int i = 0; i < stamp.length() && stamp.at(i) >= '0' && stamp.at(i) <= '9' && seconds < INT64_MAX / 10 - 9; i++)
        seconds = seconds * 10 + (stamp.at(i) - '0');
    return format_date_time(seconds, zone, language, with_year, with_seconds);
}

// The HTTP date (IMF-fixdate): the day always has two digits.
str rfc1123_date(int64_t t) {
    local_time lt = get_localtime3(t, str());
    str wd = weekday_name(lt.weekday + 1), mo = month_name(lt.month);
    auto two = [](int v) { return v >= 0 && v <= 99; };
    if (!two(lt.day) || !two(lt.hour) || !two(lt.minute) || !two(lt.second) || wd.length() != 3 || mo.length() != 3)
        return str_format("%s, %02d %s %d %02d:%02d:%02d GMT", &wd, lt.day, &mo, lt.year, lt.hour, lt.minute,
                          lt.second);
    // Written by hand: every first 200 Ok of a registration carries one, and
    // a formatted print cost more than the rest of the answer's headers.
    char text[48];
    int n = 0;
    auto put = [&](const str& name) {
        const char* p = name.data();
        for (int i = 0; i < 3; i++) text[n++] = p[i];
    };
    auto put_two = [&](int v) {
        text[n++] = static_cast<char>('0' + v / 10);
        text[n++] = static_cast<char>('0' + v % 10);
    };
    put(wd);
    text[n++] = ',';
    text[n++] = ' ';
    put_two(lt.day);
    text[n++] = ' ';
    put(mo);
    text[n++] = ' ';
    str year(lt.year, 0);
    const char* y = year.data();
    for (int i = 0; i < year.length(); i++) text[n++] = y[i];  // at most 11 bytes
    text[n++] = ' ';
    put_two(lt.hour);
    text[n++] = ':';
    put_two(lt.minute);
    text[n++] = ':';
    put_two(lt.second);
    for (char c : {' ', 'G', 'M', 'T'}) text[n++] = c;
    return str(text, n);
}

str gmt_date_text(int64_t t) {
    local_time lt = get_localtime3(t, str());
    str mo = month_name(lt.month);
    return str_format("%s, %d %d %02d:%02d:%02d GMT", &mo, lt.day, lt.year, lt.hour, lt.minute, lt.second);
}

str mail_date_text(int64_t t) {
    local_time lt = get_localtime3(t, str());
    str wd = weekday_name(lt.weekday + 1), mo = month_name(lt.month), d = two_digits(lt.day),
        y = str_format("%04d", lt.year), h = two_digits(lt.hour), mi = two_digits(lt.minute), s = two_digits(lt.second);
    str clock = str_format("%s:%s:%s", &h, &mi, &s);
    return str_format("%s, %s %s %s %s -0000", &wd, &d, &mo, &y, &clock);
}

// ---- zone values for phone templates --------------------------------------

namespace {

int clamp_week_of_month(int week) { return week < 6 ? week : 5; }
int iso_weekday(int weekday) { return weekday < 2 ? weekday + 6 : weekday - 1; }

str decimal(int n) { return str_format("%d", n); }

// The values of one rule ("start" or "stop"); empty when the name is none of them.
bool rule_value(const str& key, int month, int day, int day_of_week, int week, int time, str& out) {
    if (key == "month")
        out = decimal(month);
    else if (key == "day")
        out = day > 0 ? decimal(day) : str();
    else if (key == "day0")
        out = decimal(day);
    else if (key == "dayp")
        out = week >= 1 && week <= 5 ? decimal(7 * (week - 1) + 1) : str();
    else if (key == "hour")
        out = decimal(time / 3600);
    else if (key == "secs")
        out = decimal(time);
    else if (key == "time")
        out = two_digits(time / 3600) + ":" + two_digits(time % 3600 / 60);
    else if (key == "wday")
        out = decimal(day_of_week);
    else if (key == "last")
        out = str(week > 5 ? "1" : "0");
    else if (key == "week")
        out = decimal(week);
    else
        return false;
    return true;
}

int gmt_hour_m3(int offset) {
    static const int table[][2] = {
        {-720, 0}, {-660, 1},  {-600, 2},  {-540, 3}, {-480, 4},  {-420, 5}, {-360, 6}, {-300, 7}, {-210, 8},
        {-240, 9}, {-150, 10}, {-180, 11}, {-90, 12}, {-120, 13}, {-60, 14}, {0, 15},   {60, 16},  {120, 17},
        {180, 18}, {210, 19},  {240, 20},  {270, 21}, {300, 22},  {330, 23}, {345, 24}, {360, 25}, {390, 26},
        {420, 27}, {480, 28},  {540, 29},  {570, 30}, {600, 31},  {660, 32}, {720, 33}, {780, 34},
    };
    if (offset % 60 == 0)
        for (const auto& row : table)
            if (row[0] == offset / 60) return row[1];
    return 15;
}

str ntp_address(const str& address) {
    str port = ctrl_read_registry(setting::ip_ntp_port).trim(str(" \t"));
    if (port.empty() || !port.is_integer()) return ctrl_read_registry(setting::ntp_host);
    str own = get_ip_adr(address);
    if (port.to_int() == 123) return ip_adr_to_text(own, false);
    str text = ip_adr_to_text(own, true);
    return str_format("%s:%s", &text, &port);
}

}  // namespace

str get_parameter(const str& name, const str& keyword_text, const str& address) {
    time_zone z;
    {
        mutex_hold hold(time_zone_mutex, "get_parameter", __LINE__);
        auto it = time_zones.find(name);
        if (it == time_zones.end()) return str();
        z = it->second;
        z.day_maps.clear();
    }
    str keyword = keyword_text.to_lower();
    int absolute = z.gmt_offset < 0 ? -z.gmt_offset : z.gmt_offset;
    if (keyword == "ntp-adr") return ntp_address(address);
    if (keyword == "gmt-offset") return decimal(z.gmt_offset);
    if (keyword == "gmt-hourminute")
        return str(z.gmt_offset < 0 ? "-" : "") + decimal(absolute / 3600) + ":" + two_digits(absolute % 3600 / 60);
    if (keyword == "gmt-string")
        return str(z.gmt_offset < 0 ? "GMT-" : "GMT+") + two_digits(absolute / 3600) + ":" +
               two_digits(absolute % 3600 / 60);
    if (keyword == "dst-fixed") return str(z.dst_start_day > 0 ? "1" : "0");
    if (keyword == "dst-offset") return decimal(z.dst_offset);
    str out;
    if (keyword.length() > 10 && keyword.left(10) == "dst-start-" &&
        rule_value(keyword.substr(10), z.dst_start_month, z.dst_start_day, z.dst_start_day_of_week,
                   z.dst_start_week_of_month, z.dst_start_time, out))
        return out;
    if (keyword.length() > 9 && keyword.left(9) == "dst-stop-" &&
        rule_value(keyword.substr(9), z.dst_stop_month, z.dst_stop_day, z.dst_stop_day_of_week,
                   z.dst_stop_week_of_month, z.dst_stop_time, out))
        return out;
    int a = z.dst_start_time, o = z.dst_stop_time;
    if (keyword == "dst-velk") {
        if (z.dst_offset == 0) return str();
        if (z.dst_start_day > 0)
            return str_format("%d %d.%d %d:%d:%d %d.%d %d:%d:%d", z.dst_offset, z.dst_start_day, z.dst_start_month,
                              a / 3600, a % 3600 / 60, a % 60, z.dst_stop_day, z.dst_stop_month, o / 3600,
                              o % 3600 / 60, o % 60);
        return str_format("%d %d.%d.%d %d:%d:%d %d.%d.%d %d:%d:%d", z.dst_offset, z.dst_start_month,
                          clamp_week_of_month(z.dst_start_week_of_month), iso_weekday(z.dst_start_day_of_week),
                          a / 3600, a % 3600 / 60, a % 60, z.dst_stop_month,
                          clamp_week_of_month(z.dst_stop_week_of_month), iso_weekday(z.dst_stop_day_of_week), o / 3600,
                          o % 3600 / 60, o % 60);
    }
    if (keyword == "dst-spa") {
        if (z.dst_offset == 0) return str();
        if (z.dst_start_day > 0)
            return str_format("start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d", z.dst_start_month, z.dst_start_day,
                              a / 3600, a % 3600 / 60, z.dst_stop_month, z.dst_stop_day, o / 3600, o % 3600 / 60,
                              z.dst_offset / 3600);
        int sw = z.dst_start_week_of_month > 5 ? -1 : z.dst_start_week_of_month;
        int ew = z.dst_stop_week_of_month > 5 ? -1 : z.dst_stop_week_of_month;
        return str_format("start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d", z.dst_start_month, sw,
                          iso_weekday(z.dst_start_day_of_week), a / 3600, a % 3600 / 60, z.dst_stop_month, ew,
                          iso_weekday(z.dst_stop_day_of_week), o / 3600, o % 3600 / 60, z.dst_offset / 3600);
    }
    str first = keyword.word(0, str(" "));
    if (first == "dst-enable") {
        if (z.dst_offset == 0) return str("0");
        str second = keyword.word(1, str(" "));
        return second.empty() ? str("1") : second;
    }
    if (first == "gmt-hour") return decimal(z.gmt_offset / 3600 + keyword.word(1, str(" ")).to_int());
    if (first == "gmt-hour-m3") return decimal(gmt_hour_m3(z.gmt_offset));
    if (first == "enum") {
        str choice = keyword_text.word(1, str(" "));
        for (int i = 2;; i++) {
            str pair = keyword_text.word(i, str(" "));
            if (pair.empty()) break;
            if (pair.field(0, '=').equals_nocase(name)) {
                choice = pair.field(1, '=');
                break;
            }
        }
        return url_decode(choice);
    }
    auto extra = z.extras.find(keyword);
    return extra == z.extras.end() ? str() : extra->second;
}

// ---- zone list --------------------------------------------------------------

namespace {

// The dictionary text of an item (the item itself without a dictionary).
// Never called with time_zone_mutex held.
str dictionary_text(const str& area, const str& item, const str& language) {
    return db_hooks.translate ? db_hooks.translate(area, item, language) : item;
}

}  // namespace

str get_timezone_options(const http_session& session, const str& name, const str& label, const str& language,
                         int64_t now) {
    str current =
        find_setting(name) != no_setting ? ctrl_read_registry(find_setting(name)) : read_table_reference(session, name);
    str field = xml_escape(name);
    str out = str_format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", &field, &field);
    str area;
    struct zone_line {
        str name;
        str clock;
    };
    std::map<int, zone_line> lines;
    {
        // Only the table is read under the lock; the dictionary, which has
        // locks and logging of its own, is asked after it is released.
        mutex_hold hold(time_zone_mutex, "get_timezone_options", __LINE__);
        area = time_zone_dict;
        if (now < 0) now = static_cast<int64_t>(ms_timestamp().value / 1000);
        for (const auto& zone : time_zones) {
            local_time lt = to_local_time(now, zone.first);
            // One clock for all zones of the box, so that they compare.
            lines[zone.second.order] = zone_line{zone.first, format_local_date_time(lt, false, language, false, false)};
        }
    }
    if (!label.empty()) {
        str shown = html_escape(dictionary_text(area, label, language));
        out += str_format("<option value=\"\">%s</option>\r\n", &shown);
    }
    for (const auto& line : lines) {
        str value = xml_escape(line.second.name);
        // A zone the dictionary does not know is shown by its name rather than
        // as an option without a label.
        str translated = dictionary_text(area, line.second.name, language);
        str shown = html_escape(translated.empty() ? line.second.name : translated);
        const char* selected = current == line.second.name ? " selected=\"selected\"" : "";
        out += str_format("<option value=\"%s\"%S>%s - %s</option>\r\n", &value, selected, &shown, &line.second.clock);
    }
    out += "</select>";
    return out;
}

int64_t wakeup_due_time(const str& time, const str& zone, int64_t now_ms) {
    return wakeup_due_time(time, zone, get_localtime3(now_ms / 1000, zone), now_ms);
}

int64_t wakeup_due_time(const str& time, const str& zone, const local_time& local, int64_t now_ms) {
    int64_t due = wakeup_due_time(time, local, now_ms);
    // The minutes were counted on the clock of now; when the zone changes
    // to or from daylight saving time on the way, the clock at the due time
    // shows another hour, and the call follows the clock. A wanted time the
    // change skips keeps the count.
    int wanted = time.field(0, ':').to_int() * 60 + time.field(1, ':').to_int();
    auto shown = [&](int64_t t) {
        local_time then = get_localtime3(t / 1000, zone);
        return then.hour * 60 + then.minute;
    };
    int shift = wanted - shown(due);
    if (shift > 720) shift -= 1440;
    if (shift < -720) shift += 1440;
    int64_t moved = due + static_cast<int64_t>(shift) * 60 * 1000;
    if (shift != 0 && moved >= now_ms && shown(moved) == wanted) return moved;
    return due;
}

int64_t wakeup_due_time(const str& time, const local_time& local, int64_t now_ms) {
    int minute = time.field(0, ':').to_int() * 60 + time.field(1, ':').to_int();
    int diff = minute - (local.hour * 60 + local.minute);
    if (diff < 0) diff += 1440;
    return now_ms + static_cast<int64_t>(diff) * 60 * 1000;
}

int64_t wakeup_due_time(const str& time, const str& zone) {
    return wakeup_due_time(time, zone, static_cast<int64_t>(ms_timestamp().value));
}
