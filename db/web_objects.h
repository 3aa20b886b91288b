// Objects the web server hands out for a short time under a random name,
// at "/static/<name>": the picture object that tells a phone where to
// fetch a door camera's picture. Each lives for its lifetime only; expired
// objects are dropped (and logged) as the map is next used. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

void add_web_object(const str& name, const str& content, const str& type, int lifetime_ms);
// False when there is no such object or it has expired.
bool find_web_object(const str& name, str& content, str& type);
int web_objects_size();
void clear_web_objects();
