// Whole-file operations on paths held in `str`: load, write, append, size,
// type, directory listing, remove and rename. Called by the settings, the
// table store, the dumps and the web actions; keeps no state, takes no lock,
// and never validates a path: callers decide which paths are acceptable.
#pragma once

#include "core/str.h"

// The whole content of the file; empty when the path is empty, the file
// cannot be opened or read, or it is larger than a `str` can hold (logged).
// Files that report size 0 (everything under /proc) are read until the end.
// quiet 1 suppresses the "Could not fstat" message.
str load_file(const str& path, int quiet = 0);

// Size in bytes; 0 when the path is empty or the file cannot be opened. A
// file of 2 GiB or more reports INT_MAX (0x7FFFFFFF) instead of a wrapped value.
int file_size(const str& path);

// str::c_dir for a directory, str::c_file for a regular file, empty for
// anything else and for a path that cannot be opened.
str file_type(const str& path);

// Creates every missing directory on the way to the last component of the
// path (not the last component itself), mode 0777 less the umask.
void make_parent_directories(const str& path);

// Replaces the file's content with data, creating missing directories.
// The data goes to a temporary file in the same directory, which is then
// renamed over the old file: a failed write leaves the old content and no
// temporary file. A symbolic link at the path is replaced by the new file.
// sync true: the file gets mode 0600 whatever the umask, and the data and
// the directory entry are on disk when the call returns (for the settings
// and the table store's rows, which hold credentials). sync false: an
// existing file keeps its permission bits, a new one gets 0666 less the umask.
bool write_file(const str& data, const str& path, bool sync = false);

// A group of synced writes of this thread, such as everything one bus
// message changes: while a group is open, write_file with sync renames the
// new content into place at once, so that a crash of the process keeps it,
// and leaves the flushes of the files and their directories to the end of
// the outermost group, which does them all before it returns. The disk then
// commits the group's writes together instead of once per file; a group of
// more than a thousand files flushes the file systems of their directories
// instead, once each. Groups nest; a group's end reports a failed flush as
// a failed write would.
struct file_flush_group {
    file_flush_group();
    ~file_flush_group();
    file_flush_group(const file_flush_group&) = delete;
    file_flush_group& operator=(const file_flush_group&) = delete;
};
// The files and directories this thread's open group has still to flush.
int file_flushes_pending();
// Flushes a directory's entries to disk (after a removal), or in an open
// group notes it for the group's end; false when the flush failed.
bool flush_directory(const str& directory);

// Appends data to the file (created when missing, 0666 less the umask).
bool append_file(const str& data, const str& path);

// One line per entry ("." and ".." left out), each ended by CR LF, in the
// order the system returns them. With details each name is followed by
// " dir <size>" or " file <size>"; a symbolic link is described by its
// target (a relative target is taken relative to the listed directory).
// Empty when the directory cannot be opened or is empty.
str list_directory(const str& directory, bool details);

// True for the name (without directory) of a temporary file that a write of
// this program left behind: ".<name>.tmp<pid>_<n>" of a process that no
// longer runs. A temporary of this process, or of one still running, may be
// a write in progress and is not stale.
bool is_stale_temporary(const str& file_name);
// Removes the stale temporaries (is_stale_temporary) in the directory and,
// with recursive, in the directories below it; symbolic links are neither
// followed nor removed. only_for, when not empty, limits the removal to the
// temporaries of that one file name. Each removal is logged; returns how
// many were removed.
int remove_stale_temporaries(const str& directory, bool recursive, const str& only_for = str());

// These two use their paths exactly as given (no backslash replacement).
// quiet 1 suppresses the "Cannot remove file" message.
bool remove_file(const str& path, int quiet = 0);
bool rename_file(const str& from, const str& to);
// Removes a file whose directory this thread's synced writes keep adding
// files to (the call records: one removed for each one made). Making a file
// costs the file system a search for a free inode that grows with the
// files removed lately, so the file is renamed to a hidden temporary name
// instead, and the next synced write of this thread into that directory
// writes into it rather than making a file; one with another link is never
// written into. Such a write is flushed before its rename even in a flush
// group, so that no power loss shows the old row under the new name. A few
// wait per directory, the rest are removed. Those left at the thread's end
// are removed, and after a crash the next start's sweep of stale
// temporaries (is_stale_temporary) removes them. True when the file is gone
// from its name; quiet as for remove_file.
bool retire_file(const str& path, int quiet = 0);
