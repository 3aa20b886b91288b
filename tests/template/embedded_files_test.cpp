// Tests of the built-in files: the registry the program carries (every name
// of every group, every file of template/files/ among them with its bytes)
// and the cleaning of comment and section-marker lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "store_fixture.h"

using namespace store_test;

namespace {

class embedded_files_test : public store_fixture {};

std::set<std::string> registered_names() {
    std::set<std::string> names;
    for (const auto& entry : embedded_files) names.insert(s(entry.first));
    return names;
}

TEST_F(embedded_files_test, each_group_enters_its_names) {
    struct group_case {
        const char* group;
        void (*enter)();
        size_t count;
        const char* first;
        const char* last;
    };
    const group_case groups[] = {
        {"e-mail and message templates", register_email_templates, 18, "email_cdr.htm", "email_usr_cdr.htm"},
        {"user pages", register_user_pages, 116, "usr_adrbook2.htm", "wac/js/XML_responses.js"},
        {"domain pages", register_domain_pages, 61, "dom_acclist.htm", "dom_bulk_update.htm"},
        {"system pages and shared scripts", register_admin_pages, 62, "reg_appear.htm", "reg_external.htm"},
        {"dictionary and help links", register_dictionary_files, 2, "dict.txt", "helplinks.txt"},
        {"images", register_images, 253, "img/add_new.gif", "monitor/images/Logout.png"},
        {"phone menus", register_phone_menus, 27, "velk/adrbook.xml", "velk/web_lang_TR.xml"},
        {"provisioning and definition files", register_provisioning_files, 21, "aastra_mac.txt", "yealink_mac.txt"},
    };
    size_t total = 0;
    for (const group_case& g : groups) {
        SCOPED_TRACE(g.group);
        embedded_files.clear();
        g.enter();
        EXPECT_EQ(embedded_files.size(), g.count);
        EXPECT_EQ(embedded_files.count(str(g.first)), 1u);
        EXPECT_EQ(embedded_files.count(str(g.last)), 1u);
        total += g.count;
    }
    EXPECT_EQ(total, 560u);
}

TEST_F(embedded_files_test, the_registry_holds_every_name_and_every_file) {
    register_embedded_files();
    EXPECT_EQ(embedded_files.size(), 560u);
    // The names the rest of the program asks for by themselves.
    for (const char* name :
         {"login.htm", "reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm", "robots.txt",
          "email_voicemail.htm", "pnp.xml", "ringtones.xml", "dialplans.xml", "timezones.xml", "default.tar",
          "dict.txt", "helplinks.txt", "img/speaker.gif", "img/delete.gif", "img/edit.gif", "favicon.ico", "style.css"})
        EXPECT_EQ(embedded_files.count(str(name)), 1u) << name;

    // Every file written under template/files/ is a registered name and
    // carries its bytes; the cleaned texts are compared after cleaning.
    const std::set<std::string> cleaned = {"pnp.xml",       "ringtones.xml", "dialplans.xml",
                                           "reg_texts.htm", "dom_texts.htm", "dom_usr_texts.htm"};
    // The images and the default configuration archive, made by the build,
    // and the library the build copies count the same way.
    const std::filesystem::path files = TEMPLATE_FILES_DIR, built = TEMPLATE_BUILT_DIR,
                                library_files = TEMPLATE_LIBRARY_FILES_DIR;
    std::set<std::string> names = registered_names();
    std::set<std::string> with_bytes;
    for (const std::filesystem::path& folder : {files, built, library_files})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == "images.stamp") continue;
            std::string name = entry.path().lexically_relative(folder).generic_string();
            SCOPED_TRACE(name);
            EXPECT_TRUE(names.count(name)) << "a file under template/files/ or of the build that no group names";
            std::string content = read_file(entry.path().string());
            if (content.empty() || cleaned.count(name)) continue;
            with_bytes.insert(name);
            EXPECT_EQ(s(find_embedded_file(z(name))), content);
        }
    EXPECT_TRUE(with_bytes.count("wac/js/library/jquery.js")) << "the build copies Debian's jQuery";
    for (const char* name : {"robots.txt", "favicon.ico", "style.css"}) EXPECT_TRUE(with_bytes.count(name)) << name;
    // A name without a file carries no bytes and counts as missing.
    for (const auto& entry : embedded_files) {
        std::string name = s(entry.first);
        if (with_bytes.count(name) || cleaned.count(name)) continue;
        if (std::filesystem::exists(files / name) || std::filesystem::exists(built / name)) continue;
        EXPECT_EQ(entry.second.length, 0) << name;
        EXPECT_EQ(s(find_embedded_file(entry.first)), "") << name;
    }
}

TEST_F(embedded_files_test, the_first_built_in_files) {
    register_embedded_files();
    std::string robots = s(find_embedded_file(str("robots.txt")));
    EXPECT_NE(robots.find("User-agent: *"), std::string::npos);
    EXPECT_NE(robots.find("Disallow: /\n"), std::string::npos);
    // An icon directory of one image.
    std::string icon = s(find_embedded_file(str("favicon.ico")));
    ASSERT_GE(icon.size(), 22u);
    EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_NE(s(find_embedded_file(str("style.css"))).find(".cSubmit"), std::string::npos);
}

