// Media routing, mute and fax messages: the builders call control and the
// applications post to wire call ports together. Under ctrl_run_mutex.
// Each names the dialog of a leg's port by its SIP-ID as well, so that a
// command that reaches the server side after the port was released and
// taken by another call leaves that call alone.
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
