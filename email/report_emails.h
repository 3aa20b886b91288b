// The daily report mails of the midnight jobs that need no mail template:
// the status of a domain's accounts and registrations. Control side, under
// ctrl_run_mutex; the mails go out later from the mail thread.
#pragma once

#include "core/str.h"

// One plain-text mail per address of the ";"-separated list, from the
// system's sender, with the domain's account counts by type and its
// registrations as an attached text part.
void send_domain_status_email(int domain, const str& recipients);
// The attached text of that mail for the report date (yyyy/mm/dd).
str domain_status_text(int domain, const str& date);