TEST_F(embedded_files_test, registering_again_replaces_the_entry) {
    static const char first[] = "one";
    static const char second[] = "two!";
    register_embedded_file(str("a.htm"), first, 3);
    register_embedded_file(str("a.htm"), second, 4);
    EXPECT_EQ(embedded_files.size(), 1u);
    EXPECT_EQ(s(find_embedded_file(str("a.htm"))), "two!");
    register_embedded_file(str("a.htm"), nullptr, 0);
    EXPECT_EQ(s(find_embedded_file(str("a.htm"))), "");
}

TEST_F(embedded_files_test, cleaning_drops_comment_and_marker_lines) {
    struct clean_case {
        const char* what;
        const char* text;
        const char* cleaned;
    };
    const clean_case cases[] = {
        {"comment lines go, others stay", "// note\r\n<a/>\r\n", "<a/>\r\n"},
        {"after blanks and tabs", "  \t// note\r\n<a/>\r\n", "<a/>\r\n"},
        {"// running into text stays", "//note\r\n// x\r\n", "//note\r\n"},
        {"a tab does not end the word", "//\tnote\r\n", "//\tnote\r\n"},
        {"a marker after // goes", "// <!-- vendor snom on -->\r\nx\r\n", "x\r\n"},
        {"section markers go, the lines between stay",
         "<!-- vendor snom on -->\r\n<snom/>\r\n<!-- vendor snom off -->\r\n", "<snom/>\r\n"},
        {"a marker in capitals goes", "  <!-- VENDOR Yealink OFF -->\r\ny\r\n", "y\r\n"},
        {"a marker of four words stays", "<!-- vendor snom -->\r\n", "<!-- vendor snom -->\r\n"},
        {"a marker of six words goes", "<!-- vendor snom on --> more\r\n", ""},
        {"an ordinary comment stays", "<!-- vendors x y -->\r\n", "<!-- vendors x y -->\r\n"},
        {"LF line ends become CR LF, the last line's too", "a\nb\nc", "a\r\nb\r\nc\r\n"},
        {"CR and LF CR line ends", "a\rb\n\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"kept lines keep their case and blanks", "  Mixed Case \t\r\n\r\n", "  Mixed Case \t\r\n\r\n"},
        {"a leading byte-order mark goes", "\xEF\xBB\xBF<x/>\n", "<x/>\r\n"},
        {"nothing left", "// only\n", ""},
    };
    for (const clean_case& c : cases) {
        SCOPED_TRACE(c.what);
        embedded_files.clear();
        add_builtin("pnp.xml", c.text);
        filter_embedded_file(str("pnp.xml"));
        EXPECT_EQ(s(find_embedded_file(str("pnp.xml"))), c.cleaned);
        EXPECT_EQ(embedded_files[str("pnp.xml")].length, static_cast<int>(std::string(c.cleaned).size()));
    }
}

TEST_F(embedded_files_test, cleaning_a_missing_file_leaves_it_missing) {
    filter_embedded_file(str("ringtones.xml"));
    ASSERT_EQ(embedded_files.count(str("ringtones.xml")), 1u);
    EXPECT_EQ(embedded_files[str("ringtones.xml")].length, 0);
    clear_log();
    str modified;
    EXPECT_EQ(s(get_web_file(str("ringtones.xml"), modified, 0, 0)), "");
    EXPECT_EQ(not_found_lines("ringtones.xml"), 1);
}

TEST_F(embedded_files_test, a_system_copy_at_start_up_becomes_the_cleaned_built_in_file) {
    add_builtin("pnp.xml", "<registered/>\n");
    add_copy("pnp.xml", "", "", "// edited\n<custom/>\n");
    // A domain's or a user's copy is not read by the cleaning.
    add_copy("dialplans.xml", "7", "", "<domain/>\n");
    add_builtin("dialplans.xml", "// x\n<plans/>\n");
    filter_embedded_file(str("pnp.xml"));
    filter_embedded_file(str("dialplans.xml"));
    EXPECT_EQ(s(get_web_file(str("pnp.xml"))), "// edited\n<custom/>\n");
    delete_file(str("pnp.xml"), 0, 0);
    EXPECT_EQ(s(get_web_file(str("pnp.xml"))), "<custom/>\r\n");
    EXPECT_EQ(s(find_embedded_file(str("dialplans.xml"))), "<plans/>\r\n");
}

TEST_F(embedded_files_test, start_up_cleans_the_six_texts_of_the_web_folder) {
    const char* const names[] = {"pnp.xml",       "ringtones.xml", "dialplans.xml",
                                 "reg_texts.htm", "dom_texts.htm", "dom_usr_texts.htm"};
    for (const char* name : names) add_disk_file(std::string("html/") + name, std::string("// c\n") + name + "\n");
    add_disk_file("html/timezones.xml", "// kept\n");
    register_embedded_files();
    for (const char* name : names) EXPECT_EQ(s(find_embedded_file(str(name))), std::string(name) + "\r\n") << name;
    // The time zones are not among them: the disk file stays in force as it is.
    EXPECT_EQ(s(find_embedded_file(str("timezones.xml"))).find("// kept"), std::string::npos);
    EXPECT_NE(s(get_web_file(str("timezones.xml"))).find("// kept"), std::string::npos);
}

}  // namespace
