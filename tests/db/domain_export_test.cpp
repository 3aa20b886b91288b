// Tests of the domain export: the names and displays of an account, carried
// files and their numbering, references written by name, and the archive
// order of the carried files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/domain_export.h"
#include "db/tar_archive.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class export_test : public root_fixture {};

int add_account(int domain, const char* type, std::initializer_list<std::pair<const char*, const char*>> names) {
    int id = (std::string(type) == "extensions" ? extensions : attendants).new_row(true);
    int u = users.new_row(true);
    put(users, u, "domain", std::to_string(domain));
    put(users, u, "type", type);
    put(users, u, "id", std::to_string(id));
    bool first = true;
    for (auto& n : names) {
        int a = user_alias.new_row(true);
        put(user_alias, a, "user", std::to_string(u));
        put(user_alias, a, "domain", std::to_string(domain));
        put(user_alias, a, "name", n.first);
        put(user_alias, a, "display", n.second);
        if (first) put(users, u, "alias", std::to_string(a));
        first = false;
    }
    return u;
}

TEST_F(export_test, document_and_files) {
    int d = domains.new_row(true);
    put(domains, d, "name", "a&b.example");
    int da = domain_alias.new_row(true);
    put(domain_alias, da, "domain", std::to_string(d));
    put(domain_alias, da, "name", "a&b.example");
    int u1 = add_account(d, "extensions", {{"A", "a"}, {"B", ""}, {"C", "c"}});
    int u2 = add_account(d, "extensions", {{"X", ""}, {"Y", "b"}, {"Z", ""}});
    int id1 = users.get(u1, "id").to_int();
    put(extensions, id1, "personal_greetings", "one two");
    put(extensions, id1, "personal", "recordings/personal" + std::to_string(u1) + "-two.wav");
    put_file("recordings/personal" + std::to_string(u1) + "-two.wav", "greeting two");
    // Voice messages: one carried, one missing, one a recording (not exported).
    for (const char* type : {"voicemail", "voicemail", "record"}) {
        int m = messages.new_row(true);
        put(messages, m, "user", std::to_string(u1));
        put(messages, m, "type", type);
        put(messages, m, "filename", "recordings/msg" + std::to_string(m) + ".wav");
    }
    put_file("recordings/msg1.wav", "message one");
    put_file("recordings/msg3.wav", "recording");
    int bl = button_lists.new_row(true);
    put(button_lists, bl, "domain", std::to_string(d));
    put(button_lists, bl, "name", "list");
    for (const char* user : {"", "0", "999", "U"}) {
        int b = buttons.new_row(true);
        put(buttons, b, "profile", std::to_string(bl));
        put(buttons, b, "user", std::string(user) == "U" ? std::to_string(u2) : user);
        put(buttons, b, "type", std::string("b") + user);
    }
    // Ten more files: an attendant with six prompts and more messages.
    int att = add_account(d, "attendants", {{"AA", ""}});
    int att_id = users.get(att, "id").to_int();
    for (const char* c : {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"}) {
        put(attendants, att_id, c, std::string("recordings/") + c + ".wav");
        put_file(std::string("recordings/") + c + ".wav", c);
    }
    for (int i = 0; i < 4; i++) {
        int m = messages.new_row(true);
        put(messages, m, "user", std::to_string(u2));
        put(messages, m, "filename", "recordings/extra" + std::to_string(i) + ".wav");
        put_file("recordings/extra" + std::to_string(i) + ".wav", "extra");
    }

    str archive = export_domain(d);
    std::vector<std::string> names;
    std::map<std::string, std::string> data;
    ASSERT_TRUE(tar_walk(archive, [&](const tar_entry& e) {
        names.push_back(s(e.name));
        data[s(e.name)] = s(e.data);
        return true;
    }));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "domain.xml");
    const std::vector<std::string> order = {"domain.xml", "1", "10", "11", "12", "2", "3",
                                            "4",          "5", "6",  "7",  "8",  "9"};
    EXPECT_EQ(names, order);
    std::string doc = data["domain.xml"];
    EXPECT_EQ(doc.compare(0, 23, "<?xml version=\"1.0\"?>\r\n"), 0);
    EXPECT_NE(doc.find("<domains><name>a&amp;b.example</name></domains><alias>a&amp;b.example</alias>"),
              std::string::npos);
    EXPECT_NE(doc.find("<primary>A</primary><pd>a</pd><alias>B C</alias><ad>c</ad>"), std::string::npos);
    EXPECT_NE(doc.find("<primary>X</primary><pd></pd><alias>Y Z</alias><ad>b </ad>"), std::string::npos);
    // Greeting "one" has no file; "two" is carried as file 1 and is the active one.
    EXPECT_NE(doc.find("<personal>1</personal><personal_greetings>1</personal_greetings>"), std::string::npos);
    EXPECT_EQ(data["1"], "greeting two");
    EXPECT_EQ(data["2"], "message one");
    EXPECT_EQ(doc.find("msg2"), std::string::npos);
    EXPECT_EQ(doc.find("<type>record</type>"), std::string::npos);
    EXPECT_NE(doc.find("<messages><type>voicemail</type></messages>"), std::string::npos);
    // Buttons: empty user left out, 0 kept, a missing account left out, an account by name.
    EXPECT_NE(doc.find("<buttons><type>b</type></buttons>"), std::string::npos);
    EXPECT_NE(doc.find("<buttons><type>b0</type><user>0</user></buttons>"), std::string::npos);
    EXPECT_NE(doc.find("<buttons><type>b999</type></buttons>"), std::string::npos);
    EXPECT_NE(doc.find("<buttons><type>bU</type><user>X</user></buttons>"), std::string::npos);
}

}  // namespace
