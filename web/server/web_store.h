// The web file store's start-up steps: the built-in files and the
// translation dictionary. The program carries no built-in files and no
// dictionary, so both steps find nothing. Control side.
#pragma once

inline void register_embedded_files() {}
inline void load_dictionary() {}
