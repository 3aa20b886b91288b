// The music-on-hold and prompt uploads of the system administrator's
// pages: a music-on-hold source saved with its WAV file in audio_moh, and a
// prompt stored in the prompt folder and listed in audiofiles; and the
// deletion of the entries ticked in either list. Only 8 kHz mono PCM or
// GSM files are taken. Control side, under ctrl_run_mutex, run by the
// dispatcher; what the page must say is left in "action_result" or
// "action_error".
#pragma once

#include <map>

#include "core/str.h"

struct form_action;
struct form_context;
struct http_session;

// savemoh: the mohs row named by `moh` (a new one for 0) gets name, type,
// domain and the source text; an upload that is a valid WAV goes to
// audio_moh/<file>. The row id; 0 when name or type was missing.
int save_moh(http_session& session, const std::map<str, str>& fields);
// saveaudio: the upload to <file> (a path with "/"), or to
// audio_<language_audio>/<file or name>, and its audiofiles row. False
// when nothing was stored (the reason in the session).
bool save_audio(http_session& session, const std::map<str, str>& fields);

// deletemoh: the selected mohs rows ("moh_N") are deleted; a domain whose
// moh or rb (ring-back) names one of them gets the default (empty) there.
void delete_moh_entries(const std::map<str, str>& fields);
// deleteaudio: each selected audiofiles row ("audio_N") with the file it
// names (a relative path inside the root only).
void delete_audio_entries(const std::map<str, str>& fields);

void run_savemoh(form_context& context);  // savemoh: then the editor opens blank
void run_newmoh(form_context& context);   // newmoh: the editor opens blank
void run_editmoh(form_context& context);  // editmoh: the editor shows that row
void run_saveaudio(form_context& context);
void run_deletemoh(form_context& context);  // deletemoh: then the editor opens blank
void run_deleteaudio(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action savemoh_action;
extern const form_action newmoh_action;
extern const form_action editmoh_action;
extern const form_action saveaudio_action;
extern const form_action deletemoh_action;
extern const form_action deleteaudio_action;
