// The certificates table and the built-in certificate authorities at
// start-up. Until the import is built nothing is imported. Control side.
#pragma once

inline void load_certificate_table() {}
