// Whole-file operations: load, atomic replace, append, size and type,
// directory listing, remove and rename. Used by every subsystem that keeps
// files; lock-free, its only state each thread's open flush group, and it
// must never leave a half-written file in place of a good one.
#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/str_format.h"
#include "core/str_pool.h"

namespace {

constexpr int write_piece = 262144;
constexpr int read_chunk = 2048;

// Makes the temporary names of concurrent writers in this process distinct.
std::atomic<unsigned> temp_counter{0};

// The process id that the temporary names carry, asked of the system once
// instead of at every row written or retired; a child made by fork() asks
// again for its own.
std::atomic<pid_t> own_pid{0};

void forget_own_pid() { own_pid.store(0, std::memory_order_relaxed); }

pid_t process_id() {
    static const int watching_forks = pthread_atfork(nullptr, nullptr, forget_own_pid);
    (void)watching_forks;
    pid_t pid = own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        own_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

void log_path(int level, const char* format, const str& path) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, str_format(format, &path), str::null);
}

// A NUL-terminated copy of a path for the system calls.
struct c_path {
    str text;
    const char* c;
    explicit c_path(const str& path) : text(path) { c = text.c_str(); }
};

str decimal(long long value) {
    char buf[24];
    int i = sizeof buf;
    unsigned long long m = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        buf[--i] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (value < 0) buf[--i] = '-';
    return str(buf + i, static_cast<int>(sizeof buf) - i);
}

int last_slash(const str& path) {
    for (int i = path.length() - 1; i >= 0; i--)
        if (path.at(i) == '/') return i;
    return -1;
}

// The directory that holds the path's last component.
str directory_of(const str& path) {
    int slash = last_slash(path);
    if (slash < 0) return str(".");
    if (slash == 0) return str("/");
    return path.left(slash);
}

str join(const str& directory, const str& name) {
    if (directory.length() > 0 && directory.at(directory.length() - 1) == '/') return directory + name;
    return directory + str("/") + name;
}

