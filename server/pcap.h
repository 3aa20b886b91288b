// Packet capture of one interface into a bounded in-memory ring, served as a
// pcap file. Started and stopped by the web actions, read by run_server's
// loop; all under ctrl_run_mutex. Never writes to disk.
#pragma once

#include <cstdint>
#include <list>

#include "core/str.h"
#include "net/poll_set.h"

// The bytes read of one frame at most.
constexpr int pcap_snapshot_length = 16384;

class pcap_buffer {
public:
    int total = 0;
    int limit = 1000000;
    std::list<str> records;

    // Appends, then drops the oldest records while total >= limit.
    void add(const str& record);
    void clear();
    str file() const;
};

extern pcap_buffer pcap_trace;
extern int pcap_socket;

// One record: time, bytes stored, the frame's real length, the bytes.
str pcap_record(uint32_t seconds, uint32_t microseconds, const str& frame, int original_length);
str pcap_file();
bool pcap_start(const str& interface_name);
void pcap_stop();
void pcap_add_to_select(poll_set& set);
void pcap_read(const poll_set& set);
