// The TFTP server: read requests answered from the folder "tftp" or from a
// generated file, write requests stored in that folder when allowed, each
// transfer on a socket of its own with its retransmission and expiry timers.
#include "provisioning/tftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/ip_port.h"
#include "provisioning/definitions.h"
#include "provisioning/phone_identity.h"
#include "provisioning/pnp_files.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

namespace {

constexpr int expiry_seconds = 60;
int last_served_port = 0;

str peer_text(const ip_port& peer) { return peer.to_text(); }

// The zero-terminated text from position at; empty when no zero follows.
str request_string(const str& data, int& at) {
    for (int i = at; i < data.length(); i++) {
        if (data.at(i) == 0) {
            str text = data.substr(at, i - at);
            at = i + 1;
            return text;
        }
    }
    at = data.length();
    return str();
}

str two_bytes(int value) {
    str out;
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
    return out;
}

int number_at(const str& data, int at) {
    return (static_cast<unsigned char>(data.at(at)) << 8) | static_cast<unsigned char>(data.at(at + 1));
}

void port_expired(uintptr_t port);
void retransmit(uintptr_t port);

void arm_expiry(tftp_transfer& t, int port) {
    t.expiry.callback(http_thread_queue, rtimestamp::from_seconds(expiry_seconds),
                      callback_argument(port_expired, static_cast<uintptr_t>(port)));
}

// A new transfer with its own socket on a port the system picks; null
// when no socket could be had.
tftp_transfer* open_transfer(const ip_port& peer, const str& name, const str& bind_address) {
    udp socket;
    if (!socket.bind(0, bind_address, true)) return nullptr;
    int port = socket.get_local_port();
    if (port <= 0 || tftp_transfers.count(port)) return nullptr;
    tftp_transfer& t = tftp_transfers[port];
    t.socket = socket;
    t.socket.set_destination(peer);
    t.peer = peer;
    t.file_name = name;
    log_line(log_tftp, level_verbose, "Open TFTP port %d", port);
    arm_expiry(t, port);
    return &t;
}

int port_of(const tftp_transfer& t) {
    for (const auto& entry : tftp_transfers)
        if (&entry.second == &t) return entry.first;
    return 0;
}

void send_next_block(tftp_transfer& t, int port) {
    str data;
    if (t.has_file) {
        char buffer[tftp_block_size];
        ssize_t n = read(t.fd, buffer, sizeof buffer);
        if (n > 0) data.append(buffer, static_cast<int>(n));
    } else {
        data = t.content.left(tftp_block_size);
        t.content = t.content.substr(data.length());
    }
    t.last_block = data.length() < tftp_block_size;
    arm_expiry(t, port);
    t.last_packet = two_bytes(3) + two_bytes(t.block) + data;
    t.tries = 0;
    retransmit(static_cast<uintptr_t>(port));
}

void retransmit(uintptr_t port_word) {
    int port = static_cast<int>(port_word);
    auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    tftp_transfer& t = found->second;
    if (++t.tries > tftp_max_tries) {
        str peer = peer_text(t.peer);
        log_line(log_tftp, level_notice, "TFTP: Retransmit timeout on %s", &peer);
        tftp_transfers.erase(found);
        return;
    }
    t.socket.send(t.last_packet);
    t.resend.callback(http_thread_queue, rtimestamp::from_seconds(1),
                      callback_argument(retransmit, static_cast<uintptr_t>(port)));
}

void port_expired(uintptr_t port_word) {
    int port = static_cast<int>(port_word);
    auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    log_line(log_tftp, level_verbose, "Close TFTP port %d", port);
    tftp_transfers.erase(found);
}

void send_ack(tftp_transfer& t, int block) { t.socket.send(two_bytes(4) + two_bytes(block)); }

// Read transfers bind to the unspecified address of the peer's family.
str any_address(const ip_port& peer) {
    static const char zeros[16] = {};
    return peer.address.length() == 16 ? str(zeros, 16) : str();
}

void start_read(tftp_transfer* t) {
    if (!t) return;
    send_next_block(*t, port_of(*t));
}

// Whether the address may store files: tftp_write_subnets lists prefixes
// ("a.b.c.d/n"), addresses or "localhost".
bool may_write_from(const ip_port& source) {
    str list = ctrl_read_registry(setting::tftp_write_subnets);
    return !list.empty() && address_in_list(source.address, list);
}

// Whether a file of the folder that not everybody may read goes to the
// peer: a TFTP request proves nothing of who sends it, so only where HTTP
// hands the file out without credentials (an anonymous template covers the
// name) or to an address that may store files in the folder anyway.
bool private_file_goes_to(const str& name, const ip_port& peer) {
    bool authentication_required = false;
    str found = find_pnp_template(name.field(0, '?'), str("tftp"), authentication_required);
    if (!found.empty() && !authentication_required) return true;
    return ctrl_read_registry(setting::tftp_write) == "true" && may_write_from(peer);
}

}  // namespace

