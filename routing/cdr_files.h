// Call record files: each record appended as one line of a comma-separated
// table, by default one file per domain and day below the root's cdr
// folder. Values are quoted as RFC 4180 does, and a value that a
// spreadsheet would run as a formula is made inert. Control side, under
// ctrl_run_mutex; the append happens in the calling thread.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "routing/call_records.h"

// The nineteen names of the header line, in field order.
extern const char* const cdr_file_fields[19];

// The template with $$, $c (cdr), $m (the domain's name), $d (YYYYMMDD) and
// $h (the hour in 2 digits) of the time in the zone replaced; other codes
// and a trailing "$" are dropped. Codes read in either case.
str expand_cdr_file_name(const str& name_template, int domain, const str& zone, int64_t now_seconds);
// The record as one line ending in CRLF; empty when the domain is 0.
str format_cdr_line(const cdr_values& v);
// One value as a cell: quoted when it holds the separator, a quote, CR or
// LF (quotes doubled), and led by "'" when it begins with = + - or @.
str cdr_file_cell(const str& value, const str& separator);
// Whether a file name stays inside the root's cdr folder: relative, below
// "cdr/", with no "." or ".." step and no empty step.
bool is_cdr_file_path(const str& path);
// Appends the line, first the header line when the file is missing or
// empty, creating missing folders; the path is taken without surrounding
// blanks and line ends. Whether the line was written.
bool user_defined_cdr_line(const str& path, const str& line);
// The "file" delivery of a record; rest is the address after "file:".
void write_cdr_file_record(const cdr_values& v, const str& rest);
