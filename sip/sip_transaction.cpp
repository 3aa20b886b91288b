// Repetition test of received messages. No transaction is kept yet, so
// nothing is a repetition; it never changes the message.
#include "sip/sip_transaction.h"

bool message_repetition(const sip_message&, const str&) { return false; }
