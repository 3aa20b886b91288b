// Phones that fetch their configuration over HTTP or HTTPS: the file name
// is matched to a plug-and-play template, the phone identified, asked for
// its credentials when the template is not anonymous, and its file
// generated and sent. Control side, on the web connection thread, under
// ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

class http_connection;
struct http_request;

// The route for "prov/<name>", "provisioning/<name>" and the requests of
// phones without a session; always answers.
bool handle_provisioning_request(http_connection& connection, http_request& request);
// Answers the request for the file name with the arguments.
void serve_provisioning_file(http_connection& connection, const str& name, const str& headers,
                             std::map<str, str> arguments);
