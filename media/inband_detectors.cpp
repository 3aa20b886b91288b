#include "media/inband_detectors.h"

#include "settings/settings_registry.h"

namespace {

int number_setting(int id, int fallback) {
    str value = ctrl_read_registry(id).trim(' ');
    return value.is_integer() ? value.to_int() : fallback;
}

}  // namespace

void inband_detectors::prepare(int tone_threshold, int tone_cycle_limit, bool trace_powers) {
    dtmf.reset();
    tone.reset();
    tone.set_thresholds(tone_threshold, tone_cycle_limit);
    keys_in_band = fax_detection = hangup_tone = false;
    trace = trace_powers;
}

void inband_detectors::prepare_for_call() {
    prepare(number_setting(setting::tone_thres, 50), number_setting(setting::tone_repeat, 5),
            ctrl_read_registry(setting::show_gain) == "true");
}

void inband_detectors::set_needs(bool keys, bool fax, bool tone_watch) {
    if ((keys || fax) && !(keys_in_band || fax_detection)) dtmf.reset();
    if (tone_watch && !hangup_tone) {
        int threshold = tone.power_threshold, limit = tone.cycle_limit;
        tone.reset();
        tone.set_thresholds(threshold, limit);
    }
    keys_in_band = keys;
    fax_detection = fax;
    hangup_tone = tone_watch;
}

str inband_detectors::feed(const str& samples) {
    str out;
    if (hangup_tone && !tone.detected) tone.check(samples);
    if (!keys_in_band && !fax_detection) return out;
    dtmf.process(samples, trace);
    str symbols = dtmf.take_digits();
    for (int i = 0; i < symbols.length(); i++) {
        char s = char(symbols.at(i));
        if (s == 'F' ? fax_detection : keys_in_band && dtmf_event_of(s) >= 0) out += s;
    }
    return out;
}

int dtmf_event_of(char key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    if (key >= 'A' && key <= 'D') return 12 + (key - 'A');
    return -1;
}
