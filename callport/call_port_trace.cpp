// Recording of SIP messages in their call port's trace.
#include "callport/call_port_trace.h"

#include "core/str_format.h"

str call_port_traces[call_port_count];

void format_sip_trace(int port, const str& text, const str& direction, const str& key) {
    if (!is_call_port(port)) return;
    call_port_traces[port] += str_format("%s %s:\r\n%s\r\n", &direction, &key, &text);
}
