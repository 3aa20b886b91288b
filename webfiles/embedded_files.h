// The built-in files: a complete default set of pages, scripts, images,
// e-mail templates, the dictionary, phone menus and provisioning files
// carried inside the program, the last source of the web file store.
// Filled once at start-up before any other thread runs; read-only after.
#pragma once

#include <map>

#include "core/str.h"

struct embedded_file {
    const char* bytes = nullptr;
    int length = 0;
};

// Every built-in name with its bytes. A name whose file is not written yet
// has no bytes (length 0) and counts as missing.
extern std::map<str, embedded_file> embedded_files;

// Enters every built-in file and cleans the definition files and text
// tables of comment and section-marker lines.
void register_embedded_files();
// The eight groups, each entering its names in the order of
// webfiles/embedded_names.txt (defined in the source generated from it).
void register_email_templates();
void register_user_pages();
void register_domain_pages();
void register_admin_pages();
void register_dictionary_files();
void register_images();
void register_phone_menus();
void register_provisioning_files();
void register_embedded_file(const str& name, const char* bytes, int length);
void filter_embedded_file(const str& name);
// The built-in file's bytes (a copy), empty when there is none.
str find_embedded_file(const str& name);
