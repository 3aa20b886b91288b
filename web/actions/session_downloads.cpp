// The downloads of a logged-in session: each decides who may have it and
// where its bytes come from. A download that is not allowed or finds
// nothing answers nothing, and the request goes on to the file server.
// Recordings are found through the rows that name them, never opened by a
// path the request brings.
#include <map>

#include "apps/voicemail/user_recordings.h"
#include "apps/voicemail/voice_messages.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/config_backup.h"
#include "db/domain_export.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "media/wav_format.h"
#include "routing/mos_graph.h"
#include "security/cert.h"
#include "settings/settings_registry.h"
#include "web/actions/account_recordings.h"
#include "web/actions/session_downloads.h"
#include "web/server/downloads.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

namespace {

str argument(const http_request& r, const char* name) {
    auto it = r.arguments.find(str(name));
    return it == r.arguments.end() ? str() : it->second;
}

int variable_number(const http_session& s, const char* name) { return s.get(str(name)).to_int(); }

bool is_administrator(const http_session& s) { return s.level == level_administrator; }

// A system or domain administrator of that domain.
bool administers_domain(const http_session& s, int domain) {
    return (s.level == level_administrator || s.level == level_domain) && variable_number(s, "domain") == domain;
}

struct download {
    str bytes;
    const char* type = "";
    // Why the content could not be made, for the person who asked.
    str error = str();
};

download config_backup() {
    str error = str();
    str bytes = make_config_backup(&error);
    if (!bytes.empty()) return {bytes, tar_content_type};
    download refused;
    str limit = ctrl_read_registry(setting::max_tar);
    refused.error = str_format(
        "The backup is larger than max_tar (%s bytes). Raise \"Largest configuration archive (bytes)\" "
        "(max_tar) under Configuration, System (reg_system.htm) and download the backup again.",
        &limit);
    return refused;
}

download voice_message(const http_session& s, const http_request& r) {
    int row = argument(r, "msg").to_int();
    int owner = variable_number(s, "id");
    if (row <= 0 || !messages.has_row(row)) return {};
    int user = messages.get_int(row, "user");
    str file = messages.get(row, "filename");
    if (user == 0 || user != owner || file.empty()) return {};
    str bytes = load_file(file, 1);
    // The player of the pages asks for 16-bit PCM, as browsers decode no
    // GSM; without the parameter the download is the stored file.
    if (argument(r, "format") == "pcm") bytes = wav_as_pcm(bytes);
    if (bytes.empty()) return {};
    if (messages.cell_is(row, "new", "true")) save_messages_of_call(messages.get(row, "callid"));
    return {bytes, "audio/wav"};
}

// An audio file of the shared table: rows with an empty domain belong to
// every domain, the others to theirs.
str shared_audio_file(const http_session& s, const str& field) {
    if (field.left(10) != "audiofile_") return str();
    int row = field.substr(10).to_int();
    if (row <= 0 || !audiofiles.has_row(row)) return str();
    str name = audiofiles.get(row, "name"), domain = audiofiles.get(row, "domain");
    if (name.empty() || !is_safe_file_name(name)) return str();
    if (!is_administrator(s) && !domain.empty() && domain.to_int() != variable_number(s, "domain")) return str();
    log_line(log_webserver, level_event, "Play request received for %s", &name);
    return load_file(name, 1);
}

download greeting_or_prompt(const http_session& s, const http_request& r) {
    int account = variable_number(s, "id");
    str field = argument(r, "file");
    str type = account > 0 ? users.get(account, "type") : str();
    str bytes;
    if (is_extension(account))
        bytes = read_user_recording(account, field);
    else if (const account_recording_handlers* h = recording_handlers_of(type))
        bytes = h->read(account, field);
    else
        bytes = shared_audio_file(s, field);
    if (bytes.empty()) return {};
    return {bytes, "audio/wav"};
}

// The account and domain of a call recording, from the row that names the
// file: a voice-message row, else an extension's or a trunk's call record.
// False when no row names it.
bool recording_owner(const str& file, int& account, int& domain) {
    account = domain = 0;
    if (int row = messages.find("filename", file)) {
        account = messages.get_int(row, "user");
        domain = user_domain(account);
        return account > 0;
    }
    if (int row = cdre.find("rec", file)) {
        account = cdre.get_int(row, "u");
        domain = cdre.get_int(row, "d");
        if (account > 0 && !domain) domain = user_domain(account);
        return account > 0 || domain > 0;
    }
    if (int row = cdrt.find("rec", file)) {
        domain = cdrt.get_int(row, "d");
        return domain > 0;
    }
    return false;
}

bool may_play_recording(const http_session& s, const str& file) {
    if (file.left(11) != "recordings/" || !is_safe_file_name(file)) return false;
    int account = 0, domain = 0;
    if (!recording_owner(file, account, domain)) return false;
    if (is_administrator(s)) return true;
    if (s.level == level_domain) return domain > 0 && variable_number(s, "domain") == domain;
    return account > 0 && variable_number(s, "id") == account;
}

download call_recording(http_session& s, const http_request& r) {
    str file = argument(r, "file");
    if (file.empty()) return {};
    log_line(log_webserver, level_event, "Play request received for %s", &file);
    str bytes = may_play_recording(s, file) ? load_file(file, 1) : str();
    if (bytes.empty()) {
        str text = str_format(
            "Recording %s not found on the system. Please verify if this file exists on the file system", &file);
        log_line(log_webserver, level_detail, text);
        // The not-found page that follows shows it (escaped there).
        s.set(str("err_web"), text);
        return {};
    }
    return {bytes, "audio/wav"};
}

download stored_certificate(const http_request& r) {
    int row = argument(r, "id").to_int();
    if (row <= 0 || !certificates.has_row(row)) return {};
    certificate chain;
    chain.read_pem(certificate::c_server, certificates.get(row, "public"), str());
    if (chain.chain.empty()) return {};
    return {chain.chain.front(), "application/x-x509-ca-cert"};
}

download domain_archive(const http_request& r) {
    str name = argument(r, "domain");
    int domain = name.is_integer() ? name.to_int() : find_domain(name);
    if (domain <= 0 || !domains.has_row(domain)) return {};
    return {export_domain(domain), tar_content_type};
}

download generated(str (*source)(), const char* type) {
    if (!source) return {};
    return {source(), type};
}

download calls_graph(const http_session& s) {
    int trunk = variable_number(s, "trunk");
    bool exists = trunk > 0 && trunks.has_row(trunk);
    if (exists ? !administers_domain(s, trunks.get_int(trunk, "domain")) : !is_administrator(s)) return {};
    if (!download_sources.calls_graph_bmp) return {};
    return {download_sources.calls_graph_bmp(exists ? str(trunk, 0) : str()), "image/bmp"};
}

download call_activity_graph(const http_session& s) {
    int trunk = variable_number(s, "trunk"), account = variable_number(s, "id");
    bool allowed;
    if (trunk > 0 && trunks.has_row(trunk))
        allowed = administers_domain(s, trunks.get_int(trunk, "domain"));
    else if (is_extension(account))
        allowed = administers_domain(s, user_domain(account));
    else
        allowed = is_administrator(s);
    if (!allowed) return {};
    return {render_mos_graph(trunk, account, 1), "image/bmp"};
}

download session_download(http_session& s, const http_request& r) {
    const str& page = r.page;
    if (page == "message.wav") return voice_message(s, r);
    if (page == "playback.wav") return greeting_or_prompt(s, r);
    if (page == "playrec.wav") return call_recording(s, r);
    if (page == "calls.bmp") return calls_graph(s);
    if (page == "mos.bmp") return call_activity_graph(s);
    if (!is_administrator(s)) return {};
    if (page == "certificate.cert") return stored_certificate(r);
    if (page == "pbx.tar") return config_backup();
    if (page == "trace.pcap") return generated(download_sources.packet_trace_pcap, "application/octet-stream");
    if (page == "domain.tar") return domain_archive(r);
    if (page == "performance.bmp") return generated(download_sources.performance_graph_bmp, "image/bmp");
    if (page == "registrations.bmp") return generated(download_sources.registrations_graph_bmp, "image/bmp");
    return {};
}

}  // namespace

bool serve_session_download(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    download d = session_download(*s, r);
    if (!d.error.empty()) {
        send_error_page(c, str("500 Internal Server Error"), str("The backup could not be made"), d.error);
        c.session_id.clear();
        return true;
    }
    if (d.bytes.empty()) return false;
    send_200_response(c, d.bytes, str(d.type), str(), true);
    c.session_id.clear();
    return true;
}
