// The server side of the playback and music-on-hold messages, with the
// announcement state of the conference mixers. Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_set_playfile(const str& body);

void on_set_playback_speed(const str& body);

void on_set_moh_file(const str& body);

void on_play_conference_announcement(const str& body);

// The announcement state of a conference mixer: the name playing and the
// names waiting. Kept beside the mixers of the media routing until the
// mixer holds it; entries go with their mixer.
struct conference_announcement {
    str playing;
    str waiting;
};

conference_announcement& announcement_of(int conference);

// When a name plays the list queues behind the waiting ones, otherwise the
// first starts at once.
void play_announcement(int conference, const str& names);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_playback_handlers();
