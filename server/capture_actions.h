// The packet capture buttons of the administrator's pages: the form
// actions start_pcap and stop_pcap. Control side, under ctrl_run_mutex,
// run by the form action dispatcher.
#pragma once

struct form_action;
struct form_context;

// start_pcap: any running capture is closed, then the interface of the
// field `device` is captured into the ring that trace.pcap serves.
void run_start_pcap(form_context& context);
// stop_pcap: the capture ends; what it caught stays for the download.
void run_stop_pcap(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action start_pcap_action;
extern const form_action stop_pcap_action;
