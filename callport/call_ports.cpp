// The call-port look-ups used by the SIP stack. No call port exists until
// the dialog engine is built, so no dialog is ever found; never allocates.
#include "callport/call_ports.h"

str rtp_binding4;
str rtp_binding6;

int find_port(const str&, const str&, const str&) { return -1; }
