// The agent's flow-monitoring records as the tests build them, byte by byte
// from their published layouts and sharing nothing with the data path's
// readers: the serialised flow definitions, field lists and build programs,
// the records of operations 188 and 189, and a five-tuple monitor's
// definition with its build assembled command by command. Plain data, for
// the unit tests, the fuzz targets and the tests on a running host alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace nf_test {

using Bytes = std::vector<uint8_t>;

// ---- The encoder -----------------------------------------------------------------------------------

inline void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void put16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Field {
    uint32_t id, kind, size, offset, param;
};

// Tag 1: tag, id, kind, size, offset, param.
inline Bytes field_rec(const Field &f, uint32_t tag = 1)
{
    Bytes b;
    for (uint32_t v : {tag, f.id, f.kind, f.size, f.offset, f.param}) put32(b, v);
    return b;
}

// Tag 2: tag, list id, u16 flags, element count, maximum, field count, fields.
struct ListHead {
    uint32_t id = 0;
    uint16_t flags = 0;
    uint32_t elements = 0;
    uint32_t max = 0;
};
inline Bytes list_rec(const std::vector<Field> &fields, ListHead h = {}, uint32_t tag = 2, int count = -1)
{
    Bytes b;
    put32(b, tag);
    put32(b, h.id);
    put16(b, h.flags);
    put32(b, h.elements);
    put32(b, h.max);
    put32(b, count < 0 ? (uint32_t)fields.size() : (uint32_t)count);
    for (const Field &f : fields) {
        Bytes r = field_rec(f);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Tag 7: tag, the nine words from key offset to table width, the field list.
struct DefWords {
    uint32_t key_offset = 28, key_fields = 1, non_key_fields = 0, internal_fields = 0, key_size = 4,
             non_key_size = 0, internal_size = 0, record_size = 64, table_width = 0;
};
inline Bytes def_rec(const DefWords &w, const Bytes &list, uint32_t tag = 7)
{
    Bytes b;
    put32(b, tag);
    for (uint32_t v : {w.key_offset, w.key_fields, w.non_key_fields, w.internal_fields, w.key_size, w.non_key_size,
                       w.internal_size, w.record_size, w.table_width})
        put32(b, v);
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

// Tag 9: tag, code size, code (16-byte commands of four words).
inline Bytes prog_rec(const std::vector<std::array<uint32_t, 4>> &cmds, uint32_t tag = 9, int code_size = -1)
{
    Bytes b;
    put32(b, tag);
    put32(b, code_size < 0 ? (uint32_t)(16 * cmds.size()) : (uint32_t)code_size);
    for (const auto &c : cmds)
        for (uint32_t v : c) put32(b, v);
    return b;
}

// Tag 10: tag, total length, the programs.
inline Bytes build_rec(const std::vector<Bytes> &programs, uint32_t tag = 10, int total = -1)
{
    Bytes body;
    for (const Bytes &p : programs) body.insert(body.end(), p.begin(), p.end());
    Bytes b;
    put32(b, tag);
    put32(b, total < 0 ? (uint32_t)(8 + body.size()) : (uint32_t)total);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// ---- Records ------------------------------------------------------------------------------------------

inline Bytes zeros(size_t n) { return Bytes(n, 0); }
inline void set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// FLOW_MON, 475 bytes: name 0, description 64, id 128, size 132, type 136.
inline Bytes flow_mon(const std::string &name, uint32_t id, uint32_t size, uint32_t type)
{
    Bytes b = zeros(475);
    memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 64));
    memcpy(b.data() + 64, "test monitor", 12);
    set32(b, 128, id);
    set32(b, 132, size);
    set32(b, 136, type);
    return b;
}
// FLOW_MON_ATTR, 76 bytes: active 64, inactive 68, permanent 72.
inline Bytes mon_attr(uint32_t active = 60, uint32_t inactive = 15, uint32_t permanent = 1800)
{
    Bytes b = zeros(76);
    set32(b, 64, active);
    set32(b, 68, inactive);
    set32(b, 72, permanent);
    return b;
}
// FLOW_MON_IF_CONFIG, 80 bytes: LTL 0, u8 interface type 4, direction 8, traffic 12.
inline Bytes if_cfg(uint32_t ltl, uint32_t direction, uint32_t traffic = 1, uint8_t type = 1)
{
    Bytes b = zeros(80);
    set32(b, 0, ltl);
    b[4] = type;
    set32(b, 8, direction);
    set32(b, 12, traffic);
    return b;
}
// kr_nf_conf_data_t: monitor id, data type, payload.
inline Bytes conf(uint32_t monitor_id, uint32_t type, const Bytes &payload)
{
    Bytes b;
    put32(b, monitor_id);
    put32(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// ---- The five-tuple monitor -----------------------------------------------------------------------------
// Record (80 bytes, big-endian fields): the entry's 28-byte header; the key:
// source 28, destination 32, protocol 36, TOS 37, source port 38,
// destination port 40 (16 bytes with 2 of padding); TCP flags 44, packets
// (u32) 48, bytes (u64) 56, first 64, last 68, input interface 72,
// direction 76.
namespace rec {
constexpr uint32_t kSrc = 28, kDst = 32, kProt = 36, kTos = 37, kSport = 38, kDport = 40, kFlags = 44,
                   kPackets = 48, kBytes = 56, kFirst = 64, kLast = 68, kIf = 72, kDir = 76, kSize = 80, kKey = 16;
}

using Cmd = std::array<uint32_t, 4>;

// The key section: the addresses, protocol and TOS, then the transport
// section (ports and flags).
inline std::vector<Cmd> key_cmds()
{
    using namespace rec;
    return {{36, kSrc, 4, 0}, {0, kDst, 4, 0}, {0, kProt, 1, 0}, {0, kTos, 1, 0}, {38, 0, 0, 0},
            {41, kSport, 2, 0}, {0, kDport, 2, 0}, {42, kFlags, 1, 0}, {37, 0, 0, 0}};
}

// The main section: the lookup; a new record's counters, times, interface
// and direction; an existing one's counters and last time. 'ends' are the
// two end commands (new record, existing record).
inline std::vector<Cmd> main_cmds(uint32_t end_new, uint32_t end_old)
{
    using namespace rec;
    return {{133, 0, 0, 7},      {99, kPackets, 4, 0}, {0, kBytes, 8, 0}, {120, kFirst, 4, 0}, {121, kLast, 4, 0},
            {77, kIf, 4, 0},     {79, kDir, 1, 0},     {end_new, 0, 0, 0}, {117, kPackets, 4, 0}, {0, kBytes, 8, 0},
            {121, kLast, 4, 0}, {end_old, 0, 0, 0}};
}

inline std::vector<Cmd> join(std::vector<Cmd> a, const std::vector<Cmd> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The input FIRST program ends with 135 so that its LAST program decides:
// the cache keeps a new record (136), a spare goes back (137).
inline std::vector<Cmd> input_first() { return join(key_cmds(), main_cmds(135, 135)); }
inline std::vector<Cmd> input_last() { return {{134, 0, 0, 1}, {136, 0, 0, 0}, {137, 0, 0, 0}}; }
inline std::vector<Cmd> output_last() { return join(key_cmds(), main_cmds(136, 137)); }

// A build with the given layer-3 programs (empty slots elsewhere).
inline Bytes build_with(const std::vector<Cmd> &in_first, const std::vector<Cmd> &in_last,
                        const std::vector<Cmd> &out_first, const std::vector<Cmd> &out_last)
{
    std::vector<Bytes> progs(12, prog_rec({}));
    progs[4] = prog_rec(in_first);
    progs[5] = prog_rec(in_last);
    progs[10] = prog_rec(out_first);
    progs[11] = prog_rec(out_last);
    return build_rec(progs);
}
inline Bytes five_tuple_build() { return build_with(input_first(), input_last(), {}, output_last()); }

inline Bytes five_tuple_def()
{
    using namespace rec;
    const std::vector<Field> fields = {{74, 1, 4, kSrc, 0},    {77, 1, 4, kDst, 0},      {28, 1, 1, kProt, 0},
                                       {25, 1, 1, kTos, 0},    {111, 1, 2, kSport, 0},   {112, 1, 2, kDport, 0},
                                       {125, 2, 1, kFlags, 0}, {159, 2, 4, kPackets, 0}, {158, 2, 8, kBytes, 0},
                                       {174, 2, 4, kFirst, 0}, {175, 2, 4, kLast, 0},    {133, 2, 4, kIf, 0},
                                       {139, 2, 1, kDir, 0}};
    DefWords w;
    w.key_offset = kSrc;
    w.key_fields = 6;
    w.non_key_fields = 7;
    w.key_size = kKey;
    w.non_key_size = 33;
    w.record_size = kSize;
    return def_rec(w, list_rec(fields));
}

}  // namespace nf_test
