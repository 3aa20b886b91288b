// The long-lived threads and their mains, the two timer workers, the drain
// of ctrl_queue, real-time scheduling and processor binding of the RTP
// thread (the SIP and control threads' shared processor is in
// signalling_cpu.cpp), and connection-thread creation. start_threads runs once on the
// main thread before it takes ctrl_run_mutex.
#include "server/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>

#include "bus/bus.h"
#include "bus/control_handover.h"
#include "core/log_helpers.h"
#include "core/log_writer.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "email/smtp_client.h"
#include "media/audio_file_jobs.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "net/udp.h"
#include "net/udp_sender.h"
#include "provisioning/web_client.h"
#include "security/aes.h"
#include "server/crash_report.h"
#include "server/midnight.h"
#include "server/process_start.h"
#include "server/rtp_thread.h"
#include "server/signalling_cpu.h"
#include "server/sip_thread.h"
#include "settings/settings_registry.h"

namespace {

constexpr int long_lived_threads = 9;
pthread_t thread_handles[long_lived_threads];

void* rtp_thread_func(void*) {
    aes_init_tables();
    set_realtime_priority();
    set_process_affinity();
    run_tarvsrv_rtp();
    return nullptr;
}

void* sip_thread_func(void*) {
    server_thread_takes_registration_messages = true;
    join_signalling_cpu(0);
    if (system_ipv4) dns_port4.bind(0, str(), true);
    if (system_ipv6) dns_port6.bind(0, str(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16), true);
    run_tarvsrv_sip();
    return nullptr;
}

void* sip_sender_func(void*) {
    run_udp_sender();
    return nullptr;
}

void* cthread_func(void*) {
    control_thread_takes_server_messages = true;
    join_signalling_cpu(1);
    run_timer_worker(http_thread_queue, ctrl_run_mutex, nullptr);
    return nullptr;
}

void* email_thread_func(void*) {
    run_email_client();
    return nullptr;
}

void* web_client_thread_func(void*) {
    run_web_client();
    return nullptr;
}

void* midnight_thread_func(void*) {
    run_midnight_events();
    return nullptr;
}

void* log_thread_func(void*) {
    run_logging_loop();
    return nullptr;
}

struct long_lived_thread {
    void* (*main)(void*);
    const char* name;
};
const long_lived_thread long_lived[long_lived_threads] = {
    {rtp_thread_func, "rtp"},
    {sip_thread_func, "sip"},
    {sip_sender_func, "sip-sender"},
    {cthread_func, "control"},
    {email_thread_func, "email-client"},
    {web_client_thread_func, "web-client"},
    {midnight_thread_func, "midnight"},
    {log_thread_func, "log-writer"},
    {audio_func, "audio-file"},
};

// Each long-lived thread starts here, given its index in long_lived: its
// alternate signal stack first, then its own main.
void* start_long_lived_thread(void* index) {
    prepare_crash_stack();
    return long_lived[reinterpret_cast<intptr_t>(index)].main(nullptr);
}

}  // namespace

void start_threads() {
    log_line(log_general, level_event, str("Starting threads"));
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    single_thread_mode = false;
    choose_signalling_cpu();

    for (int i = 0; i < long_lived_threads; i++) {
        int error = pthread_create(&thread_handles[i], nullptr, start_long_lived_thread,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        // The system cannot work without any of them; say which one is missing.
        if (error != 0) {
            log_line(log_general, level_always, "PBX failed to create the %S thread, error %d", long_lived[i].name,
                     error);
            continue;
        }
        // Named for ps -L and debuggers.
        pthread_setname_np(thread_handles[i], long_lived[i].name);
    }
}

unsigned affinity_mask_of(const str& setting) { return setting.is_integer() ? setting.to_unsigned() : 1u; }

bool set_process_affinity() {
    unsigned mask = affinity_mask_of(ctrl_read_registry(setting::affinity_mask));
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; i++)
        if (mask & (1u << i)) CPU_SET(i, &set);
    int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    int shown = static_cast<int>(mask);
    if (error != 0) {
        log_line(log_general, level_warning, "Set process affinity to %d failed", shown);
        return false;
    }
    log_line(log_general, level_event, "Set process affinity to %d", shown);
    return true;
}

bool set_realtime_priority() {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) != 0) {
        log_line(log_general, level_always, str("Could not set scheduling priority"));
        return false;
    }
    log_line(log_general, level_event, "Set scheduling priority to %d", parameter.sched_priority);
    return true;
}

size_t connection_thread_stack_size() {
    str value = ctrl_read_registry(setting::thread_stack_size);
    int mib = value.to_int();
    if (value.empty() || mib < 1 || mib > 10) mib = 4;
    return static_cast<size_t>(mib) * 1048576;
}

bool start_connection_thread(void* (*body)(void*), void* argument, int& error) {
    pthread_attr_t attributes;
    error = pthread_attr_init(&attributes);
    if (error != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, connection_thread_stack_size());
    pthread_t thread;
    error = pthread_create(&thread, &attributes, body, argument);
    pthread_attr_destroy(&attributes);
    return error == 0;
}
