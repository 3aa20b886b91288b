// The daily report mails: the performance report with its four graphs,
// the call-record reports of domains, extensions and the other call
// applications, the queue report of an agent group and the status of a
// domain's accounts. Control side, under ctrl_run_mutex; the mails go out
// later from the mail thread.
#pragma once

#include <cstdint>
#include <set>

#include "core/str.h"

// One multipart/related mail per address of the ";"-separated list, from
// the system's sender: the report page from email_performance.htm and the
// four BMP graphs as parts named performance.bmp, calls.bmp,
// registrations.bmp and mos.bmp.
void send_performance_email(const str& recipients, const str& performance_bmp, const str& calls_bmp,
                            const str& registrations_bmp, const str& mos_bmp);
// "Sessions: PAC=%d, HTTP=%d; Threads: SIP=%d, HTTP=%d".
str sessions_stat_text();

// The domain's trunk call records of the last day (email_cdr.htm).
// mode: the domain's cdr_as_att: empty, "html" or "txt".
void send_cdr_report_email(int domain, const str& recipients, const str& mode);
// One account's records of the day: the extension report, the queue report
// of an agent group or the internal report of any other account. At
// midnight an account with its own cdr_time gets nothing.
void send_user_cdr_email(int domain, int account, const str& recipients, bool midnight, const str& mode);
void send_internal_cdr_email(int account, const str& recipients, const str& mode);
// The agent group's statistics of the day (email_queue.htm).
void send_queue_email(int account, const str& recipients, const str& mode);

// The cdrt rows of the domain from the report window on, oldest first.
std::set<int> collect_trunk_cdr_rows(uint64_t now_ms, int domain);
// The start of the UTC hour that holds the moment a day before now.
uint64_t report_window_start(uint64_t now_ms);
// "%d:%02d" of the local hour and minute.
str local_hour_minute_text(const str& zone, uint64_t ms);
// "h:mm:ss" from an hour on, else "mm:ss".
str format_seconds_hms(int seconds);
// A party of a record: its display name, its number or address, or both.
str cdr_party_display(int domain, const str& name_addr_text);
// Sends the report by the mode: inline as a base64 HTML body (empty mode,
// and any mode this system does not know), or the notice with the report
// attached as HTML ("html") or declared as text ("txt").
void deliver_report(int domain, const str& recipients, const str& subject, const str& html, const str& notice,
                    const str& mode, const char* log_text);

// One plain-text mail per address of the ";"-separated list, from the
// system's sender, with the domain's account counts by type and its
// registrations as an attached text part.
void send_domain_status_email(int domain, const str& recipients);
// The attached text of that mail for the report date (yyyy/mm/dd).
str domain_status_text(int domain, const str& date);
