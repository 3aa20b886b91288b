// Tests that every built-in image, phone menu and provisioning or definition
// file has content its reader takes: images with their format's signature
// and a size, XML documents that parse to their root element with each
// element closed, templates with balanced braces, the definition files that
// load with the defaults the system offers, the default configuration
// archive that lists, and a text in every language for each phone menu text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/xml.h"
#include "db/dialplans.h"
#include "db/tar_archive.h"
#include "db/time_zones.h"
#include "store_fixture.h"

using namespace store_test;

namespace {

class built_in_content_test : public store_fixture {};

unsigned big16(const std::string& b, size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
}
unsigned little16(const std::string& b, size_t at) { return big16(b, at) >> 8 | (big16(b, at) & 0xFF) << 8; }

// Width and height from the header of a PNG, GIF or baseline JPEG; 0 x 0
// when the signature is not the one the name's ending promises.
void image_size(const std::string& name, const std::string& b, unsigned& width, unsigned& height) {
    width = height = 0;
    if (name.ends_with(".png") && b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
        b.compare(12, 4, "IHDR") == 0) {
        width = big16(b, 16) << 16 | big16(b, 18);
        height = big16(b, 20) << 16 | big16(b, 22);
    } else if (name.ends_with(".gif") && b.size() > 13 && b.compare(0, 6, "GIF89a") == 0 && b.back() == ';') {
        width = little16(b, 6);
        height = little16(b, 8);
    } else if (name.ends_with(".jpg") && b.size() > 4 && b.compare(0, 2, "\xff\xd8") == 0 &&
               b.compare(b.size() - 2, 2, "\xff\xd9") == 0) {
        // Segments follow the start marker until the frame header.
        for (size_t at = 2; at + 9 < b.size(); at += 2 + big16(b, at + 2)) {
            if (static_cast<unsigned char>(b[at]) != 0xFF) return;
            if (static_cast<unsigned char>(b[at + 1]) == 0xC0) {
                height = big16(b, at + 5);
                width = big16(b, at + 7);
                return;
            }
        }
    }
}

// Whether every element opened in the text is closed in order, the way a
// strict XML reader requires; comments, declarations and text are skipped.
bool elements_balance(const std::string& text, std::string& root) {
    std::vector<std::string> open;
    root.clear();
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        if (text.compare(at, 4, "<!--") == 0) {
            at = text.find("-->", at);
            if (at == std::string::npos) return false;
            continue;
        }
        size_t end = text.find('>', at);
        if (end == std::string::npos) return false;
        std::string tag = text.substr(at + 1, end - at - 1);
        if (tag.starts_with("?")) continue;
        if (tag.starts_with("/")) {
            if (open.empty() || open.back() != tag.substr(1)) return false;
            open.pop_back();
            continue;
        }
        std::string element = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (root.empty()) root = element;
        if (!tag.ends_with("/")) open.push_back(element);
    }
    return open.empty() && !root.empty();
}

TEST_F(built_in_content_test, every_image_menu_and_provisioning_file_is_readable) {
    struct group_case {
        const char* group;
        void (*enter)();
    };
    const group_case groups[] = {
        {"images", register_images},
        {"phone menus", register_phone_menus},
        {"provisioning and definition files", register_provisioning_files},
    };
    int images = 0, documents = 0, templates = 0, archives = 0;
    for (const group_case& g : groups) {
        embedded_files.clear();
        g.enter();
        for (const auto& entry : embedded_files) {
            std::string name = s(entry.first);
            std::string bytes = s(find_embedded_file(entry.first));
            SCOPED_TRACE(std::string(g.group) + ": " + name);
            ASSERT_FALSE(bytes.empty());
            if (name.ends_with(".png") || name.ends_with(".gif") || name.ends_with(".jpg")) {
                unsigned width = 0, height = 0;
                image_size(name, bytes, width, height);
                EXPECT_TRUE(width > 0 && width <= 800 && height > 0 && height <= 200) << width << " x " << height;
                images++;
            } else if (name.ends_with(".xml")) {
                std::string root;
                EXPECT_TRUE(elements_balance(bytes, root));
                xml_element parsed(z(bytes), xml_element::document);
                EXPECT_EQ(s(parsed.tag()), root);
                documents++;
            } else if (name.ends_with(".tar")) {
                std::vector<std::string> listed;
                EXPECT_TRUE(tar_walk(z(bytes), [&listed](const tar_entry& e) {
                    listed.push_back(s(e.name));
                    return true;
                }));
                EXPECT_NE(std::find(listed.begin(), listed.end(), "domains/1.xml"), listed.end());
                archives++;
            } else {
                // The text templates of the phones: every keyword closed.
                EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '{'), std::count(bytes.begin(), bytes.end(), '}'));
                templates++;
            }
        }
    }
    EXPECT_EQ(images, 253);
    EXPECT_EQ(archives, 1);
    EXPECT_EQ(documents, 28 + 10);
    EXPECT_EQ(templates, 10);
}

