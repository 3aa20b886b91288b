// The language folders (audio_xx) with their optional prompts, and the
// music-on-hold sources of the mohs table. Control side only: the scan runs
// in the registry fill, the look-ups under ctrl_run_mutex; none writes a file.
#pragma once

#include <set>

#include "core/str.h"

// "audio_<language>/<name>.wav" of every optional prompt found at the last
// scan. Only added to.
extern std::set<str> prompt_files;

// After the configuration file is read: the folders audio_<language> of the working directory
// set languages_tones (those with ringback.wav) and languages_audio (those
// with bi_1.wav, whose optional prompts are recorded); a list that stays
// empty leaves its setting alone.
void scan_language_folders();
// Records "audio_<language>/<name>.wav" when that file is readable and not empty.
void add_prompt_file(const str& name, const str& language);
// add_prompt_file for each optional prompt name, in list order.
void scan_language_prompts(const str& language);
// Whether the optional prompt of path ("$a/mb_saved2.wav" or a bare name
// such as "mb_saved2") exists in the language, from the scan's record.
bool prompt_available(const str& path, const str& language);

// The source text of a music-on-hold row: "wavein", type ":" parameter, or type.
str make_moh_source(const str& type, const str& parameter);
// The source that calls of the domain hear on hold: the domain's own mohs
// row when it may use it, else the first row for every domain, else "moh.wav".
str get_domain_moh(int domain_id);
