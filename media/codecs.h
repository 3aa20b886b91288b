// The codec registry as start-up reaches it: the codec name table, empty
// while no codec is registered; the call keeps its place in the start-up order.
#pragma once

// Interns the codec names and builds the local codec map.
inline void init_codecs() {}
