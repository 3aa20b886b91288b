// The AES tables. Until the cipher is built there are no tables to fill;
// start-up and the RTP thread call this the way they will call the real one.
// Safe to call any number of times from any thread.
#pragma once

inline void aes_init_tables() {}
