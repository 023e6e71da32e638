// The supervisor's side of the flow exporter's MTS notification 55299, as a
// test peer reads it, independently of the agent's code: the 19-byte header
// (handle, handle type, version, length, record count, source, template
// count) and the flowsets behind it; and the export forwarder that stands
// where the supervisor's forwarding to collectors stands, rewrapping the
// flowsets into RFC 3954 datagrams for a collector (nfcapd over UDP, or a
// pcap for tshark's cflow dissector), and the collector runs that read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sup_nf_export {

using bytes = std::vector<uint8_t>;

struct flowset {
    uint16_t id = 0;   // 0 a template flowset, else the template id of its data
    bytes body;        // after the 4-byte flowset header
};
struct message {
    uint32_t handle = 0, handle_type = 0, source = 0;
    uint8_t version = 0;
    uint16_t length = 0, records = 0, templates = 0;
    std::vector<flowset> sets;
};
// False for a message shorter than its header, or whose flowsets do not add
// up to its length field.
bool parse(const bytes &msg, message *out);

// The RFC 3954 datagram of one message: version 9, count = data records +
// template records, the clock given, the sequence number given, source id =
// the message's source word; then the message's flowsets as they are.
struct clock_t {
    uint32_t uptime_ms = 0, unix_secs = 0;
};
bytes rewrap(const bytes &msg, const message &m, const clock_t &clock, uint32_t sequence);

// Forwards every message in order: the datagrams with a running sequence number.
class forwarder {
public:
    explicit forwarder(clock_t clock) : clock_(clock) {}
    // False (and nothing kept) for a message parse refuses.
    bool take(const bytes &msg);
    const std::vector<bytes> &datagrams() const { return out_; }
    // The datagrams as UDP from 127.0.0.1:9995 to 127.0.0.1:'port' in a pcap.
    bool write_pcap(const std::string &path, uint16_t port) const;
    // The datagrams to 127.0.0.1:'port' over UDP: false when a send fails.
    bool send_udp(uint16_t port) const;

private:
    clock_t clock_;
    uint32_t sequence_ = 0;
    std::vector<bytes> out_;
};

// The template records of a message's template flowsets, in order.
struct template_field {
    uint16_t type = 0, length = 0;
};
struct template_record {
    uint16_t id = 0;
    std::vector<template_field> fields;
};
std::vector<template_record> templates(const message &m);

// ---- Collectors -----------------------------------------------------------------------------

// A command's standard output.
std::string run(const std::string &cmd);

// A flow as `nfdump -o raw` prints it.
struct nf_flow {
    std::string src, dst;
    uint32_t sport = 0, dport = 0, proto = 0;
    uint64_t packets = 0, bytes = 0;
};
// The datagrams sent over UDP to an nfcapd of its own (127.0.0.1, a free
// port, a fresh folder), stopped with SIGTERM once it has read them all, and
// its file read by `nfdump -r FILE -o raw`: every flow in the file's order.
// False with the reason in 'why' (nfcapd or nfdump missing among them).
bool nfdump_flows(const std::vector<bytes> &datagrams, std::vector<nf_flow> *out, std::string *why);

}  // namespace sup_nf_export
