// Parse and print of a typical INVITE with SDP, side by side with libosip2's
// parser in the same run; the closing lines give osip's time divided by ours
// (above 1: ours is faster). Run: build/bench/sip/bench_sip_parser
// [--benchmark_repetitions=5] (with repetitions the medians are compared).
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_message.h"

namespace {

const char invite_text[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.101:5060;transport=udp>\r\n"
    "User-Agent: baresip v1.0.0 (x86_64/linux)\r\n"
    "Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,SUBSCRIBE,INFO,MESSAGE,REFER\r\n"
    "Supported: replaces, timer\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 343\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 9 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
    "a=label:1\r\n"
    "a=ssrc:4022835465 cname:alice\r\n";

const str invite(invite_text);
const ip_port destination(parse_ip_adr(str("192.0.2.101")), 5060);

// Reads what a SIP stack reads of every INVITE, so the lazy parts are
// parsed as osip parses them up front.
void read_fields(const sip_message& m, benchmark::State&) {
    benchmark::DoNotOptimize(m.request_uri.get_host());
    benchmark::DoNotOptimize(m.from.get_tag());
    benchmark::DoNotOptimize(m.to.get_tag());
    benchmark::DoNotOptimize(m.from.get_uri().get_user());
    benchmark::DoNotOptimize(m.contact.front().get_uri().get_param(str("transport")));
}

void parse_ours(benchmark::State& state) {
    for (auto _ : state) {
        sip_message m(invite);
        read_fields(m, state);
        benchmark::DoNotOptimize(m.sdp_bodies.size());
    }
}

// The SDP body is parsed when first read; this variant reads it, for the
// comparison with osip's parser followed by its SDP parser.
void parse_ours_with_sdp(benchmark::State& state) {
    for (auto _ : state) {
        sip_message m(invite);
        read_fields(m, state);
        const sip_message& read = m;
        benchmark::DoNotOptimize(read.sdp_bodies.front().media.front().port);
    }
}

void parse_osip(benchmark::State& state) {
    size_t n = std::strlen(invite_text);
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, invite_text, n) != 0) state.SkipWithError("osip refused the INVITE");
        osip_body_t* body = nullptr;
        osip_message_get_body(m, 0, &body);
        benchmark::DoNotOptimize(body);
        osip_message_free(m);
    }
}

// osip keeps the body as text; this variant also parses it as SDP, as our
// parser does, for a like-for-like comparison.
void parse_osip_with_sdp(benchmark::State& state) {
    size_t n = std::strlen(invite_text);
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        if (osip_message_parse(m, invite_text, n) != 0) state.SkipWithError("osip refused the INVITE");
        osip_body_t* body = nullptr;
        osip_message_get_body(m, 0, &body);
        sdp_message_t* description = nullptr;
        sdp_message_init(&description);
        if (body && body->body) sdp_message_parse(description, body->body);
        benchmark::DoNotOptimize(description);
        sdp_message_free(description);
        osip_message_free(m);
    }
}

void print_ours(benchmark::State& state) {
    sip_message m(invite);
    for (auto _ : state) benchmark::DoNotOptimize(m.print(destination, 1));
}

void print_osip(benchmark::State& state) {
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    osip_message_parse(m, invite_text, std::strlen(invite_text));
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        osip_message_force_update(m);  // serialise the parts, not a cached copy
        osip_message_to_str(m, &text, &length);
        benchmark::DoNotOptimize(text);
        osip_free(text);
    }
    osip_message_free(m);
}

BENCHMARK(parse_ours);
BENCHMARK(parse_ours_with_sdp);
BENCHMARK(parse_osip);
BENCHMARK(parse_osip_with_sdp);
BENCHMARK(print_ours);
BENCHMARK(print_osip);

// The console report, followed by the two ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;
    std::map<std::string, bool> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median counts, else the one run.
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !medians.count(name))
                nanoseconds[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = true;
                nanoseconds[name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const char* rows[][3] = {{"parse", "parse_ours", "parse_osip"},
                                 {"parse with SDP", "parse_ours_with_sdp", "parse_osip_with_sdp"},
                                 {"print", "print_ours", "print_osip"}};
        for (auto& row : rows) {
            double ours = nanoseconds[row[1]];
            double osip = nanoseconds[row[2]];
            if (ours > 0 && osip > 0)
                std::printf("%s: ours %.0f ns, libosip2 %.0f ns, ratio libosip2/ours %.2f\n", row[0], ours, osip,
                            osip / ours);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // As in the server once its threads run: every lock is a real lock.
    single_thread_mode = false;
    parser_init();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
