// The certificate store as start-up sees it: the trusted certificates of the
// folder "certs" and the built-in default certificate. Until the store is
// built both load nothing; they never fail and never touch the network.
#pragma once

inline void load_trusted_certificates() {}

class certificate {
public:
    // Installs the built-in default certificate and key as the entry "default".
    static void init() {}
};
