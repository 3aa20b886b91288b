// Telephone number forms: the global form ("+", country code, national
// number) in which numbers are stored and compared, and the shown and
// dialled forms made from it by a domain's country and area code. Pure
// functions; the domain versions read two cells and need ctrl_run_mutex.
#pragma once

#include "core/str.h"

// How many digits after "+" are the country code: 0 for a text shorter
// than 3 bytes, without a leading "+" or without two digits after it.
int country_code_length(const str& number);

// A dialled or received digit string in global form, by the country code
// (digits without "+", "1" for the North American plan) and the area code
// (with or without its "0"; "-" for a country without area codes). Texts of
// up to 5 bytes, texts with a non-digit and texts no rule fits come back
// unchanged; the last are logged.
str number_to_global(const str& country_code, const str& area_code, const str& number);
// The same with the domain's country_code and area_code.
str to_global_number(int domain, const str& number);

// The form shown to people, and the digits to dial from the domain, of a
// global number; other texts unchanged.
str display_number_form(const str& country_code, const str& number);
str local_number_form(const str& country_code, const str& area_code, const str& number);
str number_to_display(int domain, const str& number);
str number_to_local(int domain, const str& number);

// The stored form of an entered number: without "-", "(", ")", blanks, "/"
// and "."; when only digits remain (a "+" allowed first), their global form
// for the domain; any other text is returned as it was entered.
str normalize_number(int domain, const str& text);
