// What a TCP connection accepted on a web or LDAP listener carries. The
// listener gives its connections their first kind; the web server's input
// handler decides an undecided one from the first bytes. The numbers are
// those of the connection-share keys ("#0", "#3") and must not change.
#pragma once

enum class stream_kind : int {
    undecided = 0,  // a web listener's connection before its first bytes
    http = 1,
    csta = 2,  // CSTA XML frames
    ldap = 3,
};
