// libFuzzer target of the TFTP server: every input is a series of
// datagrams, each a length byte and that many bytes. The first goes to the
// request socket as a read or write request from a phone on the loopback;
// the others go to the transfer it opened (ACKs of a read, DATA of a
// write, ERRORs), as the main loop hands them over. The folder "tftp" holds
// one file of three blocks and a half; writes are allowed from the
// loopback, so the store path is reached too, and what an input stored is
// removed before the next. Every answer the phone gets must be a TFTP
// packet of at most a block and its header. Built with -DTARVELO_FUZZ=ON
// (clang); run by tools/fuzz.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file.h"
#include "core/side_locks.h"
#include "db/tables.h"
#include "net/udp.h"
#include "provisioning/tftp.h"
#include "settings/settings_registry.h"
#include "tests/fuzz_root.h"

namespace {

const str loopback(char(127), char(0), char(0), char(1));

struct fixture {
    udp requests, phone;
    ip_port phone_address;
    fixture() {
        enter_fuzz_root("tftp_fuzz");
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        load_tables();
        ctrl_write_registry(setting::tftp_write, str("true"), false);
        ctrl_write_registry(setting::tftp_write_subnets, str("127.0.0.1"), false);
        if (mkdir("tftp", 0700) != 0) abort();
        std::string content(512 * 3 + 256, 'x');
        if (!write_file(str(content.c_str()), str("tftp/phone.cfg"), false)) abort();
        if (!requests.bind(0, loopback, false) || !phone.bind(0, loopback, false)) abort();
        phone_address = ip_port(loopback, phone.get_local_port());
    }
};

fixture& the_fixture() {
    static fixture f;
    return f;
}

void read_answers(udp& phone) {
    char buffer[2048];
    for (;;) {
        ssize_t n = recv(phone.get_socket(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return;
        if (n < 4 || n > 516 || buffer[0] != 0 || buffer[1] < 3 || buffer[1] > 6) __builtin_trap();
    }
}

// Only the seed file stays between inputs.
void remove_stored_files() {
    DIR* d = opendir("tftp");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "phone.cfg") unlink(("tftp/" + name).c_str());
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    fixture& f = the_fixture();
    mutex_hold hold(ctrl_run_mutex, "tftp_packets_fuzz", __LINE__);
    size_t at = 0;
    bool first = true;
    while (at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        str packet(data + at, static_cast<int>(n));
        at += n;
        if (first) {
            tftp_on_packet(f.requests, packet, f.phone_address);
            first = false;
        } else {
            if (tftp_transfers.empty()) break;
            tftp_on_transfer_packet(tftp_transfers.begin()->second, packet, f.phone_address);
        }
        read_answers(f.phone);
    }
    tftp_transfers.clear();
    read_answers(f.phone);
    remove_stored_files();
    return 0;
}
