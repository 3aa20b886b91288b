// Content the dispatcher answers itself rather than through the file
// server: content held for one fetch at "static/<id>", files of the TFTP
// folder for phones (and the files phones put there), recordings and
// pictures at "images/", the bar images of "performance/<text>.bmp", and
// the downloads of a logged-in session (voice messages, greetings and
// prompts, call recordings, a certificate, the configuration and domain
// archives, the packet trace and the statistics graphs). Control side,
// under ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/str.h"

class http_connection;
struct http_request;

// The generators of the server process that the downloads hand out; an
// empty entry is a download that is not answered. server/wiring.cpp fills
// the table.
struct download_source_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "web/server/download_sources.def"
#undef HOOK
};
extern download_source_table download_sources;

// The longest text a bar image is drawn for: one pixel column per byte.
constexpr int max_bar_image_columns = 1024;
// Files of the TFTP folder up to this size are answered in one piece;
// larger ones are streamed.
constexpr int max_whole_tftp_file = 239999;
// The largest file a phone may put into the TFTP folder: phones put their
// settings, call lists and logs there, a few kilobytes each.
constexpr int max_phone_upload = 524288;

// A 4-bit BMP with one column per byte of the text: a byte stands for a bar
// of its value minus 'a' pixels from the bottom, red in the first column
// and green in the others; the height is the largest of 1 and those values
// taken modulo 256. Empty for a text longer than max_bar_image_columns.
str render_letter_bars_bmp(const str& text);

// The owner of a file below "recordings/" (a voice message or call
// recording, a greeting, prompt or picture): the account, 0 when no row or
// name ties it to one.
int recording_account(const str& file);

// The routes of the dispatcher, each true when it answered the request.
// "tftp/<name>" up to max_whole_tftp_file bytes, to a system administrator
// or when an anonymous provisioning template covers the name.
bool serve_tftp_file(http_connection& connection, http_request& request);
// "images/<name>": recordings/<name> to a logged-in session of the domain of
// the account it belongs to (any for the system administrator).
bool serve_recording(http_connection& connection, http_request& request);
// "performance/<text>.<anything>": the bar image of the text, to anyone;
// false (not answered) when the text is too long.
bool serve_bar_image(http_connection& connection, http_request& request);
// A phone without a session: a PUT stores its body in the TFTP folder for an
// authenticated device when tftp_write is "true"; other methods stream the
// file of the TFTP folder to a device that the provisioning rules allow,
// else hand the request to the provisioning.
bool serve_phone_file(http_connection& connection, http_request& request);
