// libFuzzer target of the web port's request reader: every input is a
// connection's received bytes (HTTP or CTI frames), handed to the input
// handler in pieces of a size the first byte chooses (0: all at once), with
// the answers read from the other end of a socket pair. Built with
// -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/side_locks.h"
#include "net/tcp.h"
#include "net/text_framing.h"
#include "web/server/http_connection.h"

namespace {

// Reads what the handler sent, without waiting. The first answer of an
// HTTP connection starts with its status line, whatever version the
// request named; that of a CTI connection with a frame's two zero bytes.
void read_answers(int fd, stream_kind kind, bool& first) {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        if (first && kind == stream_kind::http && (n < 5 || str(buffer, 5) != "HTTP/")) __builtin_trap();
        if (first && kind == stream_kind::csta && (n < 8 || buffer[0] != 0 || buffer[1] != 0)) __builtin_trap();
        first = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    int piece = data[0];
    str bytes(data + 1, static_cast<int>(size - 1));
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;

    mutex_hold hold(ctrl_run_mutex, "http_request_fuzz", __LINE__);
    tcp_tls_socket listener;  // no socket: the accepted record gets the pair's end
    {
        http_connection c(listener);
        c.connection.record->socket = fds[0];
        str csta_session;
        bool poll = false, first = true;
        int step = piece == 0 ? bytes.length() : piece;
        for (int at = 0; at < bytes.length() && !c.close; at += step) {
            on_input(c, bytes.substr(at, step), csta_session, poll, fds[0]);
            read_answers(fds[1], c.kind, first);
        }
        // What is left waits for more input: it never holds a whole request.
        if (!c.close && c.kind == stream_kind::http) {
            bool invalid = false;
            if (!cut_stream_message(c.request, true, invalid, c.request_limit).empty() || invalid) __builtin_trap();
        }
    }
    close(fds[1]);
    return 0;
}
