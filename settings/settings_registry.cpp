// The registry's storage, its catalogue of names and defaults, and the reads
// by id and by name. Called from both sides of the process; holds
// registry_mutex only while it copies or stores a value, never across a call out.
#include "settings/settings_registry.h"

#include <array>

#include "settings/branding.h"

str setting_names[setting_count];
str setting_values[setting_count];
mutex registry_mutex;

str config_file_name("pbx.xml");
str default_config_file_name("default.tar");

str legacy_record_start;
str legacy_record_end;
str legacy_mailbox_call;
bool legacy_record_flag = false;

namespace {

struct catalogue_entry {
    int id;
    const char* name;
    const char* default_value;  // nullptr: the built-in product string
};

constexpr catalogue_entry catalogue[] = {
#define SETTING(id, name, default_value) {id, #name, default_value},
#include "settings/settings_catalogue.def"
#undef SETTING
};
constexpr int catalogue_size = sizeof catalogue / sizeof catalogue[0];

// Position in the catalogue by id; -1 for a reserved id.
constexpr std::array<short, setting_count> make_positions() {
    std::array<short, setting_count> positions{};
    for (short& p : positions) p = -1;
    for (int i = 0; i < catalogue_size; i++) positions[catalogue[i].id] = static_cast<short>(i);
    return positions;
}
constexpr std::array<short, setting_count> positions = make_positions();

constexpr bool catalogue_is_ascending() {
    for (int i = 0; i < catalogue_size; i++) {
        if (catalogue[i].id < 0 || catalogue[i].id >= setting_count) return false;
        if (i > 0 && catalogue[i].id <= catalogue[i - 1].id) return false;
    }
    return true;
}
static_assert(catalogue_is_ascending(), "settings catalogue ids must ascend below setting_count");

bool valid_id(int id) { return id >= 0 && id < setting_count; }

// The ids whose reads always give the built-in product text.
bool reads_product_string(int id) { return (id >= 185 && id <= 187) || (id >= 189 && id <= 191); }

// One codec field of codec_preference as a payload number, -1 when it names none.
int codec_number(const str& field) {
    // Longer digit runs would wrap in to_int and could alias a real codec.
    if (field.is_integer()) return field.length() <= 9 ? field.to_int() : -1;
    static const struct {
        const char* name;
        int number;
    } names[] = {{"ulaw", 0}, {"alaw", 8}, {"gsm", 3}, {"g729", 18}, {"g726", 2}, {"g722", 9}, {"l16", 10}};
    for (const auto& n : names)
        if (field.equals_nocase(n.name)) return n.number;
    return -1;
}

bool codec_supported(int n) { return n == 0 || n == 2 || n == 3 || n == 8 || n == 9 || n == 10 || n == 18; }

// Counts the changes of setting_values; a copy read while it had some
// count stays good until it moves on.
std::atomic<unsigned> values_generation{1};

// A thread's copies of the values it read: the SIP thread reads a dozen
// settings for every registration, and each read under registry_mutex
// would cost a lock and its diagnostics.
struct read_copies {
    unsigned generation[setting_count];  // 0: never read
    str values[setting_count];
};
thread_local read_copies copies;

}  // namespace

void settings_changed() { values_generation.fetch_add(1, std::memory_order_release); }

int find_setting(const str& name) {
    for (int id = 0; id < setting_count; id++)
        if (setting_names[id].equals_nocase(name)) return id;
    return no_setting;
}

str setting_name(int id) {
    if (!valid_id(id)) return str();
    return setting_names[id];
}

str setting_default(int id) {
    if (!valid_id(id) || positions[id] < 0) return str();
    const catalogue_entry& e = catalogue[positions[id]];
    if (!e.default_value) return product_string(id);
    return str(e.default_value);
}

str ctrl_read_registry(int id) {
    if (!valid_id(id)) return str();
    if (id == setting::codec_preference) return get_codec_list();
    if (reads_product_string(id)) return product_string(id);
    // The generation is read before the value: a change made meanwhile
    // leaves the copy marked as older than it is, so it is read again.
    unsigned now = values_generation.load(std::memory_order_acquire);
    read_copies& mine = copies;
    if (mine.generation[id] != now) {
        str value;
        {
            mutex_hold hold(registry_mutex, "ctrl_read_registry", __LINE__);
            value = setting_values[id];
        }
        // A block of the thread's own: the copies handed out count their
        // references there, not on a block that every thread's copies share.
        mine.values[id] = str_own_copy(value);
        mine.generation[id] = now;
    }
    return mine.values[id];
}

str get_codec_list() {
    str stored;
    {
        mutex_hold hold(registry_mutex, "get_codec_list", __LINE__);
        stored = setting_values[setting::codec_preference];
    }
    str out;
    for (int i = 0;; i++) {
        str field = stored.field(i, ' ');
        if (field.empty()) break;
        int n = codec_number(field);
        if (!codec_supported(n)) continue;
        if (!out.empty()) out += ' ';
        out += str(n, 0);
    }
    return out;
}

void ctrl_write_setting(int id, const str& value) {
    if (!valid_id(id)) return;
    mutex_hold hold(registry_mutex, "ctrl_write_setting", __LINE__);
    setting_values[id] = value;
    settings_changed();
}

void copy_settings_to_map(std::map<str, str>& map) {
    mutex_hold hold(registry_mutex, "copy_settings_to_map", __LINE__);
    for (int id = 0; id < setting_count; id++) map[setting_names[id]] = setting_values[id];
}

void assign_setting_defaults() {
    mutex_hold hold(registry_mutex, "assign_setting_defaults", __LINE__);
    for (int id = 0; id < setting_count; id++) {
        // Names are read without a lock: set them once, never rewrite them.
        if (positions[id] >= 0 && setting_names[id].empty()) setting_names[id] = str(catalogue[positions[id]].name);
        setting_values[id] = setting_default(id);
    }
    settings_changed();
}
