// The reason phrases this system sends with its status codes: one table for
// every answer it makes. Where a code goes out with another phrase on
// purpose (a 500 "Expecting One Contact", a 501 "Not Supported" of the front
// door), that site spells its own.
#pragma once

#include "core/str.h"

// The phrase of the status code; empty for a code the table does not hold.
str sip_reason(int status);
