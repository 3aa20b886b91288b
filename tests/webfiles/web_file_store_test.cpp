// Tests of the web file store: the order of the five sources, what counts
// as found, the names that may reach the disk, the byte-order mark, the
// domain's default text and the removal of customised copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "store_fixture.h"

using namespace store_test;

namespace {

const std::string bom = "\xEF\xBB\xBF";

class web_file_store_test : public store_fixture {};

// Every source holds the name; the ones above `from` are left out, and the
// search must stop at the highest one left.
enum source { user_row, domain_row, system_row, disk, builtin, nowhere };

struct precedence_case {
    const char* what;
    source from;
    int domain;
    int user;
    const char* text;
    const char* modified;  // "build" for build_time_text
};

TEST_F(web_file_store_test, sources_are_searched_in_order) {
    const precedence_case cases[] = {
        {"user copy, its row naming another domain", user_row, 7, 12, "user", "Jan, 1 2026 00:00:01 GMT"},
        {"domain copy", domain_row, 7, 12, "domain", "Jan, 2 2026 00:00:02 GMT"},
        {"system copy", system_row, 7, 12, "system", "Jan, 3 2026 00:00:03 GMT"},
        {"disk file", disk, 7, 12, "disk", "build"},
        {"built-in file", builtin, 7, 12, "builtin", "build"},
        {"domain 0 with a user: neither user nor domain copy", user_row, 0, 12, "system", "Jan, 3 2026 00:00:03 GMT"},
        {"a domain without a user: no user copy", user_row, 7, 0, "domain", "Jan, 2 2026 00:00:02 GMT"},
        {"another user: not that user's copy", user_row, 7, 13, "domain", "Jan, 2 2026 00:00:02 GMT"},
        {"another domain: not that domain's copy", domain_row, 8, 12, "system", "Jan, 3 2026 00:00:03 GMT"},
        {"nothing but the system's copy, no domain", system_row, 0, 0, "system", "Jan, 3 2026 00:00:03 GMT"},
    };
    for (const precedence_case& c : cases) {
        SCOPED_TRACE(c.what);
        webpages.delete_all();
        std::filesystem::remove_all("html");
        embedded_files.clear();
        if (c.from <= user_row) add_copy("page.htm", "3", "12", "user", "Jan, 1 2026 00:00:01 GMT");
        if (c.from <= domain_row) add_copy("page.htm", "7", "", "domain", "Jan, 2 2026 00:00:02 GMT");
        if (c.from <= system_row) add_copy("page.htm", "", "", "system", "Jan, 3 2026 00:00:03 GMT");
        if (c.from <= disk) add_disk_file("html/page.htm", "disk");
        if (c.from <= builtin) add_builtin("page.htm", "builtin");
        std::string modified;
        EXPECT_EQ(file2("page.htm", c.domain, c.user, &modified), c.text);
        EXPECT_EQ(modified, std::string(c.modified) == "build" ? s(build_time_text()) : c.modified);
    }
    EXPECT_EQ(not_found_lines("page.htm"), 0);
}

TEST_F(web_file_store_test, a_copy_for_a_user_of_another_domain_row_is_not_the_domain_copy) {
    // A row with a user is never taken for the domain's copy.
    add_copy("page.htm", "7", "13", "theirs");
    add_builtin("page.htm", "builtin");
    EXPECT_EQ(file2("page.htm", 7, 12), "builtin");
    EXPECT_EQ(file2("page.htm", 7, 13), "theirs");
}

TEST_F(web_file_store_test, a_name_found_nowhere_is_empty_and_logged) {
    std::string modified;
    EXPECT_EQ(file2("missing.htm", 7, 12, &modified), "");
    EXPECT_EQ(modified, "");
    EXPECT_EQ(not_found_lines("missing.htm"), 1) << log_text();
    // Only at level 5 of the web server category.
    set_log_level(log_webserver, str("4"));
    clear_log();
    EXPECT_EQ(file2("missing.htm", 0, 0), "");
    EXPECT_EQ(not_found_lines("missing.htm"), 0);
}

TEST_F(web_file_store_test, a_copy_with_empty_content_hides_the_others) {
    add_copy("page.htm", "", "", "", "Feb, 9 2026 08:07:06 GMT");
    add_disk_file("html/page.htm", "disk");
    add_builtin("page.htm", "builtin");
    std::string modified;
    EXPECT_EQ(file2("page.htm", 0, 0, &modified), "");
    EXPECT_EQ(modified, "Feb, 9 2026 08:07:06 GMT");
    EXPECT_EQ(not_found_lines("page.htm"), 0);
}

TEST_F(web_file_store_test, an_empty_disk_file_passes_over_to_the_built_in_file) {
    add_disk_file("html/img/edit.gif", "");
    add_builtin("img/edit.gif", "GIF89a");
    std::string modified;
    EXPECT_EQ(file2("img/edit.gif", 0, 0, &modified), "GIF89a");
    EXPECT_EQ(modified, s(build_time_text()));
}

TEST_F(web_file_store_test, a_disk_file_in_a_sub_folder_and_another_web_folder) {
    add_disk_file("html/monitor/images/Help.png", "png");
    EXPECT_EQ(file2("monitor/images/Help.png", 0, 0), "png");
    add_disk_file("web/page.htm", "other folder");
    http_dir = str("web/");
    EXPECT_EQ(file2("page.htm", 0, 0), "other folder");
}

TEST_F(web_file_store_test, unsafe_names_never_reach_the_disk) {
    // Each file lies where the name would lead from "html/", so a read that
    // skipped the check would find it.
    add_disk_file("x", "outside");
    add_disk_file("html/x", "inside");
    add_disk_file("html/b", "b");
    add_disk_file("html/.hidden", "hidden");
    add_disk_file("html/c:x", "drive");
    const char* const names[] = {"../x", "/x", ".hidden", "a/../b", "c:x", "\\x", " ../x", "", "  "};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file2(name, 0, 0), "");
    }
    // What a safe name reads, to show the files are there.
    EXPECT_EQ(file2("x", 0, 0), "inside");
    EXPECT_EQ(file2("b", 0, 0), "b");
}

