// The start-up sequence, the global settings load and the in-process
// restart. Until run_server starts the other threads every lock here does
// nothing; restart_system runs later with ctrl_run_mutex held.
#include "server/startup.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "apps/timed_calls/timed_calls.h"
#include "bus/bus.h"
#include "bus/server_reset.h"
#include "callcontrol/call_state.h"
#include "callport/call_port.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/log_writer.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_order.h"
#include "db/config_pull.h"
#include "db/db_table.h"
#include "db/db_upgrade.h"
#include "db/emergency_numbers.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/number_forms.h"
#include "db/settings_file.h"
#include "db/startup_definitions.h"
#include "db/tables.h"
#include "db/trunk_setup.h"
#include "email/email_client.h"
#include "media/codecs.h"
#include "media/moh_source.h"
#include "net/interfaces.h"
#include "provisioning/default_configuration.h"
#include "provisioning/definitions.h"
#include "provisioning/phone_identity.h"
#include "provisioning/web_client.h"
#include "security/aes.h"
#include "security/certificates.h"
#include "server/certificate_authorities.h"
#include "server/listen_ports.h"
#include "server/main_loop.h"
#include "server/process_start.h"
#include "server/wiring.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"
#include "webfiles/web_file_store.h"

rtimestamp start_time;

namespace {

// The log settings in category order; category 15, the packet trace, is
// always 5.
const int category_settings[log_category_count] = {
    setting::log_event_general, setting::log_event_sip,       setting::log_event_media,    setting::log_event_app,
    setting::log_event_email,   setting::log_event_webserver, setting::log_event_register, setting::log_event_snmp,
    setting::log_event_trunk,   setting::log_event_soap,      setting::log_event_tftp,     setting::log_event_webclient,
    setting::log_event_pstn,    setting::log_event_tls,       setting::log_event_ldap,     -1,
    setting::log_event_config,
};

void apply_log_configuration() {
    set_log_file_name(ctrl_read_registry(setting::log_filename));
    set_log_entries_limit(ctrl_read_registry(setting::log_length).to_int());
    set_log_keep_days(ctrl_read_registry(setting::log_keep).to_int());
    for (int category = 0; category < log_category_count; category++)
        set_log_level(category,
                      category_settings[category] < 0 ? str("5") : ctrl_read_registry(category_settings[category]));
    set_syslog_server(ctrl_read_registry(setting::syslog_server_ip));
    if (!daemon_mode) set_log_to_stderr(true);
}

// A wiring that refused a registration, or left a called hook entry
// empty, is a build fault: the server names each and does not start. The
// log is not configured yet, so the lines go to the standard error too.
void report_wiring_faults(const std::vector<str>& faults) {
    for (const str& fault : faults) {
        log_line(log_general, level_always, "Not starting: %s", &fault);
        str line = str_format("Not starting: %s\n", &fault);
        if (::write(2, line.data(), line.length()) < 0) break;
    }
}

// Calls do not survive a start or a restart.
void drop_previous_calls() {
    std::vector<int> leg_rows;
    for (int row = legs.first_row(); row; row = legs.next_row(row)) leg_rows.push_back(row);
    legs.delete_all();
    cobjs.delete_all();
    for (int row : leg_rows) detach_co_line_from_leg(row);
}

void load_definition(int name_setting, void (*load)(const str&)) {
    str last_modified;
    load(get_web_file(ctrl_read_registry(name_setting), last_modified, 0, 0));
}

// The ports and log level the command line gave: they hold for the whole
// run, so a restart on restored settings (the default configuration of a
// first start among them) keeps them.
command_line given_options;

void apply_command_line_overrides() {
    const command_line& options = given_options;
    if (options.log_level != -1)
        for (int category = 0; category < log_category_count; category++)
            set_log_level(category, str(options.log_level, 0));
    if (options.http_port) ctrl_write_setting(setting::ip_http_port, str(options.http_port, 0));
    if (options.https_port) ctrl_write_setting(setting::ip_https_port, str(options.https_port, 0));
    if (options.ldap_port) ctrl_write_setting(setting::ip_ldap_port, str(options.ldap_port, 0));
}

// A write cut off by a kill leaves its hidden temporary beside the file it
// was for. Files are written anywhere under the root (uploads name their
// own folders), so the whole tree is swept; the folder of a configuration
// file named by a path, which may lie outside, gives up only that file's.
void remove_interrupted_writes() {
    remove_stale_temporaries(str("."), true);
    str config = config_file_name;
    int slash = config.length() - 1;
    while (slash >= 0 && config.at(slash) != '/') slash--;
    if (slash >= 0)
        remove_stale_temporaries(slash == 0 ? str("/") : config.left(slash), false, config.substr(slash + 1));
}

// The rows the start-up's upgrade filled in are written by a thread of
// their own while the server serves: a few at a time under
// ctrl_run_mutex, so that a request's change to a row is either written
// after the upgrade's write or makes the row clean before it (the writer
// passes over it); the file system commits them once, at the end.
constexpr int upgrade_rows_per_hold = 32;
constexpr long upgrade_pause_ns = 1000000;

// A stop asked for (SIGINT, SIGTERM) while the rows are written waits for
// them: the signal is noted here and raised again once they are on disk.
std::atomic<int> stop_signal{0};
bool stop_signal_held[2] = {false, false};
const int stop_signals[2] = {SIGINT, SIGTERM};

void note_stop_signal(int signal_number) { stop_signal.store(signal_number); }

void hold_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; i++) {
        struct sigaction before {};
        // A signal the process was told to ignore stays ignored.
        if (sigaction(stop_signals[i], nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
        stop_signal_held[i] = sigaction(stop_signals[i], &action, nullptr) == 0;
    }
}

void release_stop_signals() {
    for (int i = 0; i < 2; i++)
        if (stop_signal_held[i]) signal(stop_signals[i], SIG_DFL);
    int noted = stop_signal.load();
    if (noted != 0) raise(noted);
}

void write_upgraded_rows() {
    int rows = 0;
    {
        // One flush of the file system for all of them.
        file_flush_group flushes;
        for (;;) {
            ctrl_run_mutex.lock("write_upgraded_rows", __LINE__);
            int before = deferred_rows_size();
            int left = write_deferred_rows(upgrade_rows_per_hold);
            rows += before - left;
            ctrl_run_mutex.unlock("write_upgraded_rows", __LINE__);
            if (left == 0) break;
            // The others get the lock between two holds; a stop asked for
            // has the rest written at once.
            if (stop_signal.load() == 0) {
                timespec pause{0, upgrade_pause_ns};
                nanosleep(&pause, nullptr);
            }
        }
    }
    ctrl_run_mutex.lock("write_upgraded_rows", __LINE__);
    finish_deferred_upgrade();
    log_line(log_general, level_event, "Upgraded rows written: %d", rows);
    ctrl_run_mutex.unlock("write_upgraded_rows", __LINE__);
}

void* upgrade_writer_main(void*) {
    pthread_setname_np(pthread_self(), "upgrade-writer");
    write_upgraded_rows();
    release_stop_signals();
    return nullptr;
}

}  // namespace

