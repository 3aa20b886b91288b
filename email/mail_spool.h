// The mail spool: every outgoing mail is one numbered file in the folder
// "spool" below the root directory, written by send_email and sent, kept
// for a further attempt or removed by the mail thread. Because the queue is
// files, mail still queued when the process ends goes out after the next start.
// Lock order: ctrl_run_mutex before spool_mutex; code holding spool_mutex
// never takes ctrl_run_mutex.
#pragma once

#include "core/mutex.h"
#include "core/str.h"
#include "security/tls.h"

// One queued mail and, while the mail thread sends it, its SMTP attempt.
struct spool_message {
    str from;      // the From header; its address is the MAIL FROM path
    str to;        // the one recipient
    str user;      // SMTP credentials, filled from the settings before sending,
    str password;  // never written to a spool file
    str subject;
    str content_type;
    str body;
    str transfer_encoding;  // may be empty
    str auth_mechanism;     // "PLAIN", "LOGIN" or empty, learnt from EHLO
    bool use_starttls = false;
    bool tls_active = false;
    int domain = 0;  // 0: the system's mail settings apply
    // A voice message (row and file) to delete once the SMTP server has
    // accepted this mail; 0: none. A mail that fails for good keeps it.
    int delete_message_when_sent = 0;
    str delete_file_when_sent;
    tls secure;

    // The spool file text; User and Password are never written.
    str to_text() const;
    // The record read from a spool file text. Credentials found in old
    // files are accepted and ignored.
    static spool_message from_text(const str& text);
};

// Guards "spool/index.txt" and every operation on the message files.
extern mutex spool_mutex;
// The mail thread waits on it; send_email signals it.
extern semaphore email_semaphore;

// Queues one mail for one recipient; false, writing nothing, when from or
// to is empty. Any thread; the callers usually hold ctrl_run_mutex.
bool send_email(int domain, const str& from, const str& to, const str& subject, const str& content_type,
                const str& transfer_encoding, const str& body, int delete_message_when_sent = 0,
                const str& delete_file_when_sent = str());

// "spool/" and the first ".msg" entry of the folder; empty when none.
// The caller holds spool_mutex.
str next_spool_file();
// Renames a message file to a new number with the next attempt number;
// false when its attempts (00 to 50) are used up. Under spool_mutex.
bool requeue_spool_file(const str& path);
// The attempt number in a spool path ("spool/0000042-03.msg" gives 3).
int spool_attempt_number(const str& path);
