// Tests of the domain import: an export, delete and import gives the same
// domain back (rows, references and file contents); a document cannot move
// or change existing accounts, nor make a column name a file it did not
// carry; references are resolved whatever the element order.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/account_delete.h"
#include "db/account_order.h"
#include "db/domain_export.h"
#include "db/domain_import.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/tar_archive.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class import_test : public root_fixture {
protected:
    http_session admin;
    void SetUp() override {
        root_fixture::SetUp();
        admin.level = level_administrator;
    }
    int new_domain(const char* name, const char* aliases = "") {
        admin.erase(str("domain"));
        return create_domain(admin, str(name), str(aliases));
    }
};

std::string file_or_missing(const std::string& path) {
    if (path.empty()) return "(none)";
    std::string content = read_file(path);
    return content.empty() ? "(missing " + path + ")" : "file:" + content;
}

std::string name_of(db_table& t, const std::string& id) {
    if (id.empty()) return "";
    int row = std::stoi(id);
    return row > 0 && t.has_row(row) ? get(t, row, "name") : "(dangling " + id + ")";
}

std::string primary_of(int account) {
    return account > 0 && users.has_row(account) ? get(user_alias, std::stoi(get(users, account, "alias")), "name")
                                                 : "(dangling)";
}

std::vector<int> rows_where(db_table& t, const char* column, const std::string& value) {
    std::vector<int> out;
    for (int row = t.first_row(); row; row = t.next_row(row))
        if (get(t, row, column) == value) out.push_back(row);
    return out;
}

// The cells of a row without the named columns, as "column=value" lines.
std::map<std::string, std::string> cells(db_table& t, int row, std::set<std::string> skip) {
    std::map<str, str> all;
    t.get_row(row, all);
    std::map<std::string, std::string> out;
    for (const auto& c : all)
        if (!c.second.empty() && !skip.count(s(c.first))) out[s(c.first)] = s(c.second);
    return out;
}

void add_cells(std::map<std::string, std::string>& out, const std::string& prefix,
               const std::map<std::string, std::string>& c) {
    for (const auto& x : c) out[prefix + x.first] = x.second;
}

