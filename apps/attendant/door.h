// Door intercoms: extensions with `door_url`, the address that opens the
// lock when fetched, and `video_url`, the address of a camera picture. The
// other party of a call with the door opens it with "#"; when a call with
// a camera's extension is answered, the other phone is told where to fetch
// the picture. The door's address may carry its secret, so it is never
// logged. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// How long the picture object is served, in milliseconds.
constexpr int door_picture_lifetime_ms = 10000;

// Whether the caller's leg may open the door of the extension: a leg of an
// extension of the door's domain, not from a trunk, and named by the door's
// `door_users` when that list is not empty.
bool door_opener_allowed(int door, int caller_leg);
// Fetches the door's address; the answer is logged with the opener's name.
void open_door(const str& opener, const str& url);
// The picture object for the phone at the leg: the camera's picture
// address and position and the object's own address on this system.
str door_picture_object(int camera, const str& own_url);
// Sends the phone of the leg the camera's picture object, served for 10 s.
void push_door_picture(int camera, int leg);