void start_upgrade_writer() {
    bool none = false;
    {
        mutex_hold hold(ctrl_run_mutex, "start_upgrade_writer", __LINE__);
        none = deferred_rows_size() == 0;
        if (none) finish_deferred_upgrade();
    }
    if (none) {
        release_stop_signals();
        return;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, upgrade_writer_main, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started) return;
    // Without a thread of their own the rows are written before serving.
    write_upgraded_rows();
    release_stop_signals();
}

void load_global_settings() {
    // The loading's and the upgrade's writes reach the disk together at the
    // end. (The rows a first start's upgrade fills in, tens of thousands
    // for a large root, are written later, while the server serves.)
    file_flush_group flushes;
    ctrl_init_registry();
    ensure_admin_password();
    load_tables();
    apply_log_configuration();
    drop_previous_calls();
    update_call_led();
    upgrade_database();
    reset_volatile_state();
    rebuild_domain_caches();
    watch_emergency_numbers();
}

void ensure_default_domain() {
    if (domains.size() > 0) return;
    // A default configuration named by address is fetched from its server.
    str source = default_config_file_name;
    if (source.left(7) == "http://" || source.left(8) == "https://") {
        default_configuration(source);
        return;
    }
    default_configuration(str());
}

void renormalize_address_book() {
    for (int row = adrbook.first_row(); row; row = adrbook.next_row(row)) {
        int domain = adrbook.get_int(row, "domain");
        str number = normalize_number(domain, adrbook.get(row, "display_number"));
        if (number != adrbook.get(row, "number"))
            adrbook.set(row, "number", number, db_table::to_file, db_table::notify);
    }
}

void restart_system() {
    ctrl_run_mutex.must_own("restart_system", __LINE__);
    drop_previous_calls();
    post_reset();
    load_global_settings();
    apply_command_line_overrides();
    // The Reset left the server side without trunks: every trunk of the
    // restored tables is set up again (queued behind the Reset) and
    // registers anew.
    init_trunks();
    http_set_port();
    {
        mutex_hold hold(srv_run_mutex, "restart_system", __LINE__);
        sip_set_port();
    }
    send_admin_event_email(setting::email_restart_system, str("Restart"), str("System restart"), str());
    update_call_led();
    log_line(log_general, level_always, str("Restart"));
}

int run_startup_sequence(const command_line& options) {
    aes_init_tables();
    std::vector<str> wiring_faults = install_hooks();
    if (!wiring_faults.empty()) {
        report_wiring_faults(wiring_faults);
        return 1;
    }
    load_trusted_certificates();
    // The rows of a new root the upgrade fills in are written once the
    // server serves (start_upgrade_writer).
    upgrade_writes_deferred = true;
    load_global_settings();
    upgrade_writes_deferred = false;
    // From here a stop waits for them.
    if (deferred_rows_size() > 0) hold_stop_signals();
    given_options = options;
    apply_command_line_overrides();
    log_line(log_general, level_error, "Starting up version %S", version_text);
    remove_interrupted_writes();
    raise_descriptor_limit();
    init_ip();
    register_embedded_files();
    ensure_default_domain();
    init_codecs();
    load_definition(setting::pnp_description, load_pnp_definitions);
    load_mac_bindings();
    load_definition(setting::ring_description, load_ringtones);
    load_definition(setting::dialplan_description, load_dialplans);
    load_timezones();
    load_wakeup_calls();
    certificate::init();
    load_certificate_table();
    renormalize_address_book();
    log_scheduler_precision();
    char directory[1024];
    if (getcwd(directory, sizeof directory)) log_line(log_general, level_error, "Working Directory is %S", directory);
    load_dictionary();
    start_time.now();
    moh_epoch = start_time;
    open_multicast_sockets();
    run_server();
    return 0;
}
