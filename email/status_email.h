// The extension status e-mail as the settings writer reaches it. Called
// under ctrl_run_mutex. Until the mail texts are built the request is only
// recorded in status_email_requests; nothing is sent.
#pragma once

#include <vector>

inline std::vector<int> status_email_requests;

inline void send_extension_status_email(int account) { status_email_requests.push_back(account); }