tftp_transfer::~tftp_transfer() {
    if (has_file && fd >= 0) ::close(fd);
    expiry.clear();
    resend.clear();
}

void tftp_on_packet(udp& socket, const str& data, const ip_port& source) {
    if (data.length() < 2 || data.at(0) != 0) return;
    if (data.at(1) == 1) tftp_read_request(socket, data, source);
    if (data.at(1) == 2) tftp_write_request(socket, data, source);
}

bool tftp_serve_folder_file(const str& name, const ip_port& peer) {
    if (!is_safe_file_name(name)) return false;
    str path = str("tftp/") + name;
    if (file_type(path) != str::c_file) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // The folder is public only as far as the files' modes say: what an
    // administrator puts there for phones (firmware, pictures) is readable
    // by everybody, what phones store is their owner's alone.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (!(status.st_mode & S_IROTH) && !private_file_goes_to(name, peer))) {
        ::close(fd);
        str from = peer_text(peer);
        log_line(log_tftp, level_event, "TFTP: %s is not readable by everybody, not served to %s", &name, &from);
        return false;
    }
    tftp_transfer* t = open_transfer(peer, name, any_address(peer));
    if (!t) {
        ::close(fd);
        return false;
    }
    t->has_file = true;
    t->fd = fd;
    start_read(t);
    return true;
}

void tftp_send_content(const str& text, const ip_port& peer, const str& name) {
    tftp_transfer* t = open_transfer(peer, name, any_address(peer));
    if (!t) return;
    t->content = text;
    start_read(t);
}

void tftp_send_error(udp& socket, int code, const str& message, const ip_port& destination) {
    str packet = two_bytes(5) + two_bytes(code) + message;
    packet += '\0';
    ip_port before = socket.get_destination();
    socket.set_destination(destination);
    socket.send(packet);
    socket.set_destination(before);
}

void tftp_read_request(udp& socket, const str& data, const ip_port& source) {
    int at = 2;
    str name = request_string(data, at);
    for (const auto& entry : tftp_transfers) {
        if (entry.second.peer == source && entry.second.file_name == name && !entry.second.writing) {
            log_line(log_tftp, level_verbose, "TFTP: Message repetition, dropping read request for %s", &name);
            return;
        }
    }
    str from = peer_text(source);
    log_line(log_tftp, level_trace, "TFTP: Request for %s from %s", &name, &from);
    if (tftp_serve_folder_file(name, source)) {
        log_line(log_tftp, level_trace, "TFTP: %s found in the TFTP folder", &name);
        return;
    }
    phone_identity phone = identify_phone(name, source.address, phone_request::tftp);
    std::map<str, str> arguments{{str("ip"), source.address}, {str("filename"), name}};
    if (!phone.mac.empty()) arguments[str("mac")] = phone.mac;
    int query = name.find("?");
    if (query >= 0) parse_query_arguments(name.substr(query + 1), arguments);
    bool authentication_required = false;
    str base = query >= 0 ? name.left(query) : name;
    str found = find_pnp_template(base, str("tftp"), authentication_required, phone.vendor);
    if (!found.empty() && authentication_required) {
        // TFTP proves nothing of the requester: only files meant for anyone.
        log_line(log_tftp, level_event, "TFTP: %s needs authentication, not served over TFTP", &name);
        found = str();
    }
    if (!found.empty()) {
        std::vector<int> accounts = find_accounts_for_mac(phone.mac);
        str text = generate_pnp_file(accounts, found, arguments, false);
        if (!text.empty()) {
            tftp_send_content(text, source, name);
            log_line(log_tftp, level_trace, "TFTP: file %s based on template %s is sent to %s", &name, &found, &from);
            return;
        }
        log_line(log_tftp, level_trace, "TFTP: Request from %s, file %s not found", &from, &name);
    }
    log_line(log_tftp, level_detail, "TFTP: File %s not found", &name);
    tftp_send_error(socket, 1, str("File Not Found"), source);
}

