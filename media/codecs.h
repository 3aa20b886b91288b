// The codec registry as start-up reaches it. Until the codecs are built the
// codec name table stays empty; the call keeps its place in the start-up order.
#pragma once

// Interns the codec names and builds the local codec map.
inline void init_codecs() {}
