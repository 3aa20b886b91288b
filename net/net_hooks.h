// What the network layer hands up to the layers above it, and its one step
// that tests replace: a table the server's wiring fills once at start-up,
// before any thread runs. An entry left empty does nothing.
#pragma once

#include "core/str.h"
#include "net/access_list.h"
#include "net/dns.h"

struct net_hook_table {
    // How DNS queries leave: send_dns_query unless replaced (tests send to a
    // server of their own). Called with dns_mutex held.
    void (*dns_send)(const str& server, const str& query) = send_dns_query;
    // The SIP stack's route_pending_packet; while it is empty, the packets
    // waiting for a query are dropped when it completes.
    void (*route_pending_packet)(int packet) = nullptr;
    // The bus's BlackListAdr poster; while it is empty, blocks are applied
    // but not reported.
    void (*report_block)(const block_report& report) = nullptr;
};
extern net_hook_table net_hooks;
