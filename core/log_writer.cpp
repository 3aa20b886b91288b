// The log writer: daily files, standard error and syslog. The file state
// and the syslog client are guarded by log_output_mutex, which logging
// threads never need: they only take log_mutex for the queue, which the
// writer holds just long enough to take the queued entries over. Order:
// log_output_mutex may be held when log_mutex is taken, never the reverse.
#include "core/log_writer.h"

#include <cstdio>
#include <ctime>

#include "core/file.h"
#include "core/str_format.h"
#include "core/syslog_client.h"

mutex log_output_mutex;

namespace {

// How long the writer waits, once woken, for more entries to write with
// the first: short beside what a reader of the file notices.
constexpr long log_gather_ns = 2000000;

// Under log_output_mutex.
str name_template;
str current_name;
FILE* current_file = nullptr;
bool echo_to_stderr = false;
// The pass's lines for standard error, which has no buffer of its own:
// written together, once the pass's entries are formatted.
str echo_waiting;
std::atomic<int> keep_days{3};

tm local_time_of(uint64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    return local;
}

str date_text(const tm& local) {
    return str_format("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The template with its first "$" replaced by the date.
str dated_name(const str& tmpl, const str& date) {
    int dollar = tmpl.find("$");
    if (dollar < 0) return tmpl;
    return tmpl.left(dollar) + date + tmpl.substr(dollar + 1);
}

bool is_date(const str& s) {
    if (s.length() != 10 || s.at(4) != '-' || s.at(7) != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s.at(i) < '0' || s.at(i) > '9') return false;
    return true;
}

// Deletes the dated files of the template whose date is `cutoff` or earlier.
// Only a "$" in the file name itself is searched for in the directory; a
// "$" in a directory part deletes just the file of the cutoff date.
void delete_old_files(const str& tmpl, const str& cutoff) {
    int dollar = tmpl.find("$");
    int slash = -1;
    for (int i = tmpl.length() - 1; i >= 0; i--)
        if (tmpl.at(i) == '/') {
            slash = i;
            break;
        }
    if (slash > dollar) {
        remove_file(dated_name(tmpl, cutoff), 1);
        return;
    }
    str dir = slash >= 0 ? tmpl.left(slash) : str(".");
    str prefix = tmpl.substr(slash + 1, dollar - slash - 1);
    str suffix = tmpl.substr(dollar + 1);
    str listing = list_directory(dir.empty() ? str("/") : dir, false);
    while (!listing.empty()) {
        str name = listing.cut_line();
        if (name.length() != prefix.length() + 10 + suffix.length()) continue;
        if (name.left(prefix.length()) != prefix || name.right(suffix.length()) != suffix) continue;
        str date = name.substr(prefix.length(), 10);
        if (!is_date(date) || cutoff < date) continue;
        remove_file(slash >= 0 ? dir + str("/") + name : name, 1);
    }
}

void write_entry(const log_entry& entry) {
    tm local = local_time_of(entry.time.seconds());
    str name = name_template;
    bool dated = name.find("$") >= 0;
    if (dated) name = dated_name(name_template, date_text(local));
    if (current_name != name) {
        if (current_file) std::fclose(current_file);
        current_file = nullptr;
        current_name = str();
        int keep = keep_days.load();
        if (dated && keep > 0) {
            tm cutoff = local_time_of(entry.time.seconds() - static_cast<uint64_t>(keep) * 86400 + 3600);
            delete_old_files(name_template, date_text(cutoff));
        }
    }
    if (!name.empty() && !current_file) {
        str path = name;
        make_parent_directories(path);
        current_file = std::fopen(path.c_str(), "ab");
        // Remembered even when the open failed; the next entry tries the
        // open again without counting it as a change of day.
        current_name = name;
    }
    str line = format_log_line(entry, local);
    line += '\n';
    // Flushed once the pass's entries are written (write_queued_log_entries).
    if (current_file) std::fwrite(line.data(), 1, static_cast<size_t>(line.length()), current_file);
    if (echo_to_stderr) echo_waiting += line;
    sl_client.send(entry.level, entry.message, entry.extra, local);
}

// One write for a pass's lines to each place, and in the file before the
// queue is looked at again.
void flush_written() {
    if (current_file) std::fflush(current_file);
    if (!echo_waiting.empty()) {
        std::fwrite(echo_waiting.data(), 1, static_cast<size_t>(echo_waiting.length()), stderr);
        echo_waiting.clear();
    }
}

}  // namespace

void set_log_file_name(const str& tmpl) {
    mutex_hold hold(log_output_mutex, "set_log_file_name", __LINE__);
    name_template = tmpl;
}

void set_log_to_stderr(bool on) {
    mutex_hold hold(log_output_mutex, "set_log_to_stderr", __LINE__);
    echo_to_stderr = on;
}

void set_syslog_server(const str& setting) { sl_client.set_server(setting); }

void set_log_keep_days(int days) { keep_days.store(days); }

void clear_log() {
    {
        mutex_hold hold(log_output_mutex, "clear_log", __LINE__);
        if (current_file) std::fclose(current_file);
        current_file = nullptr;
        // The name is kept: the next entry reopens the same file and appends.
        current_name = str();
    }
    mutex_hold hold(log_mutex, "clear_log", __LINE__);
    log_entries.clear();
}

str format_log_line(const log_entry& entry, const tm& local) {
    str line = str_format("[%d] %04d%02d%02d%02d%02d%02d: %s", entry.level, local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, &entry.message);
    if (!entry.extra.empty()) {
        line += '\n';
        line += entry.extra;
    }
    return line;
}

void write_queued_log_entries() {
    mutex_hold output(log_output_mutex, "run_logging_loop", __LINE__);
    for (;;) {
        std::list<log_entry> batch;
        {
            mutex_hold hold(log_mutex, "run_logging_loop", __LINE__);
            batch.splice(batch.end(), log_writer_queue);
            // Cleared only under the lock with the queue seen empty: an
            // entry queued after that wakes the writer again.
            log_writer_busy = !batch.empty();
        }
        // Also with nothing new: a pass that a crash cut short left its
        // lines in the buffers, which the crash report's pass writes out.
        if (batch.empty()) {
            flush_written();
            return;
        }
        for (const log_entry& e : batch) write_entry(e);
        flush_written();
    }
}

void run_logging_loop() {
    for (;;) {
        if (log_writer_semaphore.wait(60000) == 2) {
            // Woken for an entry, the writer lets the entries that follow
            // it within a moment queue behind it: they wake nobody (the
            // queue is not empty) and go out in the same write. Calls log
            // a few lines each, from both sides, a few milliseconds apart,
            // and a wake-up and a write for each line was most of the
            // writer's time and a wake-up call on the thread that logged.
            timespec gather{0, log_gather_ns};
            nanosleep(&gather, nullptr);
        }
        write_queued_log_entries();
    }
}
