// Virtual zones in the whole replay: what one supervisor sends (0x22c01 with
// the peer's own message, sup_wqs_vsim.h) and what the data path holds of
// them, read back zone by zone (operation 350) from the test's process.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_session.h"
#include "sup_wqs_vsim.h"

namespace zone_replay {

struct zone {
    uint32_t inside = 0, outside = 0;   // LTLs
    std::set<uint32_t> members;         // LTLs
    bool operator==(const zone &) const = default;
};
using zones = std::map<uint16_t, zone>;   // by zone id

// Sends every zone of 'want' from 's', each port named by 'ifindex_of' its LTL.
template <class F>
void send(sup_link::sup_session &s, const zones &want, F ifindex_of, uint32_t *token)
{
    for (const auto &[id, z] : want) {
        sup_wqs_vsim::zone m;
        m.id = id;
        m.enabled = 1;
        m.default_action = 1;
        m.intfs = {{ifindex_of(z.inside), sup_wqs_vsim::INSIDE, 1}, {ifindex_of(z.outside), sup_wqs_vsim::OUTSIDE, 1}};
        for (uint32_t l : z.members) m.intfs.push_back({ifindex_of(l), sup_wqs_vsim::MEMBER, 1});
        s.send_raw(sup_wqs_vsim::OPC_ZONE_ADD, sup_wqs_vsim::zone_add(m), ++*token);
    }
}

// The zones of the data path.
inline zones held()
{
    zones out;
    std::vector<uint8_t> rec(3104);
    for (uint32_t prev = 0; prev < 257;) {
        std::fill(rec.begin(), rec.end(), 0);
        if (kr_dpa_call_indirect1(350, prev, KR_DPA_COPY_OUT, rec.data(), uint32_t(rec.size()), nullptr) != 0) break;
        const uint16_t id = kr_get_le16(&rec[0]);
        if (id <= prev) break;
        zone z;
        z.inside = kr_get_le32(&rec[4]);
        z.outside = kr_get_le32(&rec[8]);
        for (uint32_t k = 0; k < rec[14]; k++) z.members.insert(kr_get_le32(&rec[16 + 4 * k]));
        out[id] = z;
        prev = id;
    }
    return out;
}

// Lines naming every difference between 'want' and the data path.
inline std::string differences(const zones &want)
{
    std::string d;
    const zones got = held();
    for (const auto &[id, z] : want) {
        auto g = got.find(id);
        if (g == got.end())
            d += "zone " + std::to_string(id) + " missing\n";
        else if (!(g->second == z))
            d += "zone " + std::to_string(id) + " other ports\n";
    }
    for (const auto &[id, z] : got)
        if (want.count(id) == 0) d += "zone " + std::to_string(id) + " not configured\n";
    return d;
}

}  // namespace zone_replay
