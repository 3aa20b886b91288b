// Trunk header templates: expansion (quotes, braces, unknown names, control
// bytes), the variables of a call, every header of a trunk call from the
// templates and the defaults, and the default templates of new trunks.
#include <gtest/gtest.h>

#include <string>

#include "db/trunk_headers.h"
#include "db/trunk_setup.h"
#include "routing/trunk_header_templates.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

TEST(trunk_header_templates, expansion) {
    header_variables v{{str("a"), str("x\"y\\z")},
                       {str("open"), str("{")},
                       {str("close"), str("}")},
                       {str("evil"), str("1\r\nX-Injected: yes\x01")}};
    struct {
        const char* tmpl;
        const char* result;
    } cases[] = {
        {"{a}", "x\"y\\z"},
        {"\"{a}\" <sip:1@h>", "\"x\\\"y\\\\z\" <sip:1@h>"},
        {"{open}a{close}", "{a}"},
        {"<{unknown}>", "<>"},
        {"{a extra}", "x\"y\\z"},
        {"ab{", "ab"},
        {"a{b", "ab"},
        {"{evil}", "1X-Injected: yes"},
        {"\"{evil}\"", "\"1X-Injected: yes\""},
    };
    for (const auto& k : cases) EXPECT_EQ(s(expand_header_template(v, str(k.tmpl))), k.result) << k.tmpl;
    EXPECT_EQ(s(escape_quoted(str("a\"b\\"))), "a\\\"b\\\\");
}

class trunk_header_call : public db_test::root_fixture {
protected:
    int domain = 0, caller = 0, trunk = 0, call = 0;
    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = add_domain("pbx.example");
        put(domains, domain, "country_code", "49");
        put(domains, domain, "area_code", "30");
        caller = add_account(domain, "101");
        put(extensions, std::stoi(get(users, caller, "id")), "first_name", "Ann");
        trunk = trunks.new_row(false);
        put(trunks, trunk, "domain", std::to_string(domain));
        put(trunks, trunk, "reg_registrar", "carrier.example:5070");
        put(trunks, trunk, "reg_user", "acct");
        put(trunks, trunk, "reg_pass", "s3cret");
        put(trunks, trunk, "reg_display", "Office");
        put(trunks, trunk, "glob", "row");
        call = cobjs.new_row(false);
        put(cobjs, call, "from", "\"Ann \\\"A\\\" Lee\" <sip:101@pbx.example>;tag=1");
        put(cobjs, call, "to", "<sip:0301234@pbx.example>");
        put(cobjs, call, "diversion", "<sip:200@pbx.example>;reason=unconditional");
    }
    trunk_headers build(bool suppressed = false) {
        return build_trunk_headers(trunk, domain, caller, call, str("sip:0301234@carrier.example:5070;user=phone"),
                                   suppressed);
    }
};