// The domain as a map independent of row numbers and file names: every
// reference by name, every carried file by its content.
std::map<std::string, std::string> dump(int d) {
    std::map<std::string, std::string> out;
    std::string ds = std::to_string(d);
    auto dom = cells(domains, d, {"default_dialplan", "moh"});
    add_cells(out, "domain/", dom);
    out["domain/default_dialplan"] = name_of(dial_plan, get(domains, d, "default_dialplan"));
    out["domain/moh"] = name_of(mohs, get(domains, d, "moh"));
    for (int r : rows_where(domain_alias, "domain", ds)) out["domain/alias/" + get(domain_alias, r, "name")] = "";
    int n = 0;
    for (int r : rows_where(adrbook, "domain", ds))
        if (get(adrbook, r, "user").empty())
            add_cells(out, "adrbook/" + std::to_string(n++) + "/", cells(adrbook, r, {"domain"}));
    for (int u : rows_where(users, "domain", ds)) {
        std::string p = "account/" + primary_of(u) + "/";
        add_cells(out, p, cells(users, u, {"id", "alias", "domain", "dial_plan"}));
        out[p + "dial_plan"] = name_of(dial_plan, get(users, u, "dial_plan"));
        for (int a : rows_where(user_alias, "user", std::to_string(u)))
            out[p + "name/" + get(user_alias, a, "name")] = get(user_alias, a, "display");
        std::string type = get(users, u, "type");
        int id = std::stoi(get(users, u, "id"));
        std::string b = p + "body/";
        if (type == "extensions") {
            add_cells(out, b, cells(extensions, id, {"name_use", "personal_greetings", "personal", "picture"}));
            out[b + "name_use"] = get(extensions, id, "name_use") == "true"
                                      ? file_or_missing("recordings/name" + std::to_string(u) + ".wav")
                                      : "";
            std::string greetings;
            str list = extensions.get(id, "personal_greetings");
            for (int i = 0;; i++) {
                str g = list.word(i, str(" "));
                if (g.empty()) break;
                greetings += file_or_missing("recordings/personal" + std::to_string(u) + "-" + s(g) + ".wav") + ";";
            }
            out[b + "greetings"] = greetings;
            out[b + "personal"] = file_or_missing(get(extensions, id, "personal"));
            std::string picture = get(extensions, id, "picture");
            std::string marker = "http://{x-pre-http}/images";
            out[b + "picture"] =
                picture.find(marker) == 0 ? file_or_missing("recordings" + picture.substr(marker.size())) : picture;
            int m = 0;
            for (int r : rows_where(messages, "user", std::to_string(u))) {
                std::string mp = b + "message/" + std::to_string(m++) + "/";
                add_cells(out, mp, cells(messages, r, {"user", "filename"}));
                out[mp + "filename"] = file_or_missing(get(messages, r, "filename"));
            }
            int a = 0;
            for (int r : rows_where(adrbook, "user", std::to_string(u)))
                add_cells(out, b + "adrbook/" + std::to_string(a++) + "/", cells(adrbook, r, {"user", "domain"}));
        } else if (type == "attendants") {
            add_cells(out, b, cells(attendants, id, {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"}));
            for (const char* c : {"wavfile", "wf1", "wf5"}) out[b + c] = file_or_missing(get(attendants, id, c));
        } else if (type == "acds") {
            add_cells(out, b, cells(acds, id, {"wavfile0", "wavfile9", "moh"}));
            for (const char* c : {"wavfile0", "wavfile9"}) out[b + c] = file_or_missing(get(acds, id, c));
            out[b + "moh"] = name_of(mohs, get(acds, id, "moh"));
        } else if (type == "ivrnodes") {
            add_cells(out, b, cells(ivrnodes, id, {"wavfile"}));
            out[b + "wavfile"] = file_or_missing(get(ivrnodes, id, "wavfile"));
        } else if (type == "colines") {
            add_cells(out, b, cells(colines, id, {"trunk"}));
            out[b + "trunk"] = name_of(trunks, get(colines, id, "trunk"));
        } else {
            add_cells(out, b, cells(table_by_name(str(type.c_str())), id, {}));
        }
    }
    for (int t : rows_where(trunks, "domain", ds))
        add_cells(out, "trunk/" + get(trunks, t, "name") + "/",
                  cells(trunks, t, {"domain", "uuid", "status", "minor"}));
    for (int pl : rows_where(dial_plan, "domain", ds)) {
        std::string p = "plan/" + get(dial_plan, pl, "name") + "/";
        add_cells(out, p, cells(dial_plan, pl, {"domain"}));
        int e = 0;
        for (int r : rows_where(dial_plan_entry, "id", std::to_string(pl))) {
            std::string ep = p + "entry/" + std::to_string(e++) + "/";
            add_cells(out, ep, cells(dial_plan_entry, r, {"id", "trunk"}));
            out[ep + "trunk"] = name_of(trunks, get(dial_plan_entry, r, "trunk"));
        }
    }
    for (int l : rows_where(button_lists, "domain", ds)) {
        std::string p = "buttons/" + get(button_lists, l, "name") + "/";
        add_cells(out, p, cells(button_lists, l, {"domain"}));
        int k = 0;
        for (int r : rows_where(buttons, "profile", std::to_string(l))) {
            std::string bp = p + std::to_string(k++) + "/";
            add_cells(out, bp, cells(buttons, r, {"profile", "user"}));
            std::string user = get(buttons, r, "user");
            out[bp + "user"] = user.empty() || user == "0" ? user : primary_of(std::stoi(user));
        }
    }
    return out;
}

int account(http_session& session, int d, const char* type, std::vector<const char*> names) {
    session.set(str("domain"), str(std::to_string(d).c_str()));
    session.erase(str("id"));
    std::vector<str> list;
    for (const char* n : names) list.push_back(str(n));
    int u = create_user(session, list, str(type));
    EXPECT_NE(u, 0) << names[0];
    int row = table_by_name(str(type)).new_row(true);
    put(users, u, "id", std::to_string(row));
    return u;
}

int type_row(int u) { return std::stoi(get(users, u, "id")); }

struct archive_entries {
    std::map<std::string, std::string> files;
};

str make_archive(const std::string& doc, std::map<std::string, std::string> files = {}) {
    tar_archive a;
    a.add_file(str("domain.xml"), z(doc));
    for (const auto& f : files) a.add_file(z(f.first), z(f.second));
    return a.finish();
}

TEST_F(import_test, export_delete_import_gives_the_domain_back) {
    int d = new_domain("example.com", "alt.example.com");
    ASSERT_NE(d, 0);
    int moh = mohs.new_row(true);
    put(mohs, moh, "name", "jazz");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    put(trunks, trunk, "domain", std::to_string(d));
    put(trunks, trunk, "outbound_proxy", "sip.carrier.example");
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "local");
    put(dial_plan, plan, "domain", std::to_string(d));
    for (const char* pattern : {"911", "1*"}) {
        int e = dial_plan_entry.new_row(false);
        put(dial_plan_entry, e, "id", std::to_string(plan));
        put(dial_plan_entry, e, "pattern", pattern);
        put(dial_plan_entry, e, "trunk", std::to_string(trunk));
    }
    put(domains, d, "default_dialplan", std::to_string(plan));
    put(domains, d, "moh", std::to_string(moh));
    put(domains, d, "country_code", "1");
    int wide = adrbook.new_row(false);
    put(adrbook, wide, "domain", std::to_string(d));
    put(adrbook, wide, "first", "Pizza");
    put(adrbook, wide, "number", "+15550100");

    int ext = account(admin, d, "extensions", {"100", "alice"});
    int x = type_row(ext);
    put(users, ext, "dial_plan", std::to_string(plan));
    put(users, ext, "email_cdr", "alice@example.com");
    put(extensions, x, "first_name", "Alice & <Co>");
    put(extensions, x, "name_use", "true");
    put_file("recordings/name" + std::to_string(ext) + ".wav", "alice's name");
    put(extensions, x, "personal_greetings", "day night");
    put_file("recordings/personal" + std::to_string(ext) + "-day.wav", "day greeting");
    put_file("recordings/personal" + std::to_string(ext) + "-night.wav", "night greeting");
    put(extensions, x, "personal", "recordings/personal" + std::to_string(ext) + "-night.wav");
    put(extensions, x, "picture", "http://{x-pre-http}/images/alice.bmp");
    put_file("recordings/alice.bmp", "BMPBYTES");
    int msg = messages.new_row(false);
    put(messages, msg, "user", std::to_string(ext));
    put(messages, msg, "type", "voicemail");
    put(messages, msg, "filename", "recordings/msg" + std::to_string(msg) + ".wav");
    put_file("recordings/msg" + std::to_string(msg) + ".wav", "hello alice");
    int own = adrbook.new_row(false);
    put(adrbook, own, "user", std::to_string(ext));
    put(adrbook, own, "domain", std::to_string(d));
    put(adrbook, own, "first", "Mom");

    int att = account(admin, d, "attendants", {"200"});
    put(attendants, type_row(att), "wavfile", "recordings/welcome.wav");
    put(attendants, type_row(att), "wf5", "recordings/other.wav");
    put_file("recordings/welcome.wav", "welcome");
    put_file("recordings/other.wav", "other");
    int acd = account(admin, d, "acds", {"300"});
    put(acds, type_row(acd), "wavfile0", "recordings/acd-a.wav");
    put(acds, type_row(acd), "wavfile9", "recordings/acd-b.wav");
    put(acds, type_row(acd), "moh", std::to_string(moh));
    put_file("recordings/acd-a.wav", "queue a");
    put_file("recordings/acd-b.wav", "queue b");
    int ivr = account(admin, d, "ivrnodes", {"400"});
    put(ivrnodes, type_row(ivr), "wavfile", "recordings/ivr-x.wav");
    put_file("recordings/ivr-x.wav", "ivr prompt");
    int co = account(admin, d, "colines", {"500"});
    put(colines, type_row(co), "trunk", std::to_string(trunk));
    int hunt = account(admin, d, "hunts", {"600"});
    put(hunts, type_row(hunt), "st1_ext", "100 200");

    int list = button_lists.new_row(false);
    put(button_lists, list, "domain", std::to_string(d));
    put(button_lists, list, "name", "front desk");
    for (int target : {ext, att, 0}) {
        int b = buttons.new_row(false);
        put(buttons, b, "profile", std::to_string(list));
        put(buttons, b, "type", "blf");
        put(buttons, b, "user", std::to_string(target));
    }

    std::map<std::string, std::string> before = dump(d);
    ASSERT_EQ(before["account/100/body/greetings"], "file:day greeting;file:night greeting;");
    ASSERT_EQ(before["plan/local/entry/1/trunk"], "carrier");

    str archive = export_domain(d);
    delete_domain(d);
    ASSERT_FALSE(domains.has_row(d));
    EXPECT_TRUE(rows_where(users, "domain", std::to_string(d)).empty());
    EXPECT_TRUE(read_file("recordings/welcome.wav").empty());

    int again = new_domain("example.com", "alt.example.com");
    ASSERT_NE(again, 0);
    admin.set(str("id"), "0");
    import_domain(again, archive, admin);
    std::map<std::string, std::string> after = dump(again);

    // Row ids are new and the greeting names are numbered; what they hold
    // is the same.
    EXPECT_EQ(after, before);
    EXPECT_NE(again, d);
    EXPECT_EQ(s(admin.get(str("id"))), "0");  // the session is given back as it was
}

TEST_F(import_test, document_cannot_touch_existing_accounts_or_files) {
    int other = new_domain("other.com");
    int victim = account(admin, other, "extensions", {"700"});
    put(extensions, type_row(victim), "first_name", "Victim");
    int d = new_domain("target.com");
    // The session points at the victim, as if a page had been editing it.
    admin.set(str("id"), str(std::to_string(victim).c_str()));
    admin.set(str("domain"), str(std::to_string(other).c_str()));
    put_file("secret.txt", "do not carry");
    std::string v = std::to_string(victim), o = std::to_string(other);
    std::string doc =
        "<?xml version=\"1.0\"?>\r\n<domain>"
        "<domains><name>evil.com</name><country_code>44</country_code></domains>"
        "<alias>evil.com</alias>"
        "<adrbook><first>Shared</first><user>" +
        v + "</user><domain>" + o +
        "</domain></adrbook>"
        "<users><type>extensions</type><domain>" +
        o + "</domain><alias>1</alias><id>" + v +
        "</id>"
        "<primary>800</primary><pd></pd><body><first_name>New</first_name><name_use>9</name_use>"
        "<personal_greetings>3 5</personal_greetings><picture>secret.txt</picture>"
        "<messages><type>voicemail</type><user>" +
        v +
        "</user><filename>secret.txt</filename></messages>"
        "<messages><type>voicemail</type><filename>2</filename></messages>"
        "<adrbook><first>Own</first><user>" +
        v +
        "</user></adrbook></body></users>"
        "<users><type>attendants</type><primary>801</primary><body><wavfile>../secret.txt</wavfile>"
        "<wf1>7</wf1><wf2>1</wf2></body></users>"
        "<users><type>colines</type><primary>802</primary><body><trunk>later</trunk><user>" +
        v +
        "</user></body></users>"
        "<dial_plan><name>p</name><domain>" +
        o +
        "</domain><dial_plan_entry><pattern>9</pattern><trunk>later</trunk>"
        "<id>1</id></dial_plan_entry><dial_plan_entry><pattern>8</pattern><trunk>nowhere</trunk></dial_plan_entry>"
        "</dial_plan>"
        "<trunks><name>later</name><uuid>stolen</uuid></trunks>"
        "<button_list><name>bl</name><user>" +
        v +
        "</user><buttons><user>800</user></buttons>"
        "<buttons><user>nobody</user></buttons><buttons><user>0</user></buttons></button_list>"
        "</domain>";
    import_domain(d, make_archive(doc, {{"1", "prompt one"}, {"2", "message two"}, {"5", "greeting five"}}), admin);

    // The existing account, its name and its extension are as they were.
    EXPECT_EQ(get(users, victim, "domain"), o);
    EXPECT_EQ(get(extensions, type_row(victim), "first_name"), "Victim");
    EXPECT_EQ(primary_of(victim), "700");
    for (int r = adrbook.first_row(); r; r = adrbook.next_row(r)) EXPECT_NE(get(adrbook, r, "user"), v);
    for (int r = messages.first_row(); r; r = messages.next_row(r)) EXPECT_NE(get(messages, r, "user"), v);
    // The session is given back unchanged.
    EXPECT_EQ(s(admin.get(str("id"))), v);
    EXPECT_EQ(s(admin.get(str("domain"))), o);
    // The domain keeps its name, takes the other settings.
    EXPECT_EQ(get(domains, d, "name"), "target.com");
    EXPECT_EQ(get(domains, d, "country_code"), "44");

    std::vector<int> made = rows_where(users, "domain", std::to_string(d));
    ASSERT_EQ(made.size(), 3u);
    int ext = made[0], att = made[1], co = made[2];
    EXPECT_EQ(primary_of(ext), "800");
    int x = type_row(ext);
    EXPECT_NE(x, type_row(victim));
    EXPECT_EQ(get(extensions, x, "first_name"), "New");
    EXPECT_EQ(get(extensions, x, "name_use"), "");  // file 9 was not carried
    // Greetings 3 and 5: only 5 came, written as the second greeting.
    EXPECT_EQ(get(extensions, x, "personal_greetings"), "2");
    std::string greeting = "recordings/personal" + std::to_string(ext) + "-2.wav";
    EXPECT_EQ(get(extensions, x, "personal"), greeting);
    EXPECT_EQ(read_file(greeting), "greeting five");
    EXPECT_EQ(get(extensions, x, "picture"), "");
    std::vector<int> own_messages = rows_where(messages, "user", std::to_string(ext));
    ASSERT_EQ(own_messages.size(), 2u);
    EXPECT_EQ(get(messages, own_messages[0], "filename"), "");
    std::string m2 = "recordings/msg" + std::to_string(own_messages[1]) + ".wav";
    EXPECT_EQ(get(messages, own_messages[1], "filename"), m2);
    EXPECT_EQ(read_file(m2), "message two");
    ASSERT_EQ(rows_where(adrbook, "user", std::to_string(ext)).size(), 1u);
    // Path columns name only files the archive carried, under the new names.
    int a = type_row(att);
    EXPECT_EQ(get(attendants, a, "wavfile"), "");
    EXPECT_EQ(get(attendants, a, "wf1"), "");
    EXPECT_EQ(get(attendants, a, "wf2"), "recordings/att2_" + std::to_string(att) + ".wav");
    EXPECT_EQ(read_file("secret.txt"), "do not carry");
    // References resolved after every element was read, whatever the order.
    std::vector<int> ts = rows_where(trunks, "domain", std::to_string(d));
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(get(trunks, ts[0], "uuid"), "");
    EXPECT_EQ(get(colines, type_row(co), "trunk"), std::to_string(ts[0]));
    EXPECT_EQ(get(colines, type_row(co), "user"), "");
    std::vector<int> plans = rows_where(dial_plan, "domain", std::to_string(d));
    ASSERT_EQ(plans.size(), 1u);
    std::vector<int> entries = rows_where(dial_plan_entry, "id", std::to_string(plans[0]));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(get(dial_plan_entry, entries[0], "trunk"), std::to_string(ts[0]));
    EXPECT_EQ(get(dial_plan_entry, entries[1], "trunk"), "nowhere");
    std::vector<int> lists = rows_where(button_lists, "domain", std::to_string(d));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(get(button_lists, lists[0], "user"), "");
    std::vector<int> bs = rows_where(buttons, "profile", std::to_string(lists[0]));
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(get(buttons, bs[0], "user"), std::to_string(ext));
    EXPECT_EQ(get(buttons, bs[1], "user"), "");
    EXPECT_EQ(get(buttons, bs[2], "user"), "0");
    // The domain-wide entry stays domain-wide.
    std::vector<int> wide = rows_where(adrbook, "first", "Shared");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(get(adrbook, wide[0], "user"), "");
    EXPECT_EQ(get(adrbook, wide[0], "domain"), std::to_string(d));
}

TEST_F(import_test, existing_references_and_a_second_import) {
    int d = new_domain("example.org");
    int old_plan = dial_plan.new_row(false);
    put(dial_plan, old_plan, "name", "old");
    put(dial_plan, old_plan, "domain", std::to_string(d));
    put(domains, d, "default_dialplan", std::to_string(old_plan));
    int before = account(admin, d, "extensions", {"100"});
    put(users, before, "dial_plan", std::to_string(old_plan));
    // A plan named like the old plan's row number, and accounts that name plans.
    std::string plan_name = std::to_string(old_plan);
    std::string doc =
        "<?xml version=\"1.0\"?>\r\n<domain><domains><moh>absent</moh></domains>"
        "<users><dial_plan>" +
        plan_name +
        "</dial_plan><type>hunts</type><primary>101</primary>"
        "<pd>101</pd><body><st1_ext>100</st1_ext></body></users>"
        "<users><type>nonsense</type><primary>102</primary><body/></users>"
        "<dial_plan><name>" +
        plan_name +
        "</name></dial_plan><trunks><name>t</name></trunks>"
        "</domain>";
    {
        log_capture log;
        import_domain(d, make_archive(doc), admin);
        EXPECT_TRUE(log.has("invalid type(nonsense)"));
    }
    EXPECT_EQ(get(users, before, "dial_plan"), std::to_string(old_plan));
    EXPECT_EQ(get(domains, d, "default_dialplan"), std::to_string(old_plan));
    EXPECT_EQ(get(domains, d, "moh"), "absent");  // no such source: the name stays
    std::vector<int> made = rows_where(users, "domain", std::to_string(d));
    ASSERT_EQ(made.size(), 2u);
    int imported_plan = rows_where(dial_plan, "name", plan_name)[0];
    EXPECT_EQ(get(users, made[1], "dial_plan"), std::to_string(imported_plan));
    EXPECT_EQ(get(hunts, type_row(made[1]), "st1_ext"), "100");

    // Again: the accounts exist, everything else is added once more.
    import_domain(d, make_archive(doc), admin);
    EXPECT_EQ(rows_where(users, "domain", std::to_string(d)).size(), 2u);
    EXPECT_EQ(rows_where(trunks, "domain", std::to_string(d)).size(), 2u);
    EXPECT_EQ(rows_where(dial_plan, "name", plan_name).size(), 2u);

    // Nothing happens without a domain, or with a document of another kind.
    int rows = users.size();
    import_domain(9999, make_archive(doc), admin);
    import_domain(d,
                  make_archive("<?xml version=\"1.0\"?>\r\n<other><users><type>hunts</type>"
                               "<primary>900</primary></users></other>"),
                  admin);
    import_domain(d, str("not an archive"), admin);
    EXPECT_EQ(users.size(), rows);
}

TEST_F(import_test, names_and_displays) {
    int d = new_domain("names.com");
    std::string doc =
        "<?xml version=\"1.0\"?>\r\n<domain>"
        "<users><type>hunts</type><primary>a1</primary><pd>A1</pd><alias>b1 c1</alias><ad>B1 C1</ad>"
        "<body/></users>"
        "<users><type>hunts</type><primary>a2</primary><pd></pd><alias>b2 c2</alias><ad>x </ad>"
        "<body/></users></domain>";
    import_domain(d, make_archive(doc), admin);
    std::vector<int> made = rows_where(users, "domain", std::to_string(d));
    ASSERT_EQ(made.size(), 2u);
    std::vector<std::string> first, second;
    for (int a : rows_where(user_alias, "user", std::to_string(made[0])))
        first.push_back(get(user_alias, a, "display"));
    for (int a : rows_where(user_alias, "user", std::to_string(made[1]))) second.push_back(get(user_alias, a, "name"));
    EXPECT_EQ(first, (std::vector<std::string>{"A1", "B1", "C1"}));
    // One display for three names: the names are used, none is lost.
    EXPECT_EQ(second, (std::vector<std::string>{"a2", "b2", "c2"}));
}

TEST_F(import_test, row_readers) {
    std::map<str, str> row;
    std::vector<str> list, other;
    xml_to_row(str("<r><a>1</a><b>x &amp; y</b><a>2</a></r>"), row);
    EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(s(row[str("a")]), "2");
    EXPECT_EQ(s(row[str("b")]), "x & y");
    xml_to_row_with_lists(str("<r><m><k>1</k></m><a>3</a><n>z</n><m>two</m></r>"), row, str("m"), list, str("n"),
                          other);
    EXPECT_EQ(row.size(), 1u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(s(list[0]), "<k>1</k>");
    EXPECT_EQ(s(list[1]), "two");
    ASSERT_EQ(other.size(), 1u);

    std::map<str, str> files = {{str("1"), str("data")}, {str("2"), str()}};
    std::map<str, str> r = {{str("f"), str("1")}, {str("g"), str("2")}, {str("h"), str("3")}};
    EXPECT_TRUE(restore_carried_file(str("f"), r, files, str("deep/dir/f.wav")));
    EXPECT_EQ(s(r[str("f")]), "deep/dir/f.wav");
    EXPECT_EQ(read_file("deep/dir/f.wav"), "data");
    EXPECT_FALSE(restore_carried_file(str("g"), r, files, str("g.wav")));
    EXPECT_FALSE(restore_carried_file(str("h"), r, files, str("h.wav")));
    EXPECT_EQ(s(r[str("g")]), "");
    EXPECT_EQ(s(r[str("h")]), "");
    EXPECT_FALSE(restore_carried_file(str("absent"), r, files, str("x.wav")));
    EXPECT_EQ(r.count("absent"), 0u);
}

}  // namespace
