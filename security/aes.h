// The AES tables for start-up and the RTP thread: aes_init_tables. Safe to
// call again; it writes the same values.
#pragma once

#include "security/cipher.h"