TEST_F(web_file_store_test, an_unsafe_name_still_matches_a_row_or_a_built_in_file) {
    add_copy("../x", "", "", "row");
    add_builtin(".hidden", "builtin");
    EXPECT_EQ(file2("../x", 0, 0), "row");
    EXPECT_EQ(file2(".hidden", 0, 0), "builtin");
}

TEST_F(web_file_store_test, safe_file_names) {
    struct name_case {
        const char* name;
        bool safe;
    };
    const name_case cases[] = {
        {"usr_index.htm", true},
        {"img/edit.gif", true},
        {" dict.txt\r\n", true},
        {"a.b/c..", false},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {"/etc/passwd", false},
        {"\\x", false},
        {".hidden", false},
        {"\t.x", false},
        {"c:x", false},
        {"c:", true},
        {"", false},
        {" \t\r\n", false},
        {"a/.b", true},
    };
    for (const name_case& c : cases) EXPECT_EQ(is_safe_file_name(str(c.name)), c.safe) << c.name;
}

TEST_F(web_file_store_test, a_name_differing_only_in_case_finds_nothing) {
    add_copy("Page.htm", "", "", "row");
    add_disk_file("html/Disk.htm", "disk");
    add_builtin("img/edit.gif", "GIF89a");
    EXPECT_EQ(file2("page.htm", 0, 0), "");
    EXPECT_EQ(file2("IMG/edit.gif", 0, 0), "");
    EXPECT_EQ(not_found_lines("IMG/edit.gif"), 1);
    // The disk is what the file system makes of it; on ours, names have case.
    EXPECT_EQ(file2("disk.htm", 0, 0), "");
}

