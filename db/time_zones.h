// Named time zones with their DST rules, local time in a zone, the date
// texts, and the zone values for pages and phone templates. Called by both
// sides; time_zone_mutex is always the innermost lock and no translation,
// table read or log write happens while it is held by these functions.
#pragma once

#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"

// Time values are seconds since 1970-01-01 00:00:00 GMT, kept in 64 bits so
// that nothing wraps in 2038.
struct time_zone {
    int order = 0;
    int gmt_offset = 0;
    int dst_offset = 0;
    int dst_start_month = 0;
    int dst_start_day = 0;
    int dst_start_day_of_week = 0;
    int dst_start_week_of_month = 0;
    int dst_start_time = 0;
    int dst_stop_month = 0;
    int dst_stop_day = 0;
    int dst_stop_day_of_week = 0;
    int dst_stop_week_of_month = 0;
    int dst_stop_time = 0;
    std::map<int, str> day_maps;  // year -> one character per day: '0' '1' '2' '3'
    std::map<str, str> extras;    // other child elements: name -> text
};

struct local_time {
    int offset = 0;
    int year = 0;
    int weekday = 0;  // 0 Sunday
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

extern mutex time_zone_mutex;
extern std::map<str, time_zone> time_zones;  // guarded by time_zone_mutex
extern str time_zone_dict;

// Reads "timezones.xml" from the web file store (built-in list when the store
// has none), once.
void load_time_zones();
// Replaces the table by the zones of the document text (start-up and tests).
void load_time_zones_text(const str& text);

// Day map of a year; caller holds time_zone_mutex.
str dst_day_map(time_zone& zone, int year);
// Local time of t in the named zone (unknown or empty name: "GMT"); the
// first form takes time_zone_mutex, the second expects the caller to hold it.
local_time get_localtime3(int64_t t, const str& zone);
local_time to_local_time(int64_t t, const str& zone);
// Time value of a local date and time; 0 when an argument is out of range
// (years 2000 to 2099). An unknown zone adds no offset.
int64_t get_time(const str& zone, int year, int month, int day, int hour, int minute, int second);
// Local midnight starting the day that holds t, with that day.
ms_timestamp local_day_start(int64_t t, const str& zone, int& year, int& month, int& day);

// Which zone applies; the table readers need ctrl_run_mutex.
str system_timezone();
str domain_timezone(int domain);
str user_timezone(int account);

// Date texts.
str weekday_name(int weekday);                    // 1 Sunday .. 7 Saturday; others "Sun"
str month_name(int month);                        // 1 .. 12; others "Dec"
str local_time_text(int64_t t, const str& zone);  // "2015 03 29 03:00:00 1"
str rfc1123_date(int64_t t);                      // "Sun, 29 Mar 2015 01:00:00 GMT"
str gmt_date_text(int64_t t);                     // "Mar, 29 2015 01:00:00 GMT"
str mail_date_text(int64_t t);                    // "Sun, 29 Mar 2015 01:00:00 -0000"

// The one form in which pages and lists show a date and a time: the
// viewer's language decides the date, day.month.year for "de" (30.12.2026)
// and year/month/day for every other (2026/12/30); without the year the
// same pattern only drops it (30.12, 12/30). The clock is hh:mm, with the
// seconds when asked for; twelve_hour gives 12:05A, " 9:05A", 1:05P.
str format_date(int year, int month, int day, const str& language, bool with_year);
str format_local_date_time(const local_time& lt, bool twelve_hour, const str& language, bool with_year,
                           bool with_seconds);
// A time value (seconds) or a stored time stamp (seconds, "." and
// milliseconds allowed; the digits up to the first other byte) in that form,
// in the zone's local time; the zone's `ampm` "12" selects the 12-hour clock.
str format_date_time(int64_t t, const str& zone, const str& language, bool with_year, bool with_seconds);
str format_date_time(const str& stamp, const str& zone, const str& language, bool with_year, bool with_seconds);

struct http_session;
// The zones as a select box in the order of "timezones.xml", each with its
// local clock time at now (seconds; negative: the current time). The value
// shown as chosen is the setting of that name, else the table reference's
// cell. Names are escaped for the page.
str get_timezone_options(const http_session& session, const str& name, const str& label, const str& language,
                         int64_t now = -1);

// Zone values for phone templates and pages ("gmt-offset", "dst-spa", ...);
// empty for an unknown zone or keyword. address: the phone's address bytes.
str get_parameter(const str& zone, const str& keyword, const str& address);

// The next moment the zone's clock shows the local time "h:mm" (now itself
// when it is the current minute), in milliseconds since 1970: now plus the
// minutes until then, the seconds and milliseconds of now kept, and moved
// by the hour a change to or from daylight saving time on the way adds or
// takes away.
int64_t wakeup_due_time(const str& time, const str& zone, int64_t now_ms);
int64_t wakeup_due_time(const str& time, const str& zone);
// The same from the local time of now_ms already read.
int64_t wakeup_due_time(const str& time, const str& zone, const local_time& local, int64_t now_ms);
// The minutes counted on the clock of now alone, whatever the zone does
// until then.
int64_t wakeup_due_time(const str& time, const local_time& local, int64_t now_ms);
