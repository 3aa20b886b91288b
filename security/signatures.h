// Checking a detached signature with a public key (Ed25519, or RSA with
// SHA-256), for documents that must come from their publisher.
#pragma once

#include "core/str.h"

// True when the signature over data verifies with the PEM public key;
// false for an empty or unreadable key and for any other key type.
bool verify_signature(const str& public_key_pem, const str& data, const str& signature);
