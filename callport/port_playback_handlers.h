// The server side of the playback and music-on-hold messages; conference
// announcements go to the conference's mixer. Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_set_playfile(const str& body);

void on_set_playback_speed(const str& body);

void on_set_moh_file(const str& body);

void on_play_conference_announcement(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_playback_handlers();