TEST_F(web_file_store_test, the_byte_order_mark) {
    add_copy("copy.htm", "7", "", bom + "domain");
    add_disk_file("html/disk.htm", bom + "disk");
    add_builtin("builtin.htm", bom + "builtin");
    str modified;
    // get_file2 hands the bytes out as they are.
    EXPECT_EQ(s(get_file2(str("copy.htm"), modified, 7, 0)), bom + "domain");
    EXPECT_EQ(s(get_web_file(str("copy.htm"), modified, 7, 0)), "domain");
    EXPECT_EQ(s(get_web_file(str("disk.htm"))), "disk");
    EXPECT_EQ(s(get_web_file(str("builtin.htm"))), "builtin");
    // The domain's default keeps the mark of a copy and of a disk file and
    // drops it from a built-in file.
    EXPECT_EQ(s(get_domain_web_file(str("copy.htm"), 7)), bom + "domain");
    EXPECT_EQ(s(get_domain_web_file(str("disk.htm"), 7)), bom + "disk");
    EXPECT_EQ(s(get_domain_web_file(str("builtin.htm"), 7)), "builtin");
    // Only a leading mark goes.
    add_builtin("inner.htm", "a" + bom);
    EXPECT_EQ(s(get_web_file(str("inner.htm"))), "a" + bom);
}

TEST_F(web_file_store_test, the_domain_default) {
    add_copy("page.htm", "7", "12", "user");
    add_builtin("page.htm", "builtin");
    // A user's copy is never the domain's default.
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 7)), "builtin");
    add_copy("page.htm", "", "", "system");
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 7)), "system");
    add_copy("page.htm", "7", "", "domain");
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 7)), "domain");
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 8)), "system");
    // Domain 0: every row ignored, the system's copy too.
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 0)), "builtin");
    add_disk_file("html/page.htm", "disk");
    EXPECT_EQ(s(get_domain_web_file(str("page.htm"), 0)), "disk");
    EXPECT_EQ(not_found_lines("page.htm"), 0);
    EXPECT_EQ(s(get_domain_web_file(str("none.htm"), 7)), "");
    EXPECT_EQ(not_found_lines("none.htm"), 1);
}