void tftp_write_request(udp& socket, const str& data, const ip_port& source) {
    int at = 2;
    str name = request_string(data, at);
    str from = peer_text(source);
    // A phone that may not store is told so at once rather than sending the
    // whole file for nothing.
    if (ctrl_read_registry(setting::tftp_write) != "true" || !may_write_from(source) || !is_safe_file_name(name)) {
        log_line(log_tftp, level_detail, "TFTP: Write of %s from %s refused", &name, &from);
        tftp_send_error(socket, 2, str("Access violation"), source);
        return;
    }
    tftp_transfer* t = open_transfer(source, name, socket.get_local_address());
    if (!t) return;
    t->writing = true;
    send_ack(*t, 0);
}

void tftp_on_transfer_packet(tftp_transfer& t, const str& data, const ip_port& source) {
    if (source != t.peer) return;
    if (data.length() < 4 || data.at(0) != 0) return;
    int port = port_of(t);
    int opcode = data.at(1);
    int number = number_at(data, 2);
    if (opcode == 4 && !t.writing) {
        if (number != (t.block & 0xffff)) return;
        if (t.last_block) {
            log_line(log_tftp, level_trace, str("TFTP: Transfer finished successfully"));
            tftp_transfers.erase(port);
            return;
        }
        t.block++;
        send_next_block(t, port);
        return;
    }
    if (opcode == 3 && t.writing) {
        str block = data.substr(4);
        bool accepted = number == (t.block & 0xffff) && !t.write_done;
        if (accepted) {
            if (t.received.length() + block.length() > tftp_max_write) {
                log_line(log_tftp, level_event, "TFTP: %s is larger than %d bytes, refused", &t.file_name,
                         tftp_max_write);
                tftp_send_error(t.socket, 3, str("Disk full or allocation exceeded"), t.peer);
                tftp_transfers.erase(port);
                return;
            }
            t.received += block;
            t.block++;
        }
        if (accepted && block.length() < tftp_block_size) {
            t.write_done = true;
            // What phones store may hold their passwords: the size only.
            log_line(log_tftp, level_detail, "TFTP: Receive %s: %d bytes", &t.file_name, t.received.length());
            // Owner-only: what a phone stores is no file for everybody.
            if (!write_file(t.received, str("tftp/") + t.file_name, true)) {
                tftp_send_error(t.socket, 0, str("Could not store the file"), t.peer);
                tftp_transfers.erase(port);
                return;
            }
        }
        if (accepted || number == ((t.block - 1) & 0xffff)) send_ack(t, number);
        return;
    }
    if (opcode == 5) {
        str message = data.substr(4);
        if (!message.empty() && message.at(message.length() - 1) == 0) message = message.left(message.length() - 1);
        log_line(log_tftp, number == 0 ? level_packet : level_event, "TFTP: Received error %d: %s", number, &message);
        tftp_transfers.erase(port);
    }
}

std::vector<int> tftp_poll_order() {
    std::vector<int> order;
    for (auto it = tftp_transfers.upper_bound(last_served_port); it != tftp_transfers.end(); ++it)
        order.push_back(it->first);
    for (auto it = tftp_transfers.begin(); it != tftp_transfers.end() && it->first <= last_served_port; ++it)
        order.push_back(it->first);
    return order;
}

void tftp_served(int port) { last_served_port = port; }
