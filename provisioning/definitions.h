// The plug-and-play and ring-tone definitions read at start-up. Until
// provisioning is built the documents are not kept; start-up still hands
// them over in its order. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

inline void load_pnp_definitions(const str& text) { (void)text; }
inline void load_ringtones(const str& text) { (void)text; }
