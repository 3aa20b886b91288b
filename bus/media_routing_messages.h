// Media routing, mute and fax messages: builders for call control, handlers on the
// server side under srv_run_mutex that wire call ports together; none answers.
#pragma once

#include "core/str.h"

void post_connect_calls(const str& call_id_a, const str& call_id_b);
void post_change_rtp_dest(const str& call_id, const str& add);
void post_clear_rtp_dest(const str& call_id);
// add and sub are left out when empty.
void post_set_listener(const str& call_id, const str& add, const str& sub);
void post_move_ivr(const str& from, const str& to);
void post_call_mute(const str& call_id, bool mute);
void post_conf_mute(const str& conference, bool mute);
void post_fax_detection(const str& call_id, bool fax);
void post_start_t38(const str& call_id);
