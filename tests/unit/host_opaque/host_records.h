// Host blobs made word by word, as another host (or an older run) would have
// stored them: the infrastructure record, LACP entries and records, the outer
// frame with its padding, and their base64 text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbase64.h"

namespace host_records {

using Bytes = std::vector<uint8_t>;

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        uint8_t le[4];
        kr_put_le32(le, w);
        b.insert(b.end(), le, le + 4);
    }
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline const Bytes kInfra = words({1, 12, 1024, 4, 1, 0xFFFFFFFF, 0});

inline Bytes lacp_entry(uint32_t ltl, uint32_t port_id, uint32_t ch, uint32_t mode, uint32_t prio)
{
    return words({2, 4, 5, 3, 4, ltl, 4, 4, port_id, 5, 4, ch, 6, 4, mode, 7, 4, prio});
}
inline Bytes lacp_record(uint32_t count, const Bytes &entries)
{
    return cat({words({2, static_cast<uint32_t>(entries.size()) + 24, 0, 4, 0, 1, 4, count}), entries,
                words({0xFFFFFFFF, 0})});
}
inline Bytes blob(const Bytes &records)
{
    uint32_t rest = static_cast<uint32_t>((records.size() + 16) % 3);
    uint32_t pad = rest == 0 ? 0 : 3 - rest;
    Bytes b = cat({words({0, static_cast<uint32_t>(records.size())}), records, words({0xFFFFFFFF, pad})});
    b.insert(b.end(), pad, 0);
    return b;
}
inline std::string b64(const Bytes &b)
{
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = kr_base64_encode(out.data(), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
inline Bytes unb64(const std::string &text)
{
    Bytes out(text.size() + 3);
    int n = kr_base64_decode(out.data(), text.c_str(), static_cast<int>(text.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}
// The host configuration text of a host whose uplinks carry these entries.
inline std::string host_text(const Bytes &entries, uint32_t count)
{
    return b64(blob(cat({kInfra, lacp_record(count, entries)})));
}

}  // namespace host_records
