// The day graphs of calls and registrations, the media-load statistics and
// their images. Runs on the control side under ctrl_run_mutex (timer callback
// of http_thread_queue, keep-alive, web pages); keeps nothing on disk.
#include "server/performance.h"

#include <ctime>

#include "callport/media_load.h"
#include "core/clock.h"
#include "core/side_locks.h"
#include "db/tables.h"
#include "email/report_emails.h"
#include "registrar/registration_changes.h"
#include "routing/mos_graph.h"
#include "server/rtp_thread.h"
#include "settings/settings_registry.h"

std::map<str, day_graph> key_graphs;
day_graph registration_graph;
int performance_samples[120];
int performance_sample_pos = 0;
int performance_day_max[day_slots];
int performance_day_avg[day_slots];
int performance_slot = 0;
timeout& performance_timer = *new timeout;
bitmap graph_template;

namespace {

// Local hour and minute of a wall-clock millisecond time in the system zone.
void local_hour_minute(uint64_t ms, int& hour, int& minute) {
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm_local {};
    localtime_r(&t, &tm_local);
    hour = tm_local.tm_hour;
    minute = tm_local.tm_min;
}

void build_template() {
    if (graph_template.stride != 0) return;
    bitmap& g = graph_template;
    g.create(241, 101, 4);
    g.set_palette(0, 255, 255, 255);
    g.set_palette(1, 0, 0, 0);
    g.set_palette(2, 192, 192, 192);
    g.set_palette(3, 0, 255, 0);
    g.set_palette(4, 255, 0, 0);
    g.set_palette(5, 0, 0, 255);
    g.set_palette(6, 0, 255, 0);
    for (int i = 0; i <= 24; i++)
        if (i % 6 != 0) g.vline(i * 10, 0, 2, 101);
    g.hline(0, 25, 2, 241);
    g.hline(0, 75, 2, 241);
    for (int x : {0, 60, 120, 180, 240}) g.vline(x, 0, 1, 101);
    for (int y : {0, 50, 100}) g.hline(0, y, 1, 241);
}

void draw_time_marker(bitmap& image) {
    if (performance_slot != 0) image.vline(performance_slot + 1, 1, 6, 99);
}

void plot_series(bitmap& image, const int* values, int maximum, int colour) {
    int y = static_cast<int>(int64_t(values[0]) * 100 / maximum);
    for (int k = 0; k < day_slots; k++) {
        int t = static_cast<int>(int64_t(values[k]) * 100 / maximum);
        while (y != t) {
            image.set_pixel(k, y, colour);
            y += t > y ? 1 : -1;
        }
        image.set_pixel(k, y, colour);
    }
    for (; y >= 0; y--) image.set_pixel(240, y, colour);
}

int current_slot_down(uint64_t ms) {
    int hour, minute;
    local_hour_minute(ms, hour, minute);
    return (hour * 60 + minute) * day_slots / 1440;
}

}  // namespace

int day_slot(int hour, int minute) { return ((hour * 60 + minute) * day_slots + 720) / 1440; }

void day_graph::clear() {
    for (int i = 0; i < day_slots; i++) a[i] = b[i] = 0;
    last_slot = 0;
}

void day_graph::set_max(int value_a, int value_b, uint64_t ms) {
    int hour, minute;
    local_hour_minute(ms, hour, minute);
    int slot = day_slot(hour, minute);
    if (slot < 0 || slot >= day_slots) return;
    if (slot == last_slot) {
        if (value_a > a[slot]) a[slot] = value_a;
        if (value_b > b[slot]) b[slot] = value_b;
    } else {
        a[slot] = value_a;
        b[slot] = value_b;
        last_slot = slot;
    }
}

int day_graph_maximum(const day_graph& graph) {
    int m = 0;
    for (int i = 0; i < day_slots; i++) {
        if (graph.a[i] > m) m = graph.a[i];
        if (graph.b[i] > m) m = graph.b[i];
    }
    return m;
}

void record_key_sample(const str& key, uint64_t ms, int value_a, int value_b) {
    key_graphs[key].set_max(value_a, value_b, ms);
}

