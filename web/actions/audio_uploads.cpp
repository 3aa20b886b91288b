#include "web/actions/audio_uploads.h"

#include <ctime>

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "media/wav_format.h"
#include "settings/settings_registry.h"
#include "web/actions/form_actions.h"
#include "web/actions/maintenance_actions.h"
#include "web/actions/selection_actions.h"
#include "web/pages/admin_lists.h"

namespace {

str field_of(const std::map<str, str>& fields, const char* name) {
    auto found = fields.find(str(name));
    return found == fields.end() ? str() : found->second;
}

// A plain file name: no folder, not "." or "..".
bool is_plain_file_name(const str& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) == '/' || name.at(i) == '\\' || name.at(i) == 0) return false;
    return true;
}

// Why the file cannot be played, in the session's language.
str upload_problem(const http_session& session, const str& data) {
    wav_problem problem = wav_upload_check(data);
    if (!*problem.item)
        return session_message(session, "wav_unplayable", "it is no 8000 Hz mono WAV file of 16-bit PCM or GSM");
    return session_message(session, problem.item, problem.english, {str(problem.value, 0)});
}

}  // namespace

int save_moh(http_session& session, const std::map<str, str>& fields) {
    str name = field_of(fields, "name").trim(str::lws), type = field_of(fields, "type").trim(str::lws);
    if (name.empty() || type.empty()) {
        report_error(session, "res_give_music_hold_name", "Give the music on hold a name and a type.");
        return 0;
    }
    int row = field_of(fields, "moh").to_int();
    if (row <= 0 || !mohs.has_row(row)) row = mohs.new_row(true);
    mohs.set(row, "name", name, db_table::in_memory, db_table::silently);
    mohs.set(row, "type", type, db_table::in_memory, db_table::silently);
    str file = field_of(fields, "file").trim(str::lws), upload = field_of(fields, "upload");
    str error;
    if (!upload.empty() && !file.empty()) {
        str path = str("audio_moh/") + file;
        if (!is_plain_file_name(file)) {
            log_line(log_webserver, level_event, "MoH: %s is no plain file name", &file);
            error = session_message(session, "res_moh_file_plain_not_stored",
                                    "The file name must be a plain name without folders; the file was not stored.");
        } else if (!is_valid_wav(upload)) {
            log_line(log_webserver, level_event, "MoH: %s is not a wav file", &file);
            str problem = upload_problem(session, upload);
            error = session_message(
                session, "res_moh_file_not_wav",
                "The file was not stored: {0}. Upload an 8000 Hz mono WAV file (16-bit PCM or GSM).", {problem});
        } else {
            write_file(upload, path);
            mohs.set(row, "file", file, db_table::in_memory, db_table::silently);
            log_line(log_webserver, level_event, "MoH: %s is has been created on the PBX", &path);
        }
    } else {
        if (!file.empty() && !is_plain_file_name(file)) {
            error =
                session_message(session, "res_moh_file_plain", "The file name must be a plain name without folders.");
        } else {
            mohs.set(row, "file", file, db_table::in_memory, db_table::silently);
            if (!file.empty() && file_type(str("audio_moh/") + file) != str::c_file)
                log_line(log_webserver, level_event, "MoH: Please verify you have %s under audio_moh folder", &file);
        }
    }
    mohs.set(row, "domain", field_of(fields, "domain"), db_table::in_memory, db_table::silently);
    str stored_file = mohs.get(row, "file");
    mohs.set(row, "string", make_moh_source(type, stored_file.trim(' ')), db_table::to_file, db_table::notify);
    if (error.empty())
        report_result(session, "res_music_hold_saved", "The music on hold {0} was saved.", {name});
    else
        report_text(session, false, error);
    return row;
}

