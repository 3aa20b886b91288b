// Door intercoms: extensions with `door_url`, the address that opens the
// lock when fetched, and `video_url`, the address of a camera picture. The
// other party of a call with the door opens it with "#"; when a call with
// a camera's extension is answered, the other phone is told where to fetch
// the picture. The door's address may carry its secret, so it is never
// logged. Control side, under ctrl_run_mutex.
#pragma once

#include "apps/common/picture_push.h"
#include "core/str.h"

// Whether the caller's leg may open the door of the extension: a leg of an
// extension of the door's domain, not from a trunk, and named by the door's
// `door_users` when that list is not empty.
bool door_opener_allowed(int door, int caller_leg);
// Fetches the door's address; the answer is logged with the opener's name.
void open_door(const str& opener, const str& url);
