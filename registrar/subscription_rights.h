// Dialog subscription rights and feature-event bodies: who may watch another
// account through its phone, and the CSTA requests a phone may put into an
// as-feature-event subscription. Called by the registration decisions and
// the presence, pick-up and web code, under ctrl_run_mutex; never posts.
#pragma once

#include "core/str.h"

// Whether the watcher may see the target's calls: true when the target's
// `dialog_subscribe` is empty, when both are the same account, or when the
// watcher's primary alias name matches one of the list's dial patterns.
bool dialog_subscribe_allowed(int target, int watcher);

// Applies the first request of a feature body asked for, in the order
// forwarding, do not disturb, agent state, to the account's settings.
// Nothing for an account that is not an extension.
void apply_feature_request(int account, const str& body);
