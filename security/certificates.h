// The certificate store as start-up sees it: the check of the folder
// "certs" and the default certificate of this installation. Never fails and
// never touches the network.
#pragma once

#include "security/cert.h"
