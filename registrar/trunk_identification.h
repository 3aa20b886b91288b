// Which trunk an incoming request comes from (`find_trunk`), the address
// sets the discover step fills for it and the per-trunk service-access fail
// counter of the call ports. Server side under srv_run_mutex; nothing here
// blocks, sends or takes another lock.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_message.h"

// The name of the trunk the request comes from; empty when none fits.
str find_trunk(const sip_message& request);
// Whether the request comes from an address the named trunk is known by:
// the flow of its registration, a destination its discover step resolved
// (its proxy's or registrar's records), one of its configured addresses or,
// for a trunk with neither proxy nor addresses, an address of its
// registrar's domain. A line parameter or a domain name proves nothing of
// the sender.
bool trunk_source_verified(const str& trunk_name_key, const sip_message& request);
void add_to_trusted(const str& trunk_name_key, int transport, const ip_port& destination);
void add_to_sources(const str& trunk_name_key, int transport, const ip_port& destination);
void add_to_inbound(const str& trunk_name_key, const str& address_text);
int get_service_access_fail_count(const str& trunk_name_key);
void increase_service_access_fail_count(const str& trunk_name_key);
void reset_service_access_fail_count(const str& trunk_name_key);
