// Whole-file operations: loading (regular, empty, /proc, FIFO, oversized),
// size and type, directory creation, atomic replacement and its failures,
// appending, listings with details, remove and rename with their messages.
#include "core/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/str_format.h"
#include "tests/ended_process.h"
#include "tests/log_capture.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }
str s(const std::string& t) { return str(t.data(), static_cast<int>(t.size())); }

void put(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted_lines(const str& listing) {
    std::vector<std::string> lines;
    std::string all = file_text(listing);
    size_t from = 0;
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(all.substr(from, at - from));
    EXPECT_EQ(from, all.size()) << "every line ends in CR LF";
    std::sort(lines.begin(), lines.end());
    return lines;
}

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

// Every test runs in a fresh directory of its own, which is also the
// working directory; log messages of all levels are collected.
class file_test : public testing::Test {
protected:
    std::string dir;
    std::string old_cwd;

    void SetUp() override {
        char tmpl[] = "/tmp/tarvelo_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = fs::current_path().string();
        fs::current_path(dir);
        log_up = true;
        set_all_log_levels(5);
        set_log_entries_limit(-1);
        mutex_hold hold(log_mutex, "file_test", __LINE__);
        log_entries.clear();
    }
    void TearDown() override {
        log_up = false;
        set_all_log_levels(0);
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }

    std::vector<std::string> messages() { return log_capture::messages(); }
    bool logged(const std::string& message) {
        auto m = messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
};

// Makes writes past a size limit fail (EFBIG) instead of killing the process.
struct file_size_limit {
    struct rlimit saved;
    struct sigaction saved_action;
    explicit file_size_limit(rlim_t bytes) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_action);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &saved_action, nullptr);
    }
};

struct umask_scope {
    mode_t saved;
    explicit umask_scope(mode_t m) : saved(umask(m)) {}
    ~umask_scope() { umask(saved); }
};

TEST_F(file_test, load_file_cases) {
    put("empty", "");
    std::string binary("a\0b\r\nc", 6);
    fs::create_directory("sub");
    put("sub/bin", binary);

    EXPECT_TRUE(load_file(str("missing")).empty());
    EXPECT_TRUE(load_file(str()).empty());
    EXPECT_TRUE(load_file(str("empty")).empty());
    EXPECT_TRUE(load_file(str("sub")).empty()) << "a directory cannot be read";
    EXPECT_EQ(file_text(load_file(str("sub/bin"))), binary);
    EXPECT_EQ(file_text(load_file(str("sub\\bin"))), binary) << "backslashes are path separators";
    EXPECT_EQ(file_text(load_file(s(dir + "/sub/bin"))), binary);
    EXPECT_TRUE(messages().empty()) << "missing files are not worth a message";
}

TEST_F(file_test, load_file_reads_files_that_report_size_zero) {
    // /proc reports size 0; the text is read to its end, whatever its length.
    std::string expected = get("/proc/self/mountinfo");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(file_text(load_file(str("/proc/self/mountinfo"))), expected);

    // A FIFO also reports size 0 and delivers far more than one chunk.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string payload;
    for (int i = 0; i < 20000; i++) payload += std::to_string(i) + ",";
    std::thread writer([&] {
        int fd = open("pipe", O_WRONLY);
        size_t done = 0;
        while (fd >= 0 && done < payload.size()) {
            ssize_t k = write(fd, payload.data() + done, payload.size() - done);
            if (k <= 0) break;
            done += static_cast<size_t>(k);
        }
        if (fd >= 0) close(fd);
    });
    str loaded = load_file(str("pipe"));
    writer.join();
    EXPECT_EQ(file_text(loaded), payload);
}