TEST_F(built_in_content_test, the_definition_files_load_with_their_defaults) {
    register_provisioning_files();
    dialplan_defs.clear();
    load_dialplans(find_embedded_file(str("dialplans.xml")));
    EXPECT_EQ(s(default_dialplan_name), "default");
    for (const char* plan : {"default", "nanpa", "europe"})
        for (const char* vendor : {"yealink", "Polycom", "Aastra", "Cisco"})
            EXPECT_NE(s(get_dialplan(str(plan), str(vendor))), "") << plan << " " << vendor;
    // A plan the file does not name falls back to the default one.
    EXPECT_EQ(s(get_dialplan(str("nowhere"), str("Cisco"))), s(get_dialplan(str("default"), str("Cisco"))));

    load_time_zones_text(find_embedded_file(str("timezones.xml")));
    EXPECT_GT(time_zones.size(), 50u);
    const time_zone& berlin = time_zones[str("Europe/Berlin")];
    EXPECT_EQ(berlin.gmt_offset, 3600);
    EXPECT_EQ(berlin.dst_offset, 3600);
    EXPECT_EQ(berlin.dst_start_week_of_month, 9);
    EXPECT_EQ(berlin.dst_start_time, 7200);
    EXPECT_EQ(time_zones[str("Asia/Kolkata")].gmt_offset, 19800);
    EXPECT_EQ(time_zones[str("America/New_York")].dst_stop_month, 11);
    // Summer time in Berlin: 12:00 GMT on 1 July is 14:00 local.
    EXPECT_EQ(to_local_time(1782907200, str("Europe/Berlin")).hour, 14);
    EXPECT_EQ(to_local_time(1782907200, str("GMT")).hour, 12);
}

// The text ids of a phone file with their texts, as <Text id="...">...</Text>.
std::map<std::string, std::string> text_ids(const std::string& file) {
    std::map<std::string, std::string> ids;
    const std::string open = "<Text id=\"";
    for (size_t at = file.find(open); at != std::string::npos; at = file.find(open, at + 1)) {
        size_t id_end = file.find('"', at + open.size());
        size_t text_start = file.find('>', id_end) + 1;
        ids[file.substr(at + open.size(), id_end - at - open.size())] =
            file.substr(text_start, file.find('<', text_start) - text_start);
    }
    return ids;
}

TEST_F(built_in_content_test, every_menu_text_has_each_language) {
    register_phone_menus();
    std::set<std::string> used;
    for (const auto& entry : embedded_files) {
        std::string name = s(entry.first);
        if (name.find("_lang_") != std::string::npos) continue;
        for (const auto& id : text_ids(s(find_embedded_file(entry.first)))) used.insert(id.first);
    }
    EXPECT_GT(used.size(), 20u);
    auto english = text_ids(s(find_embedded_file(str("velk/gui_lang_EN.xml"))));
    for (const char* language : {"EN", "DE", "IT", "FR", "NL", "RU", "TR"}) {
        SCOPED_TRACE(language);
        auto texts = text_ids(s(find_embedded_file(str("velk/gui_lang_") + str(language) + str(".xml"))));
        int translated = 0;
        for (const std::string& id : used) {
            EXPECT_FALSE(texts[id].empty()) << id;
            if (texts[id] != english[id]) translated++;
        }
        // Words like "OK" or "Menu" may be the same; most are not.
        if (std::string(language) != "EN") {
            EXPECT_GT(translated, static_cast<int>(used.size()) * 3 / 4);
        }
        auto web = text_ids(s(find_embedded_file(str("velk/web_lang_") + str(language) + str(".xml"))));
        EXPECT_EQ(web.size(), text_ids(s(find_embedded_file(str("velk/web_lang_EN.xml")))).size());
    }
}

}  // namespace
