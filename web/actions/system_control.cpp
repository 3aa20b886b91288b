#include "web/actions/system_control.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "bus/dialog_setup_messages.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_lifecycle.h"
#include "core/board.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "web/actions/form_actions.h"

extern char** environ;

str host_script_root;

namespace {

std::once_flag environment_read;

void read_environment() {
    std::call_once(environment_read, [] {
        const char* root = std::getenv("TARVELO_HOST_SCRIPT_ROOT");
        if (host_script_root.empty() && root) host_script_root = str(root);
    });
}

void power_action(bool reboot) {
    log_line(log_general, level_always,
             str(reboot ? "The Tarvelo will be rebooted in 10 seconds..."
                        : "The Tarvelo will be shutdown in 10 seconds..."));
    log_line(log_general, level_always, str("Writing all the unsaved data to the disk...."));
    // The flush and the wait happen off the control side, which goes on
    // answering (the reboot call flushes once more).
    std::thread([reboot] {
        sync();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        if (!(reboot ? reboot_host() : power_off_host())) log_line(log_general, level_always, str("Reboot failed"));
    }).detach();
}

script_outcome run_script(const char* action_item, const char* announcement, const char* script, const char* argument) {
    read_environment();
    log_line(log_general, level_always, str(announcement));
    str path = host_script_root + str(script);
    script_outcome outcome;
    outcome.action_item = action_item;
    outcome.action_english = announcement;
    if (access(path.c_str(), X_OK) != 0) {
        int error = errno;
        str reason(std::strerror(error));
        log_line(log_general, level_error, "%S failed: %s: %s", announcement, &path, &reason);
        outcome.item = "res_script_missing";
        outcome.english = "{0} failed: the script {1} is missing or not executable";
        outcome.values = {path};
        return outcome;
    }
    char* argv[3] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument), nullptr};
    // The script starts with every signal at its default and none blocked:
    // the server ignores SIGPIPE and its threads block signals, which a
    // service the script starts must not inherit.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    int spawned = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        str reason(std::strerror(spawned));
        log_line(log_general, level_error, "%S failed: %s could not be started: %s", announcement, &path, &reason);
        outcome.item = "res_script_not_started";
        outcome.english = "{0} failed: {1} could not be started";
        outcome.values = {path};
        return outcome;
    }
    int status = 0;
    ctrl_run_mutex.unlock("run_script", __LINE__);
    pid_t waited;
    do waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    ctrl_run_mutex.lock("run_script", __LINE__);
    if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.ok = true;
        outcome.item = "res_script_ran";
        outcome.english = "{0}: {1} ran";
        outcome.values = {path};
        return outcome;
    }
    int code = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    log_line(log_general, level_error, "%S failed: %s ended with status %d", announcement, &path, code);
    outcome.item = "res_script_status";
    outcome.english = "{0} failed: {1} ended with status {2}";
    outcome.values = {path, str(code, 0)};
    return outcome;
}

}  // namespace

void reboot_system() { power_action(true); }

void shutdown_system() { power_action(false); }

script_outcome stop_pbx() { return run_script("script_stop_pbx", "Stopping PBX", pbx_service_script, "stop"); }

script_outcome restart_pbx() {
    return run_script("script_restart_pbx", "Restarting PBX", pbx_service_script, "restart");
}

script_outcome upgrade_pbx() { return run_script("script_upgrade_pbx", "Upgrading PBX", pbx_upgrade_script, nullptr); }

script_outcome restart_system_services() {
    return run_script("script_restart_services", "Restarting the system services", system_services_script, nullptr);
}

void clear_wav_cache_file(const str& file) {
    log_line(log_general, level_always, "Clearing %s from the wav cache", &file);
    if (!file.empty()) post_delete_file(file, true);
}

void clear_call_port(int port) {
    log_line(log_general, level_always, "Web interface triggered clearing of call port %d", port);
    if (port >= 0) post_delete_call_port(port);
}

void drop_call_object(int call_object) {
    if (call_object <= 0 || !cobjs.has_row(call_object)) return;
    str type = cobjs.get(call_object, "type");
    int leg = cobjs.get_int(call_object, "leg");
    if (type == "acd" || type == "hunt") {
        const call_app* app = find_call_app(type);
        if (app && app->hangup) {
            app->hangup(call_object, type, leg, leg);
            return;
        }
    }
    hangup_all_legs(call_object, 486, str("Busy Here"));
}
