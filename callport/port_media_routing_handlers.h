// The server-side handlers of the media routing messages. Under
// srv_run_mutex.
#pragma once

#include "core/str.h"

void on_connect_calls(const str& body);

void on_change_rtp_dest(const str& body);

void on_clear_rtp_dest(const str& body);

void on_set_listener(const str& body);

void on_move_ivr(const str& body);

void on_call_mute(const str& body);

void on_conf_mute(const str& body);

void on_fax_detection(const str& body);

void on_start_t38(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_media_routing_handlers();
