// The codec preference order of the server side, for now the normalised text
// of the setting; the codec map that it orders comes with media processing.
// Touched only under srv_run_mutex; never writes a setting.
#include "media/codec_preference.h"

#include "media/codecs.h"
#include "settings/settings_registry.h"

namespace {

str preference_order;  // guarded by srv_run_mutex

}  // namespace

void load_codec_preference() {
    preference_order = get_codec_list();
    load_local_codec_preference();
}

str codec_preference_order() { return preference_order; }
