#include "config_checker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"

namespace krtest {

namespace {

// The data path's records as its operations lay them out, read here
// independently of the agent's code.
constexpr uint32_t kSlots = 8, kSubGroups = 32, kSgSlots = 8, kMembersRec = 1280, kMembersList = 128;
constexpr uint32_t kBdRec = 172, kPortInfoRec = 1044, kPortInfoIfindex = 4;

bool get32(uint32_t op, uint32_t arg, uint32_t *v)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, w, 4, nullptr) != 0) return false;
    *v = kr_get_le32(w);
    return true;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

std::string list(const std::set<uint32_t> &s)
{
    std::string t = "{";
    for (uint32_t v : s) t += (t.size() > 1 ? "," : "") + std::to_string(v);
    return t + "}";
}

void channels(const expected_config &want, std::vector<std::string> &out)
{
    std::set<uint32_t> seen;
    for (uint32_t slot = 0; slot < kSlots; slot++) {
        uint32_t ltl = 0, channel = 0;
        if (!get32(KR_OP_GET_CHANNEL_PORT_INDEX, slot, &ltl) || ltl == 0) continue;
        if (!get32(KR_OP_GET_CHANNEL_NUMBER, slot, &channel)) {
            out.push_back(fmt("channel slot %u: its number cannot be read", slot));
            continue;
        }
        auto it = want.channels.find(channel);
        if (it == want.channels.end()) {
            out.push_back(fmt("channel %u (slot %u, LTL %u) is in the data path but not configured", channel, slot, ltl));
            continue;
        }
        seen.insert(channel);
        uint8_t info[kPortInfoRec] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, info, sizeof info, nullptr) != 0)
            out.push_back(fmt("channel %u: no port for LTL %u", channel, ltl));
        else if (kr_get_le32(info + kPortInfoIfindex) != it->second.ifindex)
            out.push_back(fmt("channel %u: interface index %08x, configured %08x", channel,
                              kr_get_le32(info + kPortInfoIfindex), it->second.ifindex));
        uint8_t rec[kMembersRec] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_CHANNEL_MEMBERS, slot, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) {
            out.push_back(fmt("channel %u: its members cannot be read", channel));
            continue;
        }
        for (uint32_t g = 0; g < kSubGroups; g++) {
            std::set<uint32_t> have;
            const uint32_t count = kr_get_le32(rec + 4 * g);
            for (uint32_t k = 0; k < kSgSlots; k++) {
                uint32_t m = kr_get_le32(rec + kMembersList + 4 * (kSgSlots * g + k));
                if (m != 0) have.insert(m);
            }
            auto w = it->second.members.find(g);
            const std::set<uint32_t> expect = w != it->second.members.end() ? w->second : std::set<uint32_t>{};
            if (have != expect || count != expect.size())
                out.push_back(fmt("channel %u sub-group %u: members %s (count %u), configured %s", channel, g,
                                  list(have).c_str(), count, list(expect).c_str()));
            for (uint32_t m : expect) {
                uint32_t pc = 0;
                if (!get32(KR_OP_GET_PORT_PC_LTL, m, &pc) || pc != ltl)
                    out.push_back(fmt("uplink %u: channel LTL %u, its channel's is %u", m, pc, ltl));
            }
        }
    }
    for (const auto &[channel, c] : want.channels)
        if (seen.count(channel) == 0) out.push_back(fmt("channel %u is configured but not in the data path", channel));
}

void segments(const expected_config &want, std::vector<std::string> &out)
{
    std::set<uint32_t> seen;
    uint32_t hwbd = 0;
    for (uint32_t guard = 0; guard < 10000; guard++) {
        uint32_t next = 0;
        if (!get32(KR_OP_GET_NEXT_SEG_HWBD, hwbd, &next) || next == 0) break;
        hwbd = next;
        uint8_t bd[kBdRec] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0) {
            out.push_back(fmt("segment bridge domain %u cannot be read", hwbd));
            continue;
        }
        const uint32_t swbd = kr_get_le32(bd + KR_BDI_SWBD);
        auto it = want.segments.find(swbd);
        if (it == want.segments.end()) {
            out.push_back(fmt("segment %u (bridge domain %u) is in the data path but not configured", swbd, hwbd));
            continue;
        }
        seen.insert(swbd);
        const expected_segment &e = it->second;
        char name[KR_BD_NAME_SIZE] = {};
        memcpy(name, bd + KR_BDI_NAME, KR_BD_NAME_SIZE - 1);
        const uint8_t mode = bd[KR_BDI_SEGMENT_MODE], feat = bd[KR_BDI_SEGMENT_FEATURE];
        struct {
            const char *what;
            uint32_t have, expect;
        } fields[] = {
            {"segment id", kr_get_le32(bd + KR_BDI_SEGMENT_ID), e.segid},
            {"group", kr_get_le32(bd + KR_BDI_GROUP_IP), e.group},
            {"encapsulation mode", kr_get_le32(bd + KR_BDI_ENCAP_MODE), e.encap_mode},
            {"flood mode", kr_get_le32(bd + KR_BDI_VFF_MODE), e.flood_mode},
            {"unicast mode", mode == 1 ? 1u : 0u, (e.cfg_flags & 1) != 0 ? 1u : 0u},
            {"MAC distribution", (feat & 1) != 0 ? 1u : 0u, (e.cfg_flags & 2) != 0 ? 1u : 0u},
            {"ARP suppression", (feat & 2) != 0 ? 1u : 0u, (e.cfg_flags & 4) != 0 ? 1u : 0u},
        };
        for (const auto &f : fields)
            if (f.have != f.expect)
                out.push_back(fmt("segment %u: %s %u, configured %u", swbd, f.what, f.have, f.expect));
        if (e.name != name) out.push_back(fmt("segment %u: name \"%s\", configured \"%s\"", swbd, name, e.name.c_str()));
    }
    for (const auto &[swbd, s] : want.segments)
        if (seen.count(swbd) == 0) out.push_back(fmt("segment %u is configured but not in the data path", swbd));
}

void vlans_and_ports(const expected_config &want, std::vector<std::string> &out)
{
    for (uint32_t vlan : want.vlans) {
        uint8_t bd[kBdRec] = {};
        kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        if (kr_dpa_call_indirect1(KR_OP_VLAN_GET_EXACT_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd,
                                  nullptr) != 0 ||
            kr_get_le32(bd + KR_BDI_HWBD) == 0)
            out.push_back(fmt("VLAN %u has no bridge domain", vlan));
    }
    for (const auto &[ltl, p] : want.ports) {
        uint32_t v = 0;
        if (p.mode >= 0 && (!get32(KR_OP_GET_PORT_MODE, ltl, &v) || v != (uint32_t)p.mode))
            out.push_back(fmt("port %u: mode %u, configured %d", ltl, v, p.mode));
        if (p.native_vlan >= 0 && (!get32(KR_OP_GET_PORT_NATIVE_VLAN, ltl, &v) || v != (uint32_t)p.native_vlan))
            out.push_back(fmt("port %u: native VLAN %u, configured %d", ltl, v, p.native_vlan));
    }
}

}  // namespace

std::vector<std::string> config_differences(const expected_config &want)
{
    std::vector<std::string> out;
    channels(want, out);
    segments(want, out);
    vlans_and_ports(want, out);
    return out;
}

}  // namespace krtest
