#include "media/media_source.h"

source_verdict judge_media_source(const ip_port& source, const ip_port& offered, const ip_port* latched_to,
                                  const str& signaling_host, bool answered, rtimestamp& fallback_since,
                                  const rtimestamp& arrival) {
    bool exact = !offered.address.empty() && source == offered;
    if (latched_to) {
        if (source == *latched_to) return source_verdict::hear;
        return exact ? source_verdict::latch : source_verdict::drop;
    }
    if (exact) return source_verdict::latch;
    bool same_host = (!offered.address.empty() && source.address == offered.address) ||
                     (!signaling_host.empty() && source.address == signaling_host);
    if (!same_host || !answered) return source_verdict::drop;
    if (!fallback_since.is_set()) fallback_since = arrival;
    return arrival.ms_since(fallback_since) >= nat_fallback_ms ? source_verdict::latch : source_verdict::drop;
}
