// The music-on-hold source of one call port: a file of audio_moh played in
// a loop, or a live RTP stream received on a local UDP port ("rtp:<port>").
// A stream is taken only from the host itself or from the addresses named
// after the port ("rtp:<port>:<addresses>"), so nobody else on the network
// can play into calls on hold. Server side, under srv_run_mutex.
#pragma once

#include <map>

#include "core/str.h"
#include "media/moh_rtp.h"
#include "net/ip_port.h"

// The addresses besides the host's own that may send the stream of a port.
// A stream sends from one address for a long time, so the address last
// found in the list is kept: each packet from it is then taken without
// reading the list again. Assign a new value whenever the list changes.
struct moh_stream_sender_list {
    str list;           // address_in_list form; empty: loopback only
    str last_accepted;  // the source address last found in list
};
// By UDP port.
inline std::map<int, moh_stream_sender_list> moh_stream_senders;

// Whether a datagram from source may feed the receiver of that port.
inline bool moh_stream_accepts(int port, const ip_port& source) {
    const str& a = source.address;
    if (a.length() == 4 && a.at(0) == 127) return true;
    // An IPv4 address mapped into IPv6 (::ffff:127.x.x.x).
    if (is_ipv4_mapped(a) && a.at(12) == 127) return true;
    if (a.length() == 16 && a.at(15) == 1) {
        bool loopback6 = true;
        for (int i = 0; i < 15 && loopback6; i++) loopback6 = a.at(i) == 0;
        if (loopback6) return true;
    }
    auto it = moh_stream_senders.find(port);
    if (it == moh_stream_senders.end() || it->second.list.empty()) return false;
    moh_stream_sender_list& senders = it->second;
    if (!senders.last_accepted.empty() && a == senders.last_accepted) return true;
    if (!address_in_list(a, senders.list)) return false;
    senders.last_accepted = a;
    return true;
}

struct moh_source {
    static constexpr int mode_file = 0;
    static constexpr int mode_stream = 2;
    int mode = mode_file;
    str source;           // the text given; empty while stopped
    int stream_port = 0;  // in stream mode; below 1 plays silence
    bool resync = false;  // the next frame re-positions the source
    str file;             // in file mode: the file the reader plays

    void set(const str& text) {
        source = text;
        resync = true;
        if (text.field(0, ':') == "rtp") {
            mode = mode_stream;
            file = str();
            str port_text = text.field(1, ':').trim(str::lws);
            stream_port = port_text.is_integer() && port_text.length() <= 5 ? port_text.to_int() : 0;
            if (stream_port < 1 || stream_port > 65535) {
                stream_port = 0;
                return;
            }
            int colon = text.find(str(":"));
            str after_port = text.substr(colon + 1);
            int second = after_port.find(str(":"));
            str senders = second >= 0 ? after_port.substr(second + 1).trim(str::lws) : str();
            if (!senders.empty()) moh_stream_senders[stream_port] = moh_stream_sender_list{senders, str()};
            moh_rtp& receiver = moh_rtps[stream_port];
            if (receiver.socket4.get_socket() < 0 && receiver.socket6.get_socket() < 0) {
                // Without named senders only the host itself can reach it.
                bool any = moh_stream_senders.count(stream_port) > 0;
                str v4 = any ? str() : str(char(127), char(0), char(0), char(1));
                str v6(char(0), 16);
                if (!any) v6 = str(char(0), 15) + str(char(1), 1);
                receiver.socket4.bind(stream_port, v4, false);
                receiver.socket6.bind(stream_port, v6, false);
            }
            return;
        }
        mode = mode_file;
        stream_port = 0;
        file = text;
    }
    void stop() {
        source = str();
        file = str();
        stream_port = 0;
        mode = mode_file;
    }
};
