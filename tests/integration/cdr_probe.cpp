// A small program for the call-record delivery test: in a root directory of
// its own it writes the records of two ended calls (one between two
// extensions, one that came in on a trunk and was answered at an
// extension) to the addresses given, lets the web client carry the posts
// and lines out over the network, and leaves what has no network client
// yet (the record mails) and the MOS graph as files for the test to check.
//
//   cdr_probe ROOT ADDRESSES      (ADDRESSES: the soap_cdr_adr list)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "provisioning/web_client.h"
#include "routing/call_records.h"
#include "routing/mos_graph.h"
#include "settings/settings_registry.h"

namespace {

int mail_count = 0;

void put(db_table& t, int row, const char* column, const str& value) {
    t.set(row, str(column), value, db_table::to_file, db_table::notify);
}

int add_account(int domain, const char* name, const char* address) {
    int user = users.new_row(false);
    put(users, user, "type", str("extensions"));
    put(users, user, "domain", str(domain, 0));
    int row = extensions.new_row(true);
    put(users, user, "id", str(row, 0));
    put(extensions, row, "email_address", str(address));
    put(extensions, row, "email_all", str("true"));
    int alias = user_alias.new_row(false);
    put(user_alias, alias, "user", str(user, 0));
    put(user_alias, alias, "domain", str(domain, 0));
    put(user_alias, alias, "name", str(name));
    put(users, user, "alias", str(alias, 0));
    return user;
}

str ago(int seconds, int ms) {
    ms_timestamp t;
    t.value -= static_cast<uint64_t>(seconds) * 1000;
    t.value -= t.value % 1000;
    t.value += static_cast<uint64_t>(ms);
    return t.to_text();
}

int add_leg(int call, bool inbound, int extension, const str& trunk, int talk) {
    int leg = legs.new_row(false);
    put(legs, leg, "ref", str(call, 0));
    put(legs, leg, "cid", str_format("probe-%d@127.0.0.1", leg));
    put(legs, leg, "inbound", str(inbound ? "true" : "false"));
    if (extension) put(legs, leg, "ext", str(extension, 0));
    if (!trunk.empty()) put(legs, leg, "trunk", trunk);
    put(legs, leg, "start", ago(talk + 7, 250));
    put(legs, leg, "connect", ago(talk, 500));
    put(legs, leg, "source", str("udp:127.0.0.1:5062"));
    return leg;
}

// Each queued mail as a message file: its header lines and body.
void save_mail(const queued_email& mail) {
    str to = mail.to;
    if (mail.user) to = str_format("user-%d", mail.user);
    str text = str_format("From: pbx@example.com\r\nTo: %s\r\nSubject: %s\r\nMIME-Version: 1.0\r\nContent-Type: %s\r\n",
                          &to, &mail.subject, &mail.content_type);
    text += mail.headers;
    text += "\r\n";
    text += mail.body;
    write_file(text, str_format("mail-%d.eml", ++mail_count));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cdr_probe ROOT ADDRESSES\n");
        return 2;
    }
    single_thread_mode = false;
    if (chdir(argv[1]) != 0) return 2;
    ctrl_run_mutex.lock("cdr_probe", __LINE__);
    config_file_name = str("pbx.xml");
    ctrl_init_registry();
    load_tables();
    declare_cdr_tables();
    ctrl_write_registry(setting::soap_cdr_adr, str(argv[2]), false);
    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    ctrl_write_registry(setting::cdr_call_quality_report, str("true"), false);
    email_recorders.queued = save_mail;

    int domain = domains.new_row(false);
    put(domains, domain, "name", str("office"));
    int alias = domain_alias.new_row(false);
    put(domain_alias, alias, "domain", str(domain, 0));
    put(domain_alias, alias, "name", str("office"));
    int alice = add_account(domain, "41", "alice@example.com");
    int bob = add_account(domain, "42", "bob@example.com");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", str("Carrier, \"Main\""));

    // A call between two extensions, answered, 65 seconds of talk.
    int call = cobjs.new_row(false);
    put(cobjs, call, "id", str("probe-call-1"));
    put(cobjs, call, "type", str("attendant"));
    put(cobjs, call, "domain", str(domain, 0));
    put(cobjs, call, "from", str("\"Alice\" <sip:41@office>"));
    put(cobjs, call, "to", str("<sip:42@office>"));
    put(cobjs, call, "ss", ago(72, 0));
    int callee = add_leg(call, false, bob, str(), 65);
    put(legs, callee, "to", str("<sip:42@office>"));
    int caller = add_leg(call, true, alice, str(), 65);
    write_cdr(call, callee);
    write_cdr(call, caller);

    // A call in on the trunk, answered at extension 41, with a quality
    // report, a recording and texts that need quoting in a table.
    call = cobjs.new_row(false);
    put(cobjs, call, "id", str("probe-call-2"));
    put(cobjs, call, "cdrid", str("probe-primary-2"));
    put(cobjs, call, "type", str("attendant"));
    put(cobjs, call, "domain", str(domain, 0));
    put(cobjs, call, "from", str("\"Smith, John \\\"JJ\\\"\" <sip:+4930111@carrier>"));
    put(cobjs, call, "to", str("<sip:41@office>"));
    put(cobjs, call, "cmc", str("=1+2"));
    put(cobjs, call, "dr", str("1500"));
    put(cobjs, call, "ss", ago(100, 0));
    int trunk_leg = add_leg(call, true, 0, str(trunk, 0), 95);
    put(legs, trunk_leg, "cr", str("+4930111"));
    put(legs, trunk_leg, "cu", str(alice, 0));
    put(legs, trunk_leg, "cc", str("0.30"));
    put(legs, trunk_leg, "rec", str("recordings/probe, 2.wav"));
    put(legs, trunk_leg, "stat",
        str("VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.2 MOSCQ=4.1\r\n"
            "RemoteMetrics:\r\nQualityEst:MOSLQ=3.4 MOSCQ=3.6\r\n"));
    int answering = add_leg(call, false, alice, str(), 95);
    write_cdr(call, answering);
    write_cdr(call, trunk_leg);

    // The web client's work, here in this thread.
    while (web_client_serve_next()) {
    }
    process_web();

    write_file(render_mos_graph(0, 0, 1), str("mos.bmp"));
    write_file(render_mos_graph(trunk, 0, 0), str("mos-trunk.bmp"));
    str rows;
    for (db_table* t : {&cdrt, &cdre}) {
        for (int r = t->first_row(); r; r = t->next_row(r)) {
            rows += t->name;
            for (const str& column : t->column_names()) {
                str value = t->get(r, column);
                rows += str_format("\t%s=%h", &column, &value);
            }
            rows += "\n";
        }
    }
    write_file(rows, str("rows.txt"));
    ctrl_run_mutex.unlock("cdr_probe", __LINE__);
    return 0;
}
