// The file syncer: one thread that flushes to disk, in groups, the files
// that writers have already renamed into place (write_file_sync_behind)
// and the directories they changed, so that no writer waits for the disk.
// Takes only its own locks; it never reads or changes a file's content.
#pragma once

#include "core/str.h"

// The thread's body: flushes what is queued, in batches, until
// stop_file_syncer. While it runs, writers may queue their flushes.
void run_file_syncer();
// Ends run_file_syncer after it has flushed everything queued (the tests'
// threads; the server's runs for the life of the process).
void stop_file_syncer();

// Whether a flush may be left to the thread now: it runs and its queue has
// room. When false, the writer flushes on its own before it goes on.
bool file_syncs_accepted();
// Queues the file (already under its final name) and its directory, or a
// directory alone (file empty), for the thread's next batch. A path queued
// twice is flushed once.
void queue_file_sync(const str& file, const str& directory);
// Returns when every flush queued before the call is done (here, when no
// thread runs).
void flush_file_syncs();
// The files and directories waiting for a flush.
int queued_file_syncs();

// Flushes one file's data and then its directory's entries to disk, here
// and now; false when either failed. A file that no longer exists (removed
// or replaced meanwhile) only has its directory flushed.
bool sync_file_and_directory(const str& file, const str& directory);