TEST_F(file_test, files_beyond_the_string_limit_are_refused) {
    // A sparse file of 3 GiB: too large for a string and for a signed size.
    {
        int fd = open("huge", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
        close(fd);
    }
    EXPECT_TRUE(load_file(str("huge")).empty());
    EXPECT_TRUE(logged("File huge is too large to load"));
    EXPECT_EQ(file_size(str("huge")), INT_MAX) << "clamped, not wrapped";
    EXPECT_TRUE(str("huge").file_exists());
}

TEST_F(file_test, size_existence_and_type) {
    put("empty", "");
    put("ten", "0123456789");
    fs::create_directory("sub");
    put("sub/f", "x");
    struct row {
        const char* path;
        int size;
        bool exists;
        const char* type;
    };
    const row rows[] = {
        {"", 0, false, ""},        {"missing", 0, false, ""},   {"empty", 0, false, "file"},
        {"ten", 10, true, "file"}, {"sub\\f", 1, true, "file"}, {"sub", -1, true, "dir"},
        {"/", -1, true, "dir"},    {"/dev/null", 0, false, ""},
    };
    for (const row& r : rows) {
        str path(r.path);
        if (r.size >= 0) {
            EXPECT_EQ(file_size(path), r.size) << r.path;
        }
        EXPECT_EQ(path.file_exists(), r.exists) << r.path;
        EXPECT_EQ(file_text(file_type(path)), r.type) << r.path;
    }
}

TEST_F(file_test, make_parent_directories_creates_all_but_the_last_component) {
    make_parent_directories(str("a/b/c.txt"));
    EXPECT_TRUE(fs::is_directory("a/b"));
    EXPECT_FALSE(fs::exists("a/b/c.txt"));

    make_parent_directories(s(dir + "//x///y/z"));
    EXPECT_TRUE(fs::is_directory("x/y"));
    EXPECT_FALSE(fs::exists("x/y/z"));

    make_parent_directories(str("p\\q\\r"));
    EXPECT_TRUE(fs::is_directory("p/q"));
    EXPECT_FALSE(fs::exists("p/q/r"));

    make_parent_directories(str("plain.txt"));
    make_parent_directories(str("t/"));
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"a", "p", "x"}));
}

TEST_F(file_test, write_file_replaces_the_content_and_leaves_no_temporary_file) {
    EXPECT_TRUE(write_file(str("first version"), str("deep\\er/f.txt"), false));
    EXPECT_EQ(get("deep/er/f.txt"), "first version");
    EXPECT_TRUE(write_file(str("2nd"), str("deep/er/f.txt"), true));
    EXPECT_EQ(get("deep/er/f.txt"), "2nd") << "the old, longer content is gone";

    std::string big(600000, 'q');
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(write_file(s(big), s(dir + "/deep/big"), false));
    EXPECT_EQ(get("deep/big"), big);

    EXPECT_TRUE(write_file(str(), str("deep/er/f.txt"), false));
    EXPECT_TRUE(fs::exists("deep/er/f.txt"));
    EXPECT_EQ(fs::file_size("deep/er/f.txt"), 0u);

    EXPECT_EQ(names_in("deep/er"), (std::vector<std::string>{"f.txt"}));
    EXPECT_EQ(names_in("deep"), (std::vector<std::string>{"big", "er"}));
    EXPECT_TRUE(messages().empty());
}

