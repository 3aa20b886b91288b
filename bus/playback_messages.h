// Playback and music-on-hold messages: the control side decides what a
// call port plays (a prompt list, its speed, music on hold with a volume
// ramp) and what a conference announces. Builders resolve prompt names on
// the control side; handlers change the port or mixer and never answer.
#pragma once

#include <vector>

#include "core/str.h"

// ---- control side ---------------------------------------------------------------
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

// ---- handlers (server side) --------------------------------------------------------
void soap_set_playfile(const str& body);
void soap_set_playback_speed(const str& body);
void soap_set_moh_file(const str& body);
void soap_play_conference_announcement(const str& body);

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

void install_playback_handlers();