void record_registration_sample(uint64_t ms, int registered, int without_event) {
    registration_graph.set_max(without_event, registered, ms);
}

void sample_registrations(const registration_change& change) {
    if (change.moment != registration_moment::added) return;
    record_registration_sample(ms_timestamp().value, registrations.size(), registrations.count("event", str()));
}

void record_key_sample(const str& key, int calls, int call_legs) {
    record_key_sample(key, ms_timestamp().value, calls, call_legs);
}

void record_registration_sample(int registered, int without_event) {
    record_registration_sample(ms_timestamp().value, registered, without_event);
}

int max_of_key_graph(const str& key) { return day_graph_maximum(key_graphs[key]); }
int max_of_registration_graph() { return day_graph_maximum(registration_graph); }

bitmap day_graph_image(const day_graph& graph) {
    build_template();
    bitmap image = graph_template;
    draw_time_marker(image);
    int m = day_graph_maximum(graph);
    if (m < 1) return image;
    plot_series(image, graph.a, m, 4);
    plot_series(image, graph.b, m, 5);
    return image;
}

str key_graph_bmp(const str& key) { return day_graph_image(key_graphs[key]).to_bmp(); }
str registration_graph_bmp() { return day_graph_image(registration_graph).to_bmp(); }

bitmap performance_graph_image(const str& limit_setting) {
    build_template();
    bitmap image = graph_template;
    if (!limit_setting.empty() && limit_setting.is_integer()) {
        int limit = limit_setting.to_int();
        if (limit >= 1 && limit <= 99) image.hline(0, limit, 4, 241);
    }
    draw_time_marker(image);
    for (int i = 0; i < day_slots; i++) {
        int avg = performance_day_avg[i];
        for (int y = 1; y <= avg && y <= 100; y++) image.set_pixel(i, y, 3);
        for (int y = avg + 1; y <= performance_day_max[i] && y <= 100; y++)
            if (y >= 1) image.set_pixel(i, y, 4);
    }
    return image;
}

str performance_graph_bmp() { return performance_graph_image(ctrl_read_registry(setting::performance_limit)).to_bmp(); }

void performance_add_sample(int load, int hour, int minute) {
    performance_samples[performance_sample_pos++] = load;
    if (performance_sample_pos < 120) return;
    performance_sample_pos = 0;
    int sum = 0, maximum = 0;
    for (int v : performance_samples) {
        sum += v;
        if (v > maximum) maximum = v;
    }
    performance_day_max[performance_slot] = maximum;
    performance_day_avg[performance_slot] = (sum + 60) / 120;
    performance_slot++;
    if (performance_slot >= day_slots) {
        // The day is over: the report mail carries the day's four graphs,
        // then the arrays wrap and the system's call-quality graph starts
        // the new day empty.
        performance_slot = 0;
        str recipients = ctrl_read_registry(setting::email_list_performance);
        if (!ctrl_read_registry(setting::email_cpu_report).equals("false") && !recipients.empty())
            send_performance_email(recipients, performance_graph_bmp(), key_graph_bmp(str()), registration_graph_bmp(),
                                   render_mos_graph(0, 0, 1));
        clear_system_mos_graph();
    } else if (performance_slot == 120) {
        performance_slot = (hour * 60 + minute) * day_slots / 1440;
    }
}

void performance_sample() {
    ctrl_run_mutex.must_own("performance_sample", __LINE__);
    int hour, minute;
    local_hour_minute(ms_timestamp().value, hour, minute);
    performance_add_sample(take_media_load(), hour, minute);
    performance_timer.callback(http_thread_queue, rtimestamp::from_seconds(3), callback_argument(performance_sample));
}

void start_performance_statistics() {
    performance_slot = current_slot_down(ms_timestamp().value);
    performance_sample_pos = 0;
    for (int i = 0; i < 120; i++) performance_samples[i] = 0;
    for (int i = 0; i < day_slots; i++) performance_day_max[i] = performance_day_avg[i] = 0;
    registration_graph.clear();
    performance_timer.callback(http_thread_queue, rtimestamp::from_seconds(3), callback_argument(performance_sample));
}