// Only our own naming, and only of a process that has ended, is stale.
TEST_F(file_test, stale_temporaries_are_those_of_ended_processes) {
    pid_t child = ended_process_id();
    ASSERT_GT(child, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(getppid()), own = std::to_string(getpid());
    const struct {
        std::string name;
        bool stale;
    } cases[] = {
        {".5.xml.tmp" + dead + "_0", true},
        {".index.txt.tmp" + dead + "_17", true},
        {".5.xml.tmp" + own + "_3", false},    // a write of this process may be in progress
        {".5.xml.tmp" + alive + "_3", false},  // and so may one of a running process
        {"5.xml.tmp" + dead + "_0", false},    // not hidden: not our naming
        {".5.xml.tmp" + dead, false},
        {".5.xml.tmp_" + dead, false},
        {".tmp" + dead + "_1", false},
        {"..tmp" + dead + "_1", false},
        {".5.xml.tmp" + dead + "_", false},
        {".5.xml.tmpx" + dead + "_2", false},
        {"5.xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_temporary(s(c.name)), c.stale) << c.name;
}

// The start-up sweep: stale temporaries go from the whole tree; real files,
// running writers' temporaries and whatever a link leads to stay.
TEST_F(file_test, stale_temporaries_are_swept_from_a_tree) {
    pid_t child = ended_process_id();
    ASSERT_GT(child, 0);
    const std::string dead = std::to_string(child), own = std::to_string(getpid());
    fs::create_directories("tree/uploads/deep");
    fs::create_directories("elsewhere");
    const std::vector<std::string> swept = {"tree/.pbx.xml.tmp" + dead + "_1", "tree/uploads/.f0.bin.tmp" + dead + "_4",
                                            "tree/uploads/deep/.a.wav.tmp" + dead + "_0"};
    const std::vector<std::string> kept = {"tree/pbx.xml", "tree/uploads/f0.bin",
                                           "tree/uploads/.f0.bin.tmp" + own + "_2", "tree/uploads/.f0.bin.tmp" + dead,
                                           "elsewhere/.b.txt.tmp" + dead + "_5"};
    for (const auto& name : swept) put(name, "cut off");
    for (const auto& name : kept) put(name, "kept");
    fs::create_directory_symlink(dir + "/elsewhere", "tree/link");
    fs::create_symlink(dir + "/elsewhere/.b.txt.tmp" + dead + "_5", "tree/.c.txt.tmp" + dead + "_6");
    EXPECT_EQ(remove_stale_temporaries(s("tree"), true), 3);
    for (const auto& name : swept) EXPECT_FALSE(fs::exists(name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_symlink("tree/.c.txt.tmp" + dead + "_6"));
    EXPECT_EQ(messages().size(), 3u);

    // Without recursion, and for one file name only.
    put("tree/.pbx.xml.tmp" + dead + "_7", "x");
    put("tree/.other.tmp" + dead + "_8", "x");
    put("tree/uploads/.pbx.xml.tmp" + dead + "_9", "x");
    EXPECT_EQ(remove_stale_temporaries(s("tree"), false, s("pbx.xml")), 1);
    EXPECT_TRUE(fs::exists("tree/.other.tmp" + dead + "_8"));
    EXPECT_TRUE(fs::exists("tree/uploads/.pbx.xml.tmp" + dead + "_9"));
    EXPECT_EQ(remove_stale_temporaries(s("missing"), true), 0);
}

TEST_F(file_test, write_file_modes) {
    {
        umask_scope u(022);
        EXPECT_TRUE(write_file(str("a"), str("plain"), false));
        EXPECT_EQ(mode_of("plain"), 0644u);
    }
    {
        // Credentials stay owner-only whatever the umask says.
        umask_scope u(0);
        EXPECT_TRUE(write_file(str("secret"), str("creds"), true));
        EXPECT_EQ(mode_of("creds"), 0600u);
        // A file made owner-only keeps that when rewritten without sync.
        EXPECT_TRUE(write_file(str("secret 2"), str("creds"), false));
        EXPECT_EQ(mode_of("creds"), 0600u);
        // And a widely readable file becomes owner-only with sync.
        EXPECT_TRUE(write_file(str("b"), str("plain"), true));
        EXPECT_EQ(mode_of("plain"), 0600u);
    }
    {
        umask_scope u(0277);
        EXPECT_TRUE(write_file(str("c"), str("narrow"), true));
        EXPECT_EQ(mode_of("narrow"), 0600u) << "the owner can still rewrite it";
    }
}

// In a flush group a synced write is complete under its name at once; the
// flushes wait for the outermost group's end, each file and directory once.
TEST_F(file_test, synced_writes_in_a_flush_group) {
    umask_scope u(0);
    {
        file_flush_group outer;
        EXPECT_TRUE(write_file(str("one"), str("rows/1.xml"), true));
        EXPECT_EQ(get("rows/1.xml"), "one");
        EXPECT_EQ(mode_of("rows/1.xml"), 0600u);
        {
            file_flush_group inner;
            EXPECT_TRUE(write_file(str("two"), str("rows/1.xml"), true));
            EXPECT_TRUE(write_file(str("three"), str("rows/2.xml"), true));
            EXPECT_TRUE(write_file(str("plain"), str("plain.txt"), false)) << "not synced, not noted";
            EXPECT_TRUE(flush_directory(str("rows")));
        }
        EXPECT_EQ(file_flushes_pending(), 3) << "two files and their directory, once each";
        EXPECT_TRUE(remove_file(str("rows/2.xml"), 1));
    }
    EXPECT_EQ(file_flushes_pending(), 0);
    EXPECT_EQ(get("rows/1.xml"), "two");
    EXPECT_EQ(names_in("rows"), (std::vector<std::string>{"1.xml"}));
    EXPECT_TRUE(messages().empty()) << "a file removed before the flush needs none";
    EXPECT_TRUE(write_file(str("four"), str("rows/1.xml"), true));
    EXPECT_EQ(file_flushes_pending(), 0) << "outside a group the write flushes itself";
}

// The descriptors this process holds open.
int open_descriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
    return n;
}

// A group keeps the descriptors of its writes open for their flushes, but
// only a bounded number of them: a message that writes hundreds of rows
// must not run the process out of descriptors. The rest are flushed by
// their paths, and a group's end leaves no descriptor open.
TEST_F(file_test, a_large_flush_group_holds_few_descriptors) {
    int before = open_descriptors();
    {
        file_flush_group group;
        for (int i = 0; i < 300; i++) EXPECT_TRUE(write_file(str(i, 0), str_format("many/sub/%d.xml", i), true)) << i;
        EXPECT_TRUE(write_file(str("again"), str("many/sub/7.xml"), true)) << "a file written twice";
        EXPECT_LE(open_descriptors(), before + 64);
        EXPECT_EQ(file_flushes_pending(), 301) << "three hundred files and their directory";
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(get("many/sub/7.xml"), "again");
    EXPECT_EQ(get("many/sub/299.xml"), "299");
    EXPECT_EQ(names_in("many/sub").size(), 300u) << "no temporary left";
    EXPECT_TRUE(messages().empty());
}

// A group of thousands of files (a new root's upgrade writes a row file for
// each account) stops listing them: it holds none of their descriptors, and
// its end flushes the file system of their directories once. A directory
// removed before the end needs no flush.
TEST_F(file_test, a_group_of_thousands_of_files_flushes_their_file_system) {
    int before = open_descriptors();
    {
        file_flush_group group;
        for (int i = 0; i < 1500; i++) EXPECT_TRUE(write_file(str(i, 0), str_format("big/%d.xml", i), true)) << i;
        EXPECT_TRUE(write_file(str("again"), str("big/7.xml"), true)) << "a file written twice";
        EXPECT_TRUE(write_file(str("other"), str("small/1.xml"), true));
        EXPECT_TRUE(write_file(str("gone"), str("gone/1.xml"), true));
        EXPECT_TRUE(remove_file(str("gone/1.xml")));
        fs::remove("gone");
        EXPECT_LE(open_descriptors(), before + 2);
        EXPECT_EQ(file_flushes_pending(), 1503 + 3) << "every write counted, and the three directories";
    }
    EXPECT_EQ(file_flushes_pending(), 0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(get("big/7.xml"), "again");
    EXPECT_EQ(get("big/1499.xml"), "1499");
    EXPECT_EQ(get("small/1.xml"), "other");
    EXPECT_EQ(names_in("big").size(), 1500u) << "no temporary left";
    EXPECT_EQ(mode_of("big/0.xml"), 0600u);
    EXPECT_TRUE(messages().empty());
    {
        file_flush_group group;
        EXPECT_TRUE(write_file(str("next"), str("big/1.xml"), true));
        EXPECT_EQ(file_flushes_pending(), 2) << "the next group lists its files again";
    }
}

// A retired file leaves its name at once and waits under a hidden name; the
// next synced write into its directory writes into it (the same inode),
// completely and with the synced mode, and leaves no temporary behind.
TEST_F(file_test, a_retired_file_takes_the_next_synced_write) {
    umask_scope u(0);
    auto inode_of = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_TRUE(write_file(str("an old record, longer than the next"), str("records/1.xml"), true));
    ino_t old_inode = inode_of("records/1.xml");
    EXPECT_TRUE(retire_file(str("records/1.xml")));
    EXPECT_FALSE(fs::exists("records/1.xml"));
    std::vector<std::string> waiting = names_in("records");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].rfind(".1.xml.tmp", 0), 0u) << waiting[0];
    EXPECT_FALSE(is_stale_temporary(s(waiting[0]))) << "this process is alive";
    EXPECT_TRUE(write_file(str("plain"), str("records/p.txt"), false)) << "an unsynced write makes its own";
    EXPECT_EQ(names_in("records").size(), 2u);
    EXPECT_TRUE(write_file(str("new"), str("records/2.xml"), true));
    EXPECT_EQ(inode_of("records/2.xml"), old_inode);
    EXPECT_EQ(get("records/2.xml"), "new");
    EXPECT_EQ(mode_of("records/2.xml"), 0600u);
    EXPECT_EQ(names_in("records"), (std::vector<std::string>{"2.xml", "p.txt"}));
    EXPECT_TRUE(messages().empty());

    // A longer text over a shorter one's file.
    EXPECT_TRUE(retire_file(str("records/2.xml")));
    EXPECT_TRUE(write_file(str("a longer text than before"), str("records/3.xml"), true));
    EXPECT_EQ(get("records/3.xml"), "a longer text than before");
    EXPECT_EQ(inode_of("records/3.xml"), old_inode);

    // A file of another mode (a restored row, say) gets the synced mode.
    ASSERT_EQ(chmod("records/3.xml", 0644), 0);
    EXPECT_TRUE(retire_file(str("records/3.xml")));
    EXPECT_TRUE(write_file(str("restored"), str("records/4.xml"), true));
    EXPECT_EQ(inode_of("records/4.xml"), old_inode);
    EXPECT_EQ(mode_of("records/4.xml"), 0600u);

    EXPECT_FALSE(retire_file(str("records/missing.xml"), 1)) << "nothing to retire";
}

// A spare that got a second name is removed, never written into: the other
// name keeps its content. Past a few spares per directory the files are
// removed, and a thread's spares go with it.
TEST_F(file_test, retired_files_are_bounded_and_never_shared) {
    ASSERT_TRUE(write_file(str("kept elsewhere"), str("records/1.xml"), true));
    ASSERT_TRUE(retire_file(str("records/1.xml")));
    std::vector<std::string> waiting = names_in("records");
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_EQ(link(("records/" + waiting[0]).c_str(), "linked.xml"), 0);
    EXPECT_TRUE(write_file(str("new"), str("records/2.xml"), true));
    EXPECT_EQ(get("linked.xml"), "kept elsewhere");
    EXPECT_EQ(get("records/2.xml"), "new");
    EXPECT_EQ(names_in("records"), (std::vector<std::string>{"2.xml"}));

    std::thread writer([] {
        for (int i = 0; i < 10; i++) {
            std::string path = "many/" + std::to_string(i) + ".xml";
            EXPECT_TRUE(write_file(str("r"), s(path), true));
            EXPECT_TRUE(retire_file(s(path)));
        }
        EXPECT_EQ(names_in("many").size(), 1u) << "each write took the spare of the one before";
        for (int i = 0; i < 10; i++) EXPECT_TRUE(write_file(str("r"), s("many/k" + std::to_string(i) + ".xml"), true));
        for (int i = 0; i < 10; i++) EXPECT_TRUE(retire_file(s("many/k" + std::to_string(i) + ".xml")));
        EXPECT_EQ(names_in("many").size(), 4u) << "four wait, the rest are removed";
    });
    writer.join();
    EXPECT_TRUE(names_in("many").empty()) << "the thread's spares end with it";
    EXPECT_TRUE(messages().empty());
}

// The temporary names carry the id of the process that wrote them, a
// child of fork() its own: the parent's spare in the child's directory
// would otherwise look like a write of a live process to the parent's
// sweep, and the child's like the parent's to the child.
TEST_F(file_test, temporaries_of_a_forked_child_carry_its_own_pid) {
    ASSERT_TRUE(write_file(str("r"), str("parent/1.xml"), true));
    ASSERT_TRUE(retire_file(str("parent/1.xml")));
    std::vector<std::string> parents = names_in("parent");
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_NE(parents[0].find(".tmp" + std::to_string(getpid()) + "_"), std::string::npos) << parents[0];
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = write_file(str("r"), str("child/1.xml"), true) && retire_file(str("child/1.xml"));
        // _exit: the spare stays for the parent to look at.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> childs = names_in("child");
    ASSERT_EQ(childs.size(), 1u);
    EXPECT_NE(childs[0].find(".tmp" + std::to_string(child) + "_"), std::string::npos) << childs[0];
    EXPECT_TRUE(is_stale_temporary(s(childs[0]))) << "its writer has ended";
    EXPECT_FALSE(is_stale_temporary(s(parents[0]))) << "this process is alive";
    remove(("child/" + childs[0]).c_str());
}

TEST_F(file_test, a_failed_write_keeps_the_old_file) {
    put("keep.txt", "old content");
    std::string big(100000, 'z');
    bool replaced, created, synced;
    {
        file_size_limit limit(4096);
        replaced = write_file(s(big), str("keep.txt"), false);
        created = write_file(s(big), str("new/fresh.txt"), false);
        synced = write_file(s(big), str("keep.txt"), true);
    }
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(created);
    EXPECT_FALSE(synced);
    EXPECT_EQ(get("keep.txt"), "old content");
    EXPECT_FALSE(fs::exists("new/fresh.txt"));
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"keep.txt", "new"}));
    EXPECT_TRUE(names_in("new").empty()) << "no temporary file stays behind";
    EXPECT_TRUE(logged("Could not write keep.txt"));
    EXPECT_TRUE(logged("Could not write new/fresh.txt"));
}