bool save_audio(http_session& session, const std::map<str, str>& fields) {
    str name = field_of(fields, "name").trim(str::lws), upload = field_of(fields, "upload");
    str file = field_of(fields, "file").trim(str::lws);
    if (name.empty() || upload.empty()) {
        report_error(session, "res_give_prompt_name_choose", "Give the prompt a name and choose the file to upload.");
        return false;
    }
    str path;
    if (file.find("/") >= 0 || file.find("\\") >= 0) {
        path = file;
    } else {
        str language = ctrl_read_registry(setting::language_audio);
        if (language.empty()) language = str("en");
        path = str("audio_") + language + str("/") + (file.empty() ? name : file);
    }
    if (!is_confined_path(path)) {
        log_line(log_webserver, level_error, "audiofile: failed to write %s, file may already exists", &name);
        report_error(session, "res_file_name_path_not_stored",
                     "The file name must be a path inside the program's folder, without \"..\"; nothing was stored.");
        return false;
    }
    if (!is_valid_wav(upload)) {
        log_line(log_webserver, level_event, "audiofile: %s is not a wav file", &name);
        str problem = upload_problem(session, upload);
        report_error(session, "res_not_stored_upload_hz",
                     "{0} was not stored: {1}. Upload an 8000 Hz mono WAV file (16-bit PCM or GSM).", {name, problem});
        return false;
    }
    if (!write_file(upload, path)) {
        log_line(log_webserver, level_error, "audiofile: failed to write %s, file may already exists", &name);
        report_error(session, "res_could_not_written_see", "{0} could not be written; see the log.", {path});
        return false;
    }
    int row = field_of(fields, "audio").to_int();
    if (row <= 0 || !audiofiles.has_row(row)) row = audiofiles.new_row(true);
    local_time t = get_localtime3(static_cast<int64_t>(std::time(nullptr)), ctrl_read_registry(setting::timezone));
    str date = str_format("%d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    str who = session.get(str("login_account")) + str("@") + session.get(str("ip"));
    audiofiles.set(row, "name", path, db_table::in_memory, db_table::silently);
    audiofiles.set(row, "atype", field_of(fields, "atype"), db_table::in_memory, db_table::silently);
    audiofiles.set(row, "desc", field_of(fields, "desc"), db_table::in_memory, db_table::silently);
    audiofiles.set(row, "who", who, db_table::in_memory, db_table::silently);
    audiofiles.set(row, "date", date, db_table::in_memory, db_table::silently);
    audiofiles.set(row, "domain", field_of(fields, "domain"), db_table::to_file, db_table::notify);
    log_line(log_webserver, level_event, "audiofile: %s is has been created on the PBX", &path);
    report_result(session, "res_stored_as", "{0} was stored as {1}.", {name, path});
    return true;
}

// The editor opens blank after a save, so that the next save makes a new
// entry instead of changing this one again.
void run_savemoh(form_context& c) {
    save_moh(c.session, c.arguments);
    load_moh_into_session(c.session, 0);
}
const form_action savemoh_action{"savemoh", form_test::any, guard_admin, run_savemoh, 60};

void run_newmoh(form_context& c) { load_moh_into_session(c.session, 0); }
const form_action newmoh_action{"newmoh", form_test::any, guard_admin, run_newmoh, 70};

void run_editmoh(form_context& c) { load_moh_into_session(c.session, c.argument("editmoh").to_int()); }
const form_action editmoh_action{"editmoh", form_test::exact, guard_admin, run_editmoh, 80};

void run_saveaudio(form_context& c) { save_audio(c.session, c.arguments); }
const form_action saveaudio_action{"saveaudio", form_test::any, guard_admin, run_saveaudio, 90};

// A domain whose music on hold or ring-back was the deleted entry falls
// back to the default, as if the administrator had chosen it.
void delete_moh_entries(const std::map<str, str>& fields) {
    for (int row : selected_rows(fields)) {
        if (!mohs.has_row(row)) continue;
        str id(row, 0);
        for (column_name column : {column_name("moh"), column_name("rb")})
            for (int domain : domains.search(column, id, db_table::no_limit, 0, false))
                domains.set(domain, column, str(), db_table::to_file, db_table::notify);
        mohs.delete_row(row);
    }
}

void delete_audio_entries(const std::map<str, str>& fields) {
    for (int row : selected_rows(fields)) {
        if (!audiofiles.has_row(row)) continue;
        // Only a file the upload could have written: a relative path inside
        // the root directory.
        str path = audiofiles.get(row, "name");
        if (!path.empty() && is_confined_path(path)) remove_file(path);
        audiofiles.delete_row(row);
    }
}

void run_deletemoh(form_context& c) {
    delete_moh_entries(c.arguments);
    load_moh_into_session(c.session, 0);
}
const form_action deletemoh_action{"deletemoh", form_test::any, guard_admin, run_deletemoh, 990};

void run_deleteaudio(form_context& c) { delete_audio_entries(c.arguments); }
const form_action deleteaudio_action{"deleteaudio", form_test::any, guard_admin, run_deleteaudio, 1000};
