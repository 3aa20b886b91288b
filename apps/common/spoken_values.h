// Spoken values: digit strings, telephone numbers, key instructions,
// integers, money amounts, clock times and message dates turned into
// prompt lists (prompt names separated by single spaces). "$a/" names are
// resolved later to the call's language folder; "audio_<lang>/" names name
// one language's folder explicitly. The builders touch no table and keep no
// state.
#pragma once

#include <cstdint>

#include "core/str.h"

// The text is not empty and holds only digits and "#", "*", "+", "-", ".".
bool can_say_digits(const str& text);
// The speakable characters of the text one by one; others are skipped. With
// a language the names are of that language's folder.
str say_digits(const str& text, const str& language = str());
// A telephone number in groups with pauses: North American numbers (11
// digits starting with 1, or "+1...") as area code, exchange and line;
// others in groups of three from the left, a last group of four kept whole.
str say_phone_number(const str& number);
// "Press n" for the keys 0 to 9; empty for any other number.
str press_key_prompt(int key);
// "Press" with the key text ("#" is "pound", "*" is "star"); with a
// language the prompt of that language's folder.
str press_key_file(const str& key, const str& language = str());

// The integer in words in the call's language: German ("de") puts the units
// before the tens ("zweiundvierzig"), other languages after them. An empty
// language means the system's prompt language. Above 999999 only the sign
// is spoken.
str say_number(int n, const str& language);
// A money amount as people write it: an optional "-" (spoken "minus"),
// the integer part, and after "dot" the fraction as minor units: a single
// fraction digit counts as tens (12.5 is "twelve dot fifty") and leading
// zeros are spoken (12.05 is "twelve dot zero five"), so that different
// amounts never sound alike.
str say_amount(const str& amount, const str& language);
// A clock time "hh:mm[:...]": German as a 24-hour clock ("14 Uhr 5"), other
// languages as a twelve-hour clock with a.m. or p.m.; an empty language
// means the system's prompt language.
str say_time(const str& time, const str& language);
// say_time of the time of day in a local date-time text
// ("2024 03 05 14:05:00 3").
str say_time_of_stamp(const str& stamp, const str& language);
// The date and time of an event relative to now (millisecond timestamps)
// in the time zone: "today" or "yesterday" with the time, else the month
// and day, with the year when it is not this year.
str say_date(int64_t event_ms, int64_t now_ms, const str& language, const str& zone);
// The four bytes of an IPv4 address with "dot" between them; empty unless
// the address is 4 bytes long.
str say_ip_address(const str& address, const str& language);
// The announcement of the system's own IPv4 address, taken from its own
// interface list (nothing is sent to find it): "your IP is", the address
// and a pause.
str say_own_ip(const str& language);
