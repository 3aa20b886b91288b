// Diagnostics of the buffer pool: the statistics line (str::get_meminfo,
// declared in core/str.h) and the two dumps the administrator starts from
// the web interface. Nothing here runs on its own or on a timer.
#pragma once

// Writes the statistics line to "dump/quickinfo_<n>.txt", n counting from 1
// with each call. True when the file was written.
bool quick_dump();

// Writes the statistics line to "dump/info.txt" and, for every pooled block
// in use by a string, a file "dump/s<address>-<views>-<lowest start>-<highest
// end>.bin" with all its capacity bytes. Returns the number of block files.
//
// The block files hold every live string, passwords and keys included: call
// this only on an administrator's explicit request. Every file it writes is
// readable and writable by the owner only (0600). All other threads that use
// a string wait while the block files are written.
int dump_everything();