TEST_F(file_test, write_and_append_report_paths_they_cannot_open) {
    put("afile", "x");
    fs::create_directory("adir");
    // A synced write finds the directory only at its rename: the same
    // message, and its temporary is gone too.
    fs::create_directory("sdir");
    for (const char* name : {"adir", "sdir"}) {
        bool sync = name[0] == 's';
        EXPECT_FALSE(write_file(str("data"), str(name), sync));
        EXPECT_TRUE(fs::is_directory(name));
        EXPECT_TRUE(logged("Could not open " + std::string(name) + " for writing")) << name;
        EXPECT_EQ(names_in("."), (std::vector<std::string>{"adir", "afile", "sdir"})) << "no temporary stays behind";
    }
    EXPECT_FALSE(write_file(str("data"), str("afile\\inner"), false));
    EXPECT_TRUE(logged("Could not open afile/inner for writing"));
    EXPECT_FALSE(append_file(str("data"), str("afile/inner2")));
    EXPECT_TRUE(logged("Could not open afile/inner2 for writing"));
    EXPECT_EQ(get("afile"), "x");
}

TEST_F(file_test, append_file_adds_to_the_end) {
    EXPECT_TRUE(append_file(str("one,"), str("logs\\day.txt")));
    EXPECT_TRUE(append_file(str("two"), str("logs/day.txt")));
    EXPECT_TRUE(append_file(str(), str("logs/day.txt")));
    EXPECT_EQ(get("logs/day.txt"), "one,two");

    put("limited", "");
    bool ok;
    {
        file_size_limit limit(4);
        ok = append_file(str("0123456789"), str("limited"));
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(logged("Could not write limited"));
    EXPECT_EQ(get("limited"), "0123") << "what was written stays";
}

TEST_F(file_test, list_directory_with_and_without_details) {
    fs::create_directories("d/sub");
    put("d/ten", "0123456789");
    fs::create_symlink("sub", "d/rel_link");  // relative to d, not to the working directory
    fs::create_symlink(dir + "/d/sub", "d/abs_link");
    fs::create_symlink("nowhere", "d/dangling");  // the link's own status: 7 bytes of target text
    fs::create_symlink("ten", "d/file_link");
    struct stat st;
    ASSERT_EQ(stat("d/sub", &st), 0);
    std::string sub_size = std::to_string(st.st_size);
    std::vector<std::string> expected = {"abs_link dir " + sub_size, "dangling file 7",     "file_link file 10",
                                         "rel_link dir " + sub_size, "sub dir " + sub_size, "ten file 10"};
    EXPECT_EQ(sorted_lines(list_directory(str("d"), true)), expected);
    EXPECT_EQ(sorted_lines(list_directory(str("d/"), true)), expected) << "a trailing / is ignored";
    EXPECT_EQ(sorted_lines(list_directory(s(dir + "\\d"), true)), expected);
    EXPECT_EQ(sorted_lines(list_directory(str("d"), false)),
              (std::vector<std::string>{"abs_link", "dangling", "file_link", "rel_link", "sub", "ten"}));

    EXPECT_TRUE(list_directory(str("d/sub"), true).empty()) << "only . and ..";
    EXPECT_TRUE(list_directory(str("missing"), false).empty());
    EXPECT_TRUE(list_directory(str("d/ten"), false).empty()) << "not a directory";
    EXPECT_FALSE(list_directory(str("/"), false).empty()) << "the root keeps its /";
}

TEST_F(file_test, remove_and_rename) {
    put("a", "A");
    put("back\\slash", "B");  // one file whose name holds a backslash
    EXPECT_TRUE(rename_file(str("a"), str("b")));
    EXPECT_EQ(get("b"), "A");
    EXPECT_FALSE(fs::exists("a"));
    EXPECT_FALSE(rename_file(str("a"), str("c")));
    EXPECT_TRUE(logged("Cannot rename file a to c"));

    EXPECT_TRUE(remove_file(str("back\\slash"))) << "removal uses the path unchanged";
    EXPECT_FALSE(fs::exists("back\\slash"));
    EXPECT_TRUE(remove_file(str("b")));
    EXPECT_FALSE(remove_file(str("b")));
    EXPECT_TRUE(logged("Cannot remove file b"));
    size_t before = messages().size();
    EXPECT_FALSE(remove_file(str("gone"), 1));
    EXPECT_EQ(messages().size(), before) << "quiet removal writes nothing";
    EXPECT_TRUE(names_in(".").empty());
}

}  // namespace