TEST_F(web_file_store_test, deleting_copies) {
    struct delete_case {
        const char* what;
        bool user_copy, domain_copy, system_copy;
        int domain, user;
        const char* left;  // the copies still there: u, d, s
    };
    const delete_case cases[] = {
        {"a user's copy goes first", true, true, true, 7, 12, "ds"},
        {"without a user's copy the domain's goes", false, true, true, 7, 12, "s"},
        {"a domain alone removes its copy", true, true, true, 7, 0, "us"},
        {"the system's copy stays when a domain is given", false, false, true, 7, 12, "s"},
        {"another domain's copy stays", false, true, true, 8, 0, "ds"},
        {"domain 0 removes the system's copy", true, true, true, 0, 0, "ud"},
        {"domain 0 with a user still removes the system's copy", true, true, true, 0, 12, "ud"},
    };
    for (const delete_case& c : cases) {
        SCOPED_TRACE(c.what);
        webpages.delete_all();
        int u = c.user_copy ? add_copy("page.htm", "7", "12", "user") : 0;
        int d = c.domain_copy ? add_copy("page.htm", "7", "", "domain") : 0;
        int sys = c.system_copy ? add_copy("page.htm", "", "", "system") : 0;
        delete_file(str("page.htm"), c.domain, c.user);
        std::string left;
        if (u && webpages.has_row(u)) left += "u";
        if (d && webpages.has_row(d)) left += "d";
        if (sys && webpages.has_row(sys)) left += "s";
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(web_file_store_test, a_deleted_copy_leaves_no_row_file) {
    int row = add_copy("page.htm", "", "", "system");
    std::string row_file = "webpages/" + std::to_string(row) + ".xml";
    EXPECT_TRUE(std::filesystem::exists(row_file));
    delete_file(str("page.htm"), 0, 0);
    EXPECT_FALSE(std::filesystem::exists(row_file));
    EXPECT_EQ(file2("page.htm", 0, 0), "");
}

TEST_F(web_file_store_test, the_build_time_has_the_form_of_the_row_time_stamps) {
    std::string text = s(build_time_text());
    EXPECT_TRUE(std::regex_match(text, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec), [1-9][0-9]? "
                                                  "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
        << text;
}

TEST_F(web_file_store_test, the_lock_is_asserted) {
    std::filesystem::remove("mutex.txt");
    str modified;
    ctrl_run_mutex.unlock("store_test", __LINE__);
    get_file2(str("x"), modified, 0, 0);
    delete_file(str("x"), 0, 0);
    ctrl_run_mutex.lock("store_test", __LINE__);
    std::string report = read_file("mutex.txt");
    EXPECT_NE(report.find("Must own: get_file2"), std::string::npos) << report;
    EXPECT_NE(report.find("Must own: delete_file"), std::string::npos) << report;
    std::filesystem::remove("mutex.txt");
}

// A public file is remembered with what it was drawn from; without the
// lock it is answered only while that still holds: no row of webpages
// changed and the disk file (or its absence) is the same.
TEST_F(web_file_store_test, a_public_file_is_answered_without_the_lock_only_while_it_is_current) {
    auto current = [](const char* name) {
        str text("unset"), modified("unset");
        if (!find_current_public_file(str(name), text, modified)) return std::string("not current");
        EXPECT_EQ(s(modified), s(build_time_text()));
        return s(text);
    };
    auto public_file = [](const char* name) {
        str modified;
        return s(get_public_web_file(str(name), modified));
    };
    add_disk_file("html/css/site.css", "body {}");
    add_builtin("css/built.css", bom + "p {}");
    EXPECT_EQ(current("css/site.css"), "not current") << "never looked up";
    EXPECT_EQ(public_file("css/site.css"), "body {}");
    EXPECT_EQ(public_file("css/built.css"), "p {}");
    EXPECT_EQ(current("css/site.css"), "body {}");
    EXPECT_EQ(current("css/built.css"), "p {}") << "the byte-order mark dropped, as get_web_file drops it";

    // The disk file changes: it is read again under the lock.
    add_disk_file("html/css/site.css", "body { margin: 0 }");
    EXPECT_EQ(current("css/site.css"), "not current");
    EXPECT_EQ(public_file("css/site.css"), "body { margin: 0 }");
    EXPECT_EQ(current("css/site.css"), "body { margin: 0 }");
    // A disk file now stands before the built-in one.
    add_disk_file("html/css/built.css", "em {}");
    EXPECT_EQ(current("css/built.css"), "not current");
    EXPECT_EQ(public_file("css/built.css"), "em {}");
    std::filesystem::remove("html/css/built.css");
    EXPECT_EQ(current("css/built.css"), "not current");
    EXPECT_EQ(public_file("css/built.css"), "p {}");

    // Any change of webpages may be the system's copy of the name, which
    // comes first: such a copy is never answered without the lock.
    int row = add_copy("css/site.css", "", "", "copy");
    EXPECT_EQ(current("css/site.css"), "not current");
    EXPECT_EQ(current("css/built.css"), "not current");
    EXPECT_EQ(public_file("css/site.css"), "copy");
    EXPECT_EQ(current("css/site.css"), "not current");
    webpages.delete_row(row);
    EXPECT_EQ(public_file("css/site.css"), "body { margin: 0 }");
    EXPECT_EQ(current("css/site.css"), "body { margin: 0 }");

    // A name found nowhere is not remembered, and still logged each time.
    EXPECT_EQ(public_file("css/missing.css"), "");
    EXPECT_EQ(current("css/missing.css"), "not current");
    EXPECT_EQ(not_found_lines("css/missing.css"), 1);
}

}  // namespace
