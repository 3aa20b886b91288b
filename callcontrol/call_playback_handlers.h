// The control side of the playback and music-on-hold messages: call
// control decides what a call port plays and what a conference announces.
// Under ctrl_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// One port; speed may be empty (the port keeps its speed).
void post_set_playfile(const str& call_id, const str& files, bool cache, bool loop, const str& speed);

// Several ports at once (a page): the list is resolved without a port.
void post_set_playfile(const std::vector<str>& call_ids, const str& files, bool cache, bool loop, bool alert);

void post_set_playback_speed(const str& call_id, int speed);

// moh "file:<name>" names a file of the music folder; an empty moh stops.
void post_set_moh_file(const str& call_id, const str& moh, int destination, int delta);

// Spelled PlayConferenceAnnoucement on the bus.
void post_play_conference_announcement(const str& port, int conference, const str& list);

// The music-on-hold text as the builder sends it before resolution:
// "file:jazz.wav" -> "$m/jazz.wav", "file:$a/x.wav" -> "$a/x.wav".
str moh_prompt_name(const str& moh);
