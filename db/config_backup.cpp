// Backup and restore of the whole configuration: the archive is built whole
// in memory under the max_tar bound, and a restore is checked entry by entry
// before the old configuration is removed. Runs under ctrl_run_mutex.
#include "db/config_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/db_hooks.h"
#include "db/tables.h"
#include "db/tar_archive.h"
#include "settings/settings_registry.h"

const char* const tar_content_type = "application/x-tar";

namespace {

const char* const backup_directories[] = {
    "domain_alias", "domains",         "trunks",       "user_alias", "users",         "acds",
    "adrbook",      "attendants",      "callingcards", "colines",    "conferences",   "orbits",
    "dial_plan",    "dial_plan_entry", "extensions",   "hoots",      "hunts",         "ivrnodes",
    "lamps",        "messages",        "mohs",         "regidx",     "registrations", "schedules",
    "srvflags",     "button_lists",    "buttons",      "pnp_parms",  "accesslist",    "recordings",
};

void log0(const str& message) {
    if (log_enabled(log_general, level_always)) log_add_message(log_general, level_always, message, str());
}

enum class node { none, file, directory, link, other };

node node_kind(const str& path) {
    struct stat st;
    str p = path;
    if (lstat(p.c_str(), &st) != 0) return node::none;
    if (S_ISLNK(st.st_mode)) return node::link;
    if (S_ISDIR(st.st_mode)) return node::directory;
    if (S_ISREG(st.st_mode)) return node::file;
    return node::other;
}

str base_name(const str& path) {
    for (int i = path.length() - 1; i >= 0; i--)
        if (path.at(i) == '/') return path.substr(i + 1);
    return path;
}

// Definition files read at start-up: a restore that does not carry them
// keeps them.
bool is_definition_file(const str& name) {
    if (name == "timezones.xml" || name == "dialplans.xml" || name == "pnp.xml" || name == "ringtones.xml") return true;
    for (int id : {setting::pnp_description, setting::ring_description, setting::dialplan_description}) {
        str file = ctrl_read_registry(id);
        if (!file.empty() && base_name(file) == name) return true;
    }
    return false;
}

bool ends_with(const str& text, const char* tail) {
    str t(tail);
    return text.length() >= t.length() && text.right(t.length()) == t;
}

// No existing parent of the path is a symbolic link (writes stay below the root).
bool parents_are_plain(const str& path) {
    for (int i = 0; i < path.length(); i++) {
        if (path.at(i) != '/') continue;
        node k = node_kind(path.left(i));
        if (k == node::link || k == node::file || k == node::other) return false;
    }
    return true;
}

// Every entry must be a directory (size 0, name ending in "/") or a file
// with data; the walk itself refuses bad blocks, names and lengths.
// Whether every entry is a plain directory or file; carries_settings tells
// whether one of them is the settings file.
bool check_archive(const str& archive, bool& carries_settings) {
    carries_settings = false;
    return tar_walk(
        archive,
        [&carries_settings](const tar_entry& e) {
            bool directory = e.type == '5' && e.data.empty() && e.name.at(e.name.length() - 1) == '/';
            bool file = e.type == '0' && !e.data.empty();
            if (!directory && !file) {
                log0(str_format("Configuration: This is not a tar file %s", &e.name));
                return false;
            }
            if (file && (e.name == "pbx.xml" || e.name == "./pbx.xml")) carries_settings = true;
            return true;
        },
        tar_invalid_length);
}

}  // namespace

str make_config_backup(str* error) {
    int limit = ctrl_read_registry(setting::max_tar).to_int();
    tar_archive archive;
    archive.set_limit(limit);
    str settings = load_file(config_file_name, 1);
    if (!settings.empty()) archive.add_file(str("pbx.xml"), settings);
    for (const char* directory : backup_directories) archive.add_tree(str(directory));
    str out = archive.finish();
    if (archive.refused || out.empty()) {
        // A short backup would look complete to whoever restores it later.
        str limit_text(limit, 0);
        str message = str_format("Configuration: The backup does not fit into max_tar (%s bytes)", &limit_text);
        log0(message);
        if (error) *error = message;
        return str();
    }
    return out;
}

void remove_tree(const str& directory) {
    node k = node_kind(directory);
    if (k == node::link) {
        remove_file(directory);
        return;
    }
    if (k != node::directory) return;
    str listing = list_directory(directory, false);
    while (!listing.empty()) {
        str entry = listing.cut_line();
        if (entry.empty()) continue;
        str path = str_format("%s/%s", &directory, &entry);
        if (node_kind(path) == node::directory) {
            remove_tree(path);
            str p = path;
            if (rmdir(p.c_str()) != 0 && log_enabled(log_general, level_error))
                log_add_message(log_general, level_error, str_format("Cannot remove file %s", &path), str());
        } else if (!remove_file(path, 1) && log_enabled(log_general, level_error)) {
            log_add_message(log_general, level_error, str_format("Cannot remove file %s", &path), str());
        }
    }
}

void clean_config_dir(const str& directory) {
    str listing = list_directory(directory, false);
    bool top = directory == ".";
    while (!listing.empty()) {
        str entry = listing.cut_line();
        if (entry.empty()) continue;
        str path = str_format("%s/%s", &directory, &entry);
        node k = node_kind(path);
        if (k == node::directory) {
            if (entry.length() >= 6 && entry.left(6) == "audio_") continue;
            if (top && entry == "spool") continue;  // queued e-mails are not configuration
            clean_config_dir(path);
        } else if (k == node::file) {
            if (is_definition_file(entry)) continue;
            if (ends_with(entry, ".xml") || ends_with(entry, ".wav") || entry == "index.txt") remove_file(path, 1);
        }
        // Symbolic links are left alone: they may point out of the root.
    }
}

bool restore_config(const str& archive, bool restart) {
    if (archive.empty()) {
        log0(str("Configuration: No tar file specified"));
        return false;
    }
    // Everything is checked first, so that a bad archive leaves the
    // configuration as it was.
    bool carries_settings;
    if (!check_archive(archive, carries_settings)) return false;
    // An archive without a settings file (the default configuration carries
    // only tables) keeps the one in place: the ports and addresses the
    // administrator wrote there are not the archive's to take away.
    str kept_settings = carries_settings ? str() : load_file(config_file_name, 1);
    delete_all_tables();
    clean_config_dir(str("."));
    if (!kept_settings.empty()) write_file(kept_settings, config_file_name, true);
    bool ok = tar_walk(
        archive,
        [](const tar_entry& e) {
            if (e.type == '5') {
                remove_tree(e.name.left(e.name.length() - 1));
                return true;
            }
            if (!parents_are_plain(e.name) || node_kind(e.name) == node::directory) {
                log0(str_format("Configuration: Cannot write %s", &e.name));
                return true;
            }
            write_file(e.data, e.name);
            return true;
        },
        tar_invalid_length);
    if (!ok) return false;
    log0(str("Configuration: Successfully loaded configuration"));
    if (restart) call_hook(db_hooks.restart_system);
    return true;
}
