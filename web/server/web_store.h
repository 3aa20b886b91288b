// The web file store's start-up steps: the built-in files and the
// translation dictionary. Until the store is built there are no built-in
// files and no dictionary. Control side.
#pragma once

inline void register_embedded_files() {}
inline void load_dictionary() {}
