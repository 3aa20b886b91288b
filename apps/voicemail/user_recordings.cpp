// Not built yet: every operation finds and changes nothing.
#include "apps/voicemail/user_recordings.h"

str read_user_recording(int, const str&) { return str(); }
bool store_user_recording(int, const str&, const str&) { return false; }
void delete_user_recording(int, const str&) {}
str recording_links_html(int, const str&, const str&) { return str(); }
str existing_recording_file(int, const str&, const str&) { return str(); }
str existing_picture_file(int, const str&, const str&) { return str(); }
str picture_delete_link_html(int, const str&, const str&) { return str(); }
