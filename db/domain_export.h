// The export of one domain as an archive holding "domain.xml" and the audio
// and picture files its rows name, each under a number. Called by the web
// download for a system administrator under ctrl_run_mutex; changes nothing.
#pragma once

#include <map>

#include "core/str.h"

// The archive of the domain (row number of `domains`).
str export_domain(int domain);
// The row as child elements in ascending column order (empty values left
// out), inside the tag when one is given.
str row_to_xml(const std::map<str, str>& row, const str& tag);
// Carries the file at path: the column becomes its number, or is removed
// from the row when the file is missing or empty.
void attach_file(const str& path, const str& column, std::map<str, str>& row, std::map<str, str>& files, int& counter);