TEST_F(trunk_header_call, empty_templates_give_the_defaults) {
    trunk_headers h = build();
    EXPECT_EQ(s(h.from), "\"Ann \\\"A\\\" Lee\" <sip:101@pbx.example;user=phone>");
    EXPECT_EQ(s(h.to), "\"\" <sip:0301234@pbx.example;user=phone>");
    EXPECT_EQ(s(h.pai), "");
    EXPECT_EQ(s(h.ppi), "");
    EXPECT_EQ(s(h.rpi), "");
    EXPECT_EQ(s(h.privacy), "");
    EXPECT_EQ(s(h.pcv), "");
    EXPECT_EQ(s(h.diversion), "");
    EXPECT_EQ(s(h.user_header), "");
    EXPECT_EQ(s(h.request_uri), "sip:0301234@pbx.example");
    EXPECT_EQ(s(h.outbound_proxy), "");
    EXPECT_EQ(s(build(true).from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
}

TEST_F(trunk_header_call, templates_of_every_header) {
    struct {
        const char* column;
        const char* tmpl;
        str trunk_headers::*field;
        const char* result;
    } cases[] = {
        {"hru", "{request-uri}", &trunk_headers::request_uri, "sip:1234@carrier.example:5070;user=phone"},
        {"hru", "{local-uri-number}@{trunk-host}", &trunk_headers::request_uri, "sip:1234@carrier.example"},
        {"hf", "{trunk}", &trunk_headers::from, "\"Office\" <sip:acct@carrier.example:5070>"},
        {"ht", "<sip:{global-uri-number}@{trunk-registrar}>", &trunk_headers::to,
         "<sip:+49301234@carrier.example:5070>"},
        {"hpai", "{from}", &trunk_headers::pai, "\"Ann \\\"A\\\" Lee\" <sip:101@pbx.example;user=phone>"},
        {"hppi", "<sip:{ext-user}@{domain}>", &trunk_headers::ppi, "<sip:101@pbx.example>"},
        {"hrpi", "{from};party=calling", &trunk_headers::rpi,
         "\"Ann \\\"A\\\" Lee\" <sip:101@pbx.example;user=phone>;party=calling"},
        {"hpr", "id", &trunk_headers::privacy, "id"},
        {"hcv", "icid-value={icid-value};icid-generated-at={ip-address};orig-ioi={domain}", &trunk_headers::pcv,
         "icid-value=abc;icid-generated-at={x-pre-adr};orig-ioi=pbx.example"},
        {"hd", "{rfc}", &trunk_headers::diversion, "<sip:200@pbx.example>;reason=unconditional"},
        {"hd", "<sip:{to-user}@{to-host}>", &trunk_headers::diversion, "<sip:0301234@pbx.example>"},
        {"user_defined_hdr", "X-Pass: {trunk-password}{trunk-port}", &trunk_headers::user_header, "X-Pass: 5070"},
    };
    put(trunks, trunk, "icid", "abc");
    for (const auto& k : cases) {
        for (const char* c : {"hru", "hf", "ht", "hpai", "hppi", "hrpi", "hpr", "hcv", "hd", "user_defined_hdr"})
            put(trunks, trunk, c, "");
        put(trunks, trunk, k.column, k.tmpl);
        trunk_headers h = build();
        EXPECT_EQ(s(h.*(k.field)), k.result) << k.column << " " << k.tmpl;
    }
    put(trunks, trunk, "hd", "{rfc}");
    put(trunks, trunk, "to", "msum");
    EXPECT_EQ(s(build().diversion), "");
    put(trunks, trunk, "outbound_proxy", "proxy.example:5080");
    EXPECT_EQ(s(build().outbound_proxy), "sip:proxy.example:5080");
}

TEST_F(trunk_header_call, caller_values_cannot_add_header_lines) {
    put(cobjs, call, "from", "\"Eve\r\nX-Evil: 1\" <sip:101@pbx.example>");
    put(trunks, trunk, "hf", "\"{from-display}\" <{from-uri}>");
    trunk_headers h = build();
    EXPECT_EQ(s(h.from).find('\r'), std::string::npos) << s(h.from);
    EXPECT_EQ(s(h.from).find('\n'), std::string::npos) << s(h.from);
}

TEST_F(trunk_header_call, default_templates_for_trunks_at_start_and_added_later) {
    struct {
        const char* privacy;
        const char* hf;
        const char* hpai;
        const char* hppi;
        const char* hrpi;
    } cases[] = {
        {"true", "{ext}", "", "", "{from}"}, {"RPI", "{ext}", "", "", "{from}"},     {"nohide", "{from}", "", "", ""},
        {"false", "{ext}", "", "", ""},      {"RFC3325", "{from}", "", "{ext}", ""}, {"", "{from}", "{ext}", "", ""},
    };
    for (const auto& k : cases) {
        int t = trunks.new_row(false);
        put(trunks, t, "privacy", k.privacy);
        set_default_trunk_headers(t, str(k.privacy));
        EXPECT_EQ(get(trunks, t, "hf"), k.hf) << k.privacy;
        EXPECT_EQ(get(trunks, t, "hpai"), k.hpai) << k.privacy;
        EXPECT_EQ(get(trunks, t, "hppi"), k.hppi) << k.privacy;
        EXPECT_EQ(get(trunks, t, "hrpi"), k.hrpi) << k.privacy;
        EXPECT_EQ(get(trunks, t, "hru"), "{request-uri}");
        EXPECT_EQ(get(trunks, t, "hpr"), "id");
    }
    // A trunk with some templates of its own but no From template keeps
    // them; only the missing ones get the defaults.
    int partial = trunks.new_row(false);
    put(trunks, partial, "hppi", "{from}");
    put(trunks, partial, "hrpi", "{from};party=calling");
    put(trunks, partial, "hpr", "none");
    put(trunks, partial, "icid", "c1");
    put(trunks, partial, "hcv", "icid-value={icid-value}");
    set_default_trunk_headers(partial, str());
    EXPECT_EQ(get(trunks, partial, "hf"), "{from}");
    EXPECT_EQ(get(trunks, partial, "hpai"), "{ext}");
    EXPECT_EQ(get(trunks, partial, "hppi"), "{from}");
    EXPECT_EQ(get(trunks, partial, "hrpi"), "{from};party=calling");
    EXPECT_EQ(get(trunks, partial, "hpr"), "none");
    EXPECT_EQ(get(trunks, partial, "hcv"), "icid-value={icid-value}");
    // A trunk added while the system runs: the change callback gives it
    // the defaults; one with a From template keeps its templates.
    trunks.set_change_callback(trunks_changed);
    int added = trunks.new_row(false);
    trunks.set(added, "privacy", str("rfc3325"), db_table::in_memory, db_table::silently);
    trunks.set(added, "name", str("late"), db_table::to_file, db_table::notify);
    EXPECT_EQ(get(trunks, added, "hf"), "{from}");
    EXPECT_EQ(get(trunks, added, "hppi"), "{ext}");
    int own = trunks.new_row(false);
    trunks.set(own, "hf", str("{trunk}"), db_table::in_memory, db_table::silently);
    trunks.set(own, "name", str("own"), db_table::to_file, db_table::notify);
    EXPECT_EQ(get(trunks, own, "hf"), "{trunk}");
    EXPECT_EQ(get(trunks, own, "hpr"), "");
    trunks.set_change_callback(nullptr);
}

}  // namespace
