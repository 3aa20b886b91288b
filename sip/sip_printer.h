// Send-time placeholders and the own-address representation table. The
// printer (sip_message::print) and the control side's provisioning and web
// links call these; the table is filled once, under its own lock, and only
// read afterwards.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"

// The addresses media sockets bind to (4 and 16 bytes, all zero when the
// settings name no address), which SDP offers name; set by the call ports,
// empty before the first media port is allocated.
extern str rtp_binding4;
extern str rtp_binding6;

// The text with its "{x-pre-...}" placeholders replaced for that
// destination, transport and local socket. An unknown name, or a
// placeholder without its closing brace, leaves the rest unchanged.
str fill_placeholders(const str& text, const ip_port& destination, int transport, const str& socket_key);

// The representation of an own IPv4 address text from the setting
// ip_replacement_list, or the text itself.
str sip_address_representation(const str& address_text);

// Fills the table from ip_replacement_list when that has not happened yet.
void load_address_representations();
