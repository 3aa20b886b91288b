// Software update of the system's own files: an update list fetched over
// verified HTTPS and signed with the key of the setting update_public_key
// (the signature at the list's URL with ".sig" appended, Base64), then
// each file downloaded, checked by its SHA-256, staged next to its place
// and renamed into it, the previous file kept under its second name.
// Names stay below the working directory. Control side, under
// ctrl_run_mutex; the downloads run on the web client thread.
#pragma once

#include <list>

#include "core/str.h"

struct update_entry {
    str tag;     // "file" or "delete"
    str link;    // the URL of the file
    str hash;    // SHA-256 of the file, 64 lower-case hexadecimal digits
    str name;    // where the file goes, relative to the working directory
    str rename;  // where the previous file is kept
    str type;    // "executable": the file gets execute permission
};
// The steps of the update in progress, first in front.
extern std::list<update_entry> update_list;

// Fetches the list at the URL and carries it out.
void start_software_update(const str& url);

// The web client's answers; the steps of the update.
void update_list_received(const str& context, const str& host, const str& path, int status, const str& body,
                          const str& content_type, bool trusted);
void update_signature_received(const str& context, const str& host, const str& path, int status, const str& body,
                               const str& content_type, bool trusted);
void update_file_received(const str& context, const str& host, const str& path, int status, const str& body,
                          const str& content_type, bool trusted);
// Carries out the list from its front until a download runs or it is done.
void process_update_list();
