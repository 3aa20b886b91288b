// The camera picture pushed to a phone when a call with a camera's
// extension is answered: an object served for a short time at
// "/static/<name>" that tells the phone where to fetch the picture, sent
// to the phone's registration. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// How long the picture object is served, in milliseconds.
constexpr int door_picture_lifetime_ms = 10000;

// The picture object for the phone at the leg: the camera's picture
// address and position and the object's own address on this system.
str door_picture_object(int camera, const str& own_url);
// Sends the phone of the leg the camera's picture object, served for 10 s;
// nothing when the camera is no extension with a `video_url`.
void push_door_picture(int camera, int leg);
