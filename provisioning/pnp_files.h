// The configuration files generated for phones: a requested file name
// becomes the text of its plug-and-play template filled in for the phone's
// accounts, with a copy kept under "generated/" (or the text in the log).
// Control side, under ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Larger texts are sent but not copied.
constexpr int max_generated_copy = 262143;

// The file generated from the template for the accounts (the first one's
// domain and account pick the customised template) with the request's
// arguments; empty when the template is unknown or yields nothing. Copies
// go to "generated/<domain>/<account>/<file>" with mode 0600 when tftp_log
// is "true"; otherwise the text is logged, unless it carries credentials.
str generate_pnp_file(const std::vector<int>& accounts, const str& template_name, const std::map<str, str>& arguments,
                      bool with_credentials);
