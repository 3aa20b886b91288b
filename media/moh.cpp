// Music on hold: the shared stream receivers and the per-port sources.
#include <cstring>
#include <vector>

#include "media/moh_rtp.h"
#include "media/moh_source.h"
#include "net/ip_port.h"

std::map<int, moh_rtp> moh_rtps;
mutex moh_mutex;
std::map<int, moh_stream_sender_list> moh_stream_senders;
rtimestamp moh_epoch;

void moh_rtp::open(int udp_port, const str& address4, const str& address6) {
    port = udp_port;
    socket4.bind(udp_port, address4, false);
    socket6.bind(udp_port, address6, false);
}

void on_rtp(moh_rtp& receiver, const str& data, const ip_port& source) {
    (void)source;
    const int n = data.length();
    if (n < 12) return;
    const uint8_t* p = data.udata();
    if ((p[0] & 0xc0) != 0x80) return;
    int header = 12 + 4 * (p[0] & 0x0f);
    if ((p[0] & 0x10) != 0) {
        if (header + 4 > n) return;
        header += 4 * (1 + (p[header + 2] << 8 | p[header + 3]));
    }
    if (header > n) return;
    str ssrc = data.substr(8, 4);
    rtimestamp now = rtimestamp::current();
    if (receiver.ssrc.empty()) {
        receiver.ssrc = ssrc;
    } else if (ssrc != receiver.ssrc) {
        if (now - receiver.last_packet < int64_t(100) * 1000000) return;
        receiver.ssrc = ssrc;
    }
    receiver.last_packet = now;
    str payload = data.substr(header);
    int payload_type = p[1] & 0x7f;
    int codec = local_codec_of_payload(payload_type);
    str samples;
    if (codec < 0 || codec == codec_dtmf || codec == codec_l16) {
        // Big-endian 16-bit samples.
        int count = payload.length() / 2;
        std::vector<int16_t> out(count);
        const uint8_t* q = payload.udata();
        for (int i = 0; i < count; i++) out[i] = int16_t(uint16_t(q[2 * i] << 8 | q[2 * i + 1]));
        samples = str(out.data(), count * 2);
    } else {
        samples = receiver.decoder.decode(codec, payload);
    }
    int count = samples.length() / 2;
    if (count == 0) return;
    const char* s = samples.data();
    mutex_hold hold(moh_mutex, "on_rtp", __LINE__);
    for (int i = 0; i < count; i++) {
        int16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        receiver.ring[receiver.write_position % moh_ring_size] = v;
        receiver.write_position++;
    }
}

str get_samples(moh_rtp& receiver, uint32_t& read_position, bool resync, int count) {
    if (count <= 0) return str();
    std::vector<int16_t> out(count);
    {
        mutex_hold hold(moh_mutex, "get_samples", __LINE__);
        const uint32_t w = receiver.write_position;
        if (resync) read_position = w - 512 - uint32_t(count / 2);
        for (int i = 0; i < count; i++) {
            out[i] = receiver.ring[read_position % moh_ring_size];
            read_position++;
            // Differences of the wrapping counters, read as signed.
            int32_t behind = int32_t(w - read_position);
            if (behind > moh_ring_size)
                read_position = w - moh_ring_size;
            else if (behind <= 0)
                read_position = w - 1;
        }
    }
    return str(out.data(), count * 2);
}

int moh_rtps_size() { return int(moh_rtps.size()); }

bool moh_stream_accepts(int port, const ip_port& source) {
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

void moh_source::set(const str& text) {
    source = text;
    resync = true;
    if (text.field(0, ':') == "rtp") {
        if (mode == mode_file) reader.close();
        mode = mode_stream;
        file = str();
        str port_text = text.field(1, ':').trim(str::lws);
        stream_port = port_text.is_integer() && port_text.length() <= 5 ? port_text.to_int() : 0;
        if (stream_port < 1 || stream_port > 65535) {
            stream_port = 0;
            return;
        }
        int colon = text.find(":");
        str after_port = text.substr(colon + 1);
        int second = after_port.find(":");
        str senders = second >= 0 ? after_port.substr(second + 1).trim(str::lws) : str();
        if (!senders.empty()) moh_stream_senders[stream_port] = moh_stream_sender_list{senders, str()};
        moh_rtp& receiver = moh_rtps[stream_port];
        if (receiver.socket4.get_socket() < 0 && receiver.socket6.get_socket() < 0) {
            // Without named senders only the host itself can reach it.
            bool any = moh_stream_senders.count(stream_port) > 0;
            str v4 = any ? str() : str(char(127), char(0), char(0), char(1));
            str v6(char(0), 16);
            if (!any) v6 = str(char(0), 15) + str(char(1), 1);
            receiver.open(stream_port, v4, v6);
            mutex_hold hold(moh_mutex, "moh_source::set", __LINE__);
            stream_position = receiver.write_position;
        }
        return;
    }
    mode = mode_file;
    stream_port = 0;
    file = text;
    reader.open(text, true, true);
}

void moh_source::stop() {
    source = str();
    file = str();
    stream_port = 0;
    mode = mode_file;
    reader.close();
}

str moh_source::read_frame(int len) {
    if (mode == mode_stream) {
        auto it = moh_rtps.find(stream_port);
        if (stream_port < 1 || it == moh_rtps.end()) return str(char(0), len);
        str out = get_samples(it->second, stream_position, resync, len / 2);
        resync = false;
        if (out.length() < len) out += str(char(0), len - out.length());
        return out;
    }
    if (resync) {
        // Silence until the audio file thread has loaded the file; then the
        // first frame is already the shared point of the music.
        if (!reader.loaded) read_header(reader);
        if (!reader.is_loaded()) return str(char(0), len);
        int d = reader.duration_ms() / 10;
        resync = false;
        if (d == 0) return str(char(0), len);
        int64_t since = (rtimestamp::current() - moh_epoch) / 10000000;
        if (since < 0) since = 0;
        reader.rewind();
        reader.skip(int(since % d) * 10);
    }
    str frame = reader.read_frame(len);
    if (frame.length() == len) return frame;
    reader.rewind();
    frame = reader.read_frame(len);
    if (frame.length() == len) return frame;
    return str(char(0), len);
}