// Flushes a directory's entries to disk. File systems that cannot sync a
// directory (EINVAL) count as success: there is nothing more to do there.
bool sync_directory(const str& directory) {
    c_path p(directory);
    int fd = open(p.c, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

// With sync, every directory created is made durable in its parent, so
// that a synced file in a new directory survives a power loss as well.
void make_directories(const str& path, bool sync) {
    const str slash("/");
    str prefix;
    if (path.at(0) == '/') prefix = slash;
    for (int i = 0;; i++) {
        str word = path.word(i, slash);
        if (word.empty()) break;
        if (!prefix.empty() && !prefix.equals("/")) {
            if (mkdir(prefix.c_str(), 0777) == 0 && sync) sync_directory(directory_of(prefix));
            prefix += slash;
        }
        prefix += word;
    }
}

int open_temporary(const str& path, int mode, str& temp) {
    int slash = last_slash(path);
    str head = path.left(slash + 1);
    str name = path.substr(slash + 1);
    unsigned pid = static_cast<unsigned>(process_id());
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned n = temp_counter.fetch_add(1, std::memory_order_relaxed);
        temp = head + str_format(".%s.tmp%u_%u", &name, pid, n);
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool is_stale_temporary(const str& file_name) {
    // ".<name>.tmp<pid>_<n>": the pid and counter are the last two numbers.
    if (file_name.length() < 8 || file_name.at(0) != '.') return false;
    const char* p = file_name.data();
    int end = file_name.length(), i = end;
    while (i > 0 && p[i - 1] >= '0' && p[i - 1] <= '9') i--;
    if (i == end || i == 0 || p[i - 1] != '_') return false;
    int pid_end = i - 1, j = pid_end;
    while (j > 0 && p[j - 1] >= '0' && p[j - 1] <= '9') j--;
    if (j == pid_end || pid_end - j > 9 || j < 5 || std::memcmp(p + j - 4, ".tmp", 4) != 0) return false;
    // The name of the file it was written for sits between the dots.
    if (j - 4 <= 1) return false;
    long pid = 0;
    for (int k = j; k < pid_end; k++) pid = pid * 10 + (p[k] - '0');
    if (pid <= 0 || pid == static_cast<long>(process_id())) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

// Below this depth a tree is taken to loop or to be no folder of ours.
constexpr int sweep_depth = 16;

int sweep_temporaries(const str& directory, bool recursive, const str& only_for, int depth) {
    c_path p(directory);
    DIR* dir = opendir(p.c);
    if (!dir) return 0;
    std::vector<str> below;
    int removed = 0;
    const str prefix = str(".") + only_for + str(".tmp");
    while (dirent* entry = readdir(dir)) {
        str name(entry->d_name);
        if (name.equals(".") || name.equals("..")) continue;
        str full = join(directory, name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            c_path f(full);
            if (lstat(f.c, &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (recursive && depth < sweep_depth) below.push_back(full);
            continue;
        }
        // Only a plain file can be a temporary of ours: write_file creates
        // it with O_EXCL, never as a link.
        if (type != DT_REG || !is_stale_temporary(name)) continue;
        if (!only_for.empty() && name.left(prefix.length()) != prefix) continue;
        if (remove_file(full, 1)) {
            removed++;
            log_path(3, "Removed %s, left by an interrupted write", full);
        }
    }
    closedir(dir);
    for (const str& d : below) removed += sweep_temporaries(d, true, only_for, depth + 1);
    return removed;
}

}  // namespace

int remove_stale_temporaries(const str& directory, bool recursive, const str& only_for) {
    return sweep_temporaries(directory, recursive, only_for, 0);
}

str load_file(const str& path, int quiet) {
    if (path.empty()) return str();
    c_path p(to_forward_slashes(path));
    int fd = open(p.c, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        if (quiet != 1) log_path(0, "Could not fstat %s", p.text);
        return str();
    }
    str result;
    if (st.st_size > str_max_block) {
        log_path(0, "File %s is too large to load", p.text);
    } else if (st.st_size > 0) {
        int n = static_cast<int>(st.st_size);
        if (result.writable(n)) {
            char* out = result.writable_data();
            int got = 0;
            while (got < n) {
                ssize_t k = read(fd, out + got, static_cast<size_t>(n - got));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) break;
                got += static_cast<int>(k);
            }
            if (got != n) result.clear();
        }
    } else {
        char chunk[read_chunk];
        for (;;) {
            ssize_t k = read(fd, chunk, sizeof chunk);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            if (static_cast<long long>(result.length()) + k > str_max_block) {
                log_path(0, "File %s is too large to load", p.text);
                result.clear();
                break;
            }
            result.append(chunk, static_cast<int>(k));
        }
    }
    close(fd);
    return result;
}

int file_size(const str& path) {
    if (path.empty()) return 0;
    c_path p(to_forward_slashes(path));
    // Non-blocking, so that a FIFO at the path does not stall the caller.
    int fd = open(p.c, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    int ok = fstat(fd, &st);
    close(fd);
    if (ok != 0) return 0;
    if (st.st_size > INT_MAX) return INT_MAX;
    return static_cast<int>(st.st_size);
}

bool str::file_exists() const { return file_size(*this) > 0; }

str file_type(const str& path) {
    if (path.empty()) return str();
    c_path p(to_forward_slashes(path));
    int fd = open(p.c, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return str();
    struct stat st;
    int ok = fstat(fd, &st);
    close(fd);
    if (ok != 0) return str();
    if (S_ISDIR(st.st_mode)) return str::c_dir;
    if (S_ISREG(st.st_mode)) return str::c_file;
    return str();
}

void make_parent_directories(const str& path) { make_directories(to_forward_slashes(path), false); }

namespace {

// The synced writes of this thread's open flush group: their files and
// directories, each once, flushed when the outermost group ends. A file's
// descriptor from its write stays open for its flush, so that the flush
// needs no second look-up of the path; past held_descriptors_limit the
// file is opened again by its path at the end, so that a group of many
// writes cannot run the process out of descriptors.
constexpr int held_descriptors_limit = 32;
// Past this many files a group (the start-up's upgrade of thousands of
// rows) stops keeping them one by one: a flush of each would cost the file
// system a commit each, and the list's look-ups would grow with it. The
// group's end then flushes the whole file system of each noted directory
// once, which puts every file written into them on the disk.
constexpr size_t listed_files_limit = 1000;
struct pending_file {
    str path;
    int fd = -1;
};
struct pending_flushes {
    int depth = 0;
    int held = 0;  // files with an open descriptor
    std::vector<pending_file> files;
    std::vector<str> directories;
    // Past listed_files_limit: the files are no longer listed, only counted.
    bool whole_file_systems = false;
    int unlisted_files = 0;
};
thread_local pending_flushes pending;

void note_once(std::vector<str>& paths, const str& path) {
    for (const str& known : paths)
        if (known.equals(path)) return;
    paths.push_back(path);
}

// Notes the written file with its descriptor, which it then owns (closed at
// once when no more may be held). A file written again replaces its earlier
// entry: that content was replaced by the rename and needs no flush.
void note_file(const str& path, int fd) {
    if (!pending.whole_file_systems && pending.files.size() >= listed_files_limit) {
        for (const pending_file& known : pending.files)
            if (known.fd >= 0) close(known.fd);
        pending.unlisted_files = static_cast<int>(pending.files.size());
        pending.files.clear();
        pending.held = 0;
        pending.whole_file_systems = true;
    }
    if (pending.whole_file_systems) {
        close(fd);
        pending.unlisted_files++;
        return;
    }
    pending_file* entry = nullptr;
    for (pending_file& known : pending.files)
        if (known.path.equals(path)) entry = &known;
    if (!entry) {
        pending.files.push_back(pending_file{path, -1});
        entry = &pending.files.back();
    }
    if (entry->fd >= 0) {
        close(entry->fd);
        pending.held--;
    }
    entry->fd = -1;
    if (pending.held < held_descriptors_limit) {
        entry->fd = fd;
        pending.held++;
    } else {
        close(fd);
    }
}

// The files retire_file kept for this thread's next writes into their
// directories. Plain strings: the pool is emptied at the thread's end.
constexpr size_t spares_per_directory = 4;
struct spare_file {
    std::string directory;
    std::string path;
};
struct spare_pool {
    std::vector<spare_file> files;
    ~spare_pool() {
        for (const spare_file& f : files) unlink(f.path.c_str());
    }
};
thread_local spare_pool spares;

// An open spare of the directory for a write, its name in temp and its
// length in size: the write goes over the old content from the start, in
// the blocks the file has, and cuts what is left beyond its end. -1 when
// there is none. A spare that is no longer a plain file of one link
// (someone linked or replaced it) is removed, never written into.
int take_spare(const str& directory, str& temp, long long& size, unsigned& mode) {
    std::vector<spare_file>& files = spares.files;
    std::string wanted(directory.data(), static_cast<size_t>(directory.length()));
    for (size_t i = files.size(); i-- > 0;) {
        if (files[i].directory != wanted) continue;
        std::string name = files[i].path;
        files.erase(files.begin() + static_cast<long>(i));
        int fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            temp = str(name.c_str());
            size = static_cast<long long>(st.st_size);
            mode = static_cast<unsigned>(st.st_mode & 07777);
            return fd;
        }
        if (fd >= 0) close(fd);
        unlink(name.c_str());
    }
    return -1;
}

// Flushes each file system that holds one of the directories, once: the
// data and entries of all its files reach the disk together, in one commit
// of the file system instead of one for each file.
void sync_file_systems(const std::vector<str>& directories) {
    std::vector<dev_t> done;
    for (const str& directory : directories) {
        c_path p(directory);
        int fd = open(p.c, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            // A directory removed since its write left no file to flush.
            int error = errno;
            if (fd >= 0) close(fd);
            if (error != ENOENT) log_path(1, "Could not write %s", directory);
            continue;
        }
        bool known = false;
        for (dev_t device : done)
            if (device == st.st_dev) known = true;
        if (!known) {
            if (syncfs(fd) == 0)
                done.push_back(st.st_dev);
            else
                log_path(1, "Could not write %s", directory);
        }
        close(fd);
    }
}

}  // namespace

file_flush_group::file_flush_group() { pending.depth++; }

file_flush_group::~file_flush_group() {
    if (--pending.depth > 0) return;
    // The files' data first, then the entries that name them. A file
    // removed or replaced since its write needs no flush of its own: the
    // later write or removal noted its directory.
    std::vector<pending_file> files;
    std::vector<str> directories;
    files.swap(pending.files);
    directories.swap(pending.directories);
    pending.held = 0;
    if (pending.whole_file_systems) {
        pending.whole_file_systems = false;
        pending.unlisted_files = 0;
        sync_file_systems(directories);
        return;
    }
    for (const pending_file& file : files) {
        int fd = file.fd;
        if (fd < 0) {
            c_path p(file.path);
            fd = open(p.c, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                if (errno != ENOENT) log_path(1, "Could not write %s", file.path);
                continue;
            }
        }
        if (fsync(fd) != 0) log_path(1, "Could not write %s", file.path);
        close(fd);
    }
    for (const str& directory : directories)
        if (!sync_directory(directory)) log_path(1, "Could not write %s", directory);
}

int file_flushes_pending() {
    return pending.unlisted_files + static_cast<int>(pending.files.size() + pending.directories.size());
}

bool flush_directory(const str& directory) {
    if (pending.depth > 0) {
        note_once(pending.directories, to_forward_slashes(directory));
        return true;
    }
    return sync_directory(to_forward_slashes(directory));
}

bool write_file(const str& data, const str& path, bool sync) {
    str p = to_forward_slashes(path);
    if (p.empty()) {
        log_path(0, "Could not open %s for writing", p);
        return false;
    }
    c_path target(p);
    // Only a plain write keeps the old file's mode. A synced one (a table
    // row at every call's end) needs no look at the old file first: a
    // directory at the path refuses the rename below.
    struct stat old;
    bool have_old = !sync && stat(target.c, &old) == 0;
    if (have_old && S_ISDIR(old.st_mode)) {
        log_path(0, "Could not open %s for writing", p);
        return false;
    }
    str temp;
    // A synced write gets the mode 0600 below whatever its file had, so a
    // spare of retire_file serves as well as a new temporary.
    long long spare_size = 0;
    unsigned spare_mode = 0;
    int fd = sync ? take_spare(directory_of(p), temp, spare_size, spare_mode) : -1;
    bool reused = fd >= 0;
    if (fd < 0) fd = open_temporary(p, sync ? 0600 : 0666, temp);
    // The directories are made only when missing: a write into an existing
    // directory costs no attempt to create it.
    if (fd < 0 && errno == ENOENT) {
        make_directories(p, sync);
        fd = open_temporary(p, sync ? 0600 : 0666, temp);
    }
    if (fd < 0) {
        log_path(0, "Could not open %s for writing", p);
        return false;
    }
    // The creation mode is narrowed by the umask; these set the bits exactly
    // (a spare that was a synced write's file has them already).
    if (sync && !(reused && spare_mode == 0600))
        fchmod(fd, 0600);
    else if (have_old && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);

    const char* bytes = data.data();
    int length = data.length();
    int done = 0;
    bool ok = true;
    while (done < length) {
        int piece = length - done < write_piece ? length - done : write_piece;
        ssize_t k = write(fd, bytes + done, static_cast<size_t>(piece));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            ok = false;
            break;
        }
        done += static_cast<int>(k);
    }
    if (ok && spare_size > length && ftruncate(fd, length) != 0) ok = false;
    // In a flush group the data is flushed with the group's other files.
    // Its descriptor then stays open for that flush. A spare is the
    // exception: until its new content is on the disk its blocks may still
    // hold the retired row, which a power loss after the rename would
    // bring back under the new name as a whole, valid-looking row.
    bool grouped = sync && pending.depth > 0;
    if (ok && sync && (!grouped || reused) && fsync(fd) != 0) ok = false;
    // A spare flushed already needs only its directory's flush.
    bool keep_open = grouped && ok && !reused;
    if (!keep_open && close(fd) != 0) ok = false;
    bool onto_directory = false;
    if (ok && rename(temp.c_str(), target.c) != 0) {
        ok = false;
        onto_directory = errno == EISDIR;
    }
    if (!ok) {
        if (keep_open) close(fd);
        remove_file(temp, 1);
        if (onto_directory)
            log_path(0, "Could not open %s for writing", p);
        else
            log_path(1, "Could not write %s", p);
        return false;
    }
    if (grouped) {
        if (keep_open) note_file(p, fd);
        note_once(pending.directories, directory_of(p));
    } else if (sync && !sync_directory(directory_of(p))) {
        log_path(1, "Could not write %s", p);
        return false;
    }
    return true;
}

bool append_file(const str& data, const str& path) {
    str p = to_forward_slashes(path);
    make_directories(p, false);
    c_path target(p);
    int fd = open(target.c, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        log_path(0, "Could not open %s for writing", p);
        return false;
    }
    ssize_t k;
    do {
        k = write(fd, data.data(), static_cast<size_t>(data.length()));
    } while (k < 0 && errno == EINTR);
    bool ok = k == data.length();
    if (!ok) log_path(0, "Could not write %s", p);
    close(fd);
    return ok;
}

str list_directory(const str& directory, bool details) {
    str d = to_forward_slashes(directory);
    // One trailing "/" goes; the root directory itself keeps its "/".
    if (d.length() > 1 && d.at(d.length() - 1) == '/') d = d.left(d.length() - 1);
    c_path p(d);
    DIR* dir = opendir(p.c);
    if (!dir) return str();
    str out;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        str line(name);
        if (details) {
            c_path full(join(d, line));
            bool is_dir = false;
            long long size = 0;
            struct stat st;
            if (lstat(full.c, &st) == 0) {
                is_dir = S_ISDIR(st.st_mode);
                size = st.st_size;
                if (S_ISLNK(st.st_mode)) {
                    char target[256];
                    ssize_t n = readlink(full.c, target, sizeof target);
                    if (n > 0 && n < static_cast<ssize_t>(sizeof target)) {
                        // A relative target is relative to the link's directory.
                        str t(target, static_cast<int>(n));
                        c_path resolved(target[0] == '/' ? t : join(d, t));
                        struct stat ts;
                        if (lstat(resolved.c, &ts) == 0) {
                            is_dir = S_ISDIR(ts.st_mode);
                            size = ts.st_size;
                        }
                    }
                }
            }
            line += is_dir ? " dir " : " file ";
            line += decimal(size);
        }
        line += str::crlf;
        // A listing too long for a string ends at the last whole line.
        if (static_cast<long long>(out.length()) + line.length() > str_max_block) break;
        out += line;
    }
    closedir(dir);
    return out;
}

bool remove_file(const str& path, int quiet) {
    c_path p(path);
    if (unlink(p.c) == 0) return true;
    if (quiet != 1) log_path(1, "Cannot remove file %s", p.text);
    return false;
}

bool retire_file(const str& path, int quiet) {
    str p = to_forward_slashes(path);
    str directory = directory_of(p);
    std::string wanted(directory.data(), static_cast<size_t>(directory.length()));
    size_t waiting = 0;
    for (const spare_file& f : spares.files)
        if (f.directory == wanted) waiting++;
    if (waiting >= spares_per_directory) return remove_file(path, quiet);
    int slash = last_slash(p);
    str head = p.left(slash + 1), name = p.substr(slash + 1);
    unsigned n = temp_counter.fetch_add(1, std::memory_order_relaxed);
    str temp = head + str_format(".%s.tmp%u_%u", &name, static_cast<unsigned>(process_id()), n);
    c_path from(p), to(temp);
    if (rename(from.c, to.c) != 0) return remove_file(path, quiet);
    spares.files.push_back(spare_file{wanted, std::string(to.c)});
    return true;
}

bool rename_file(const str& from, const str& to) {
    c_path a(from), b(to);
    if (rename(a.c, b.c) == 0) return true;
    if (log_enabled(log_general, level_error))
        log_add_message(log_general, level_error, str_format("Cannot rename file %s to %s", &a.text, &b.text),
                        str::null);
    return false;
}
