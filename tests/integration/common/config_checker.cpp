/*
 * Reads a running data path back through its indirect operations and turns each disagreement with
 * an expected_config into a line of text. config_differences hands one vector to the checks in
 * turn, and they append to it, so an empty result means agreement. The channel, segment and
 * private VLAN checks go both ways: they walk what the data path holds, look it up in the
 * expectation and note the matches in a seen set, then walk the expectation for entries that set
 * lacks. Replies arrive as raw byte records, from which little-endian fields are taken at fixed
 * offsets, and a nonzero call result means that the read failed.
 */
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
// Sizes in bytes of two reply records and the offset of the interface index in the second. Buffers
// are declared with these sizes and pass them to the call, so a change of a record's layout has to
// be followed here.
constexpr uint32_t kBdRec = 172, kPortInfoRec = 1044, kPortInfoIfindex = 4;

// Fetches one 32-bit value. When the call fails *v keeps what it held before, so a caller that
// prints it after a failure prints that earlier value, 0 where it was just initialised.
bool get32(uint32_t op, uint32_t arg, uint32_t *v)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, w, 4, nullptr) != 0) return false;
    *v = kr_get_le32(w);
    return true;
}

// Declared apart from its definition because GCC takes no attribute after the declarator of a
// definition. With the attribute the compiler checks the arguments of the calls against their
// format strings.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // A message longer than 255 characters, as long member or VLAN lists can make it, is cut
    // there. The difference still yields its line, just with a shortened text.
    char b[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// The opening brace alone has size 1, so the first value gets no comma: {3,7} for two values, {}
// for none. The set keeps the values in ascending order, which makes two printed lists easy to
// compare.
std::string list(const std::set<uint32_t> &s)
{
    std::string t = "{";
    for (uint32_t v : s) t += (t.size() > 1 ? "," : "") + std::to_string(v);
    return t + "}";
}

// Goes from a slot to the channel's LTL and number, from the LTL to its port record, and from the
// slot again to its members. A channel is looked up by its number, so the slot it landed in is not
// part of the comparison.
void channels(const expected_config &want, std::vector<std::string> &out)
{
    std::set<uint32_t> seen;
    for (uint32_t slot = 0; slot < kSlots; slot++) {
        uint32_t ltl = 0, channel = 0;
        // A slot without an LTL, or whose LTL cannot be read, counts as unused and gives no line
        // here. If a configured channel should have been there, the last loop reports it as
        // absent.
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
        // Marked before the remaining reads, so a channel whose members cannot be read gets that
        // line and is not also reported as absent from the data path.
        seen.insert(channel);
        uint8_t info[kPortInfoRec] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, info, sizeof info, nullptr) != 0)
            out.push_back(fmt("channel %u: no port for LTL %u", channel, ltl));
        else if (kr_get_le32(info + kPortInfoIfindex) != it->second.ifindex)
            out.push_back(fmt("channel %u: interface index %08x, configured %08x", channel,
                              kr_get_le32(info + kPortInfoIfindex), it->second.ifindex));
        // The record starts with 32 counts of 4 bytes, 128 bytes in all, followed by 8 member
        // words for each of the 32 sub-groups. That takes 128 + 1024 = 1152 of its 1280 bytes.
        uint8_t rec[kMembersRec] = {};
        if (kr_dpa_call_indirect1(KR_OP_GET_CHANNEL_MEMBERS, slot, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) {
            out.push_back(fmt("channel %u: its members cannot be read", channel));
            continue;
        }
        for (uint32_t g = 0; g < kSubGroups; g++) {
            std::set<uint32_t> have;
            const uint32_t count = kr_get_le32(rec + 4 * g);
            for (uint32_t k = 0; k < kSgSlots; k++) {
                // Place 3 of sub-group 2 lies at 128 + 4 * (8 * 2 + 3) = 204. A zero word is
                // passed over as an empty place.
                uint32_t m = kr_get_le32(rec + kMembersList + 4 * (kSgSlots * g + k));
                if (m != 0) have.insert(m);
            }
            auto w = it->second.members.find(g);
            // A sub-group that the expectation does not mention has to be empty, so leaving one
            // out is not the same as leaving it unchecked.
            const std::set<uint32_t> expect = w != it->second.members.end() ? w->second : std::set<uint32_t>{};
            // The count is compared as well because the set hides duplicates: words 5 and 5 with a
            // count of 2 give {5}, which equals an expected {5}, and the count of 2 against 1 is
            // what shows the difference.
            if (have != expect || count != expect.size())
                out.push_back(fmt("channel %u sub-group %u: members %s (count %u), configured %s", channel, g,
                                  list(have).c_str(), count, list(expect).c_str()));
            // Runs over the expected members, so an extra uplink in the data path shows up in the
            // set comparison above and not here. A failed read prints the channel LTL as 0.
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

// Follows the chain of segment bridge domains: the walk starts from 0, hands the last number back
// to get the next, and ends on 0 or a failed call. Matching goes by the software bridge domain
// found in the record, not by the hardware number.
void segments(const expected_config &want, std::vector<std::string> &out)
{
    std::set<uint32_t> seen;
    uint32_t hwbd = 0;
    // The bound ends the walk even if the operation kept returning numbers in a circle.
    for (uint32_t guard = 0; guard < 10000; guard++) {
        uint32_t next = 0;
        if (!get32(KR_OP_GET_NEXT_SEG_HWBD, hwbd, &next) || next == 0) break;
        // Advanced before the record is read, so the continue statements below go on to the next
        // bridge domain and do not ask for the same one again.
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
        // One byte less than the field is copied into a zeroed buffer, so the name ends in a zero
        // byte even when the record fills the whole field.
        memcpy(name, bd + KR_BDI_NAME, KR_BD_NAME_SIZE - 1);
        const uint8_t mode = bd[KR_BDI_SEGMENT_MODE], feat = bd[KR_BDI_SEGMENT_FEATURE];
        // Flags are brought to 0 or 1 on both sides because their bits sit in different places:
        // MAC distribution is bit value 1 in the record's feature byte but 2 in cfg_flags, ARP
        // suppression 2 against 4. Only a segment mode of exactly 1 counts as unicast.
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

// The hardware bridge domain of 'vlan', 0 when it has none.
uint32_t hwbd_of(uint32_t vlan)
{
    // One buffer is both request and reply: the VLAN and the VDC go in, the bridge domain number
    // comes back. A failed call and a reply of 0 look the same to the caller.
    uint8_t bd[kBdRec] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    if (kr_dpa_call_indirect1(KR_OP_VLAN_GET_EXACT_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd,
                              nullptr) != 0)
        return 0;
    return kr_get_le32(bd + KR_BDI_HWBD);
}

// The sign test stands first in each condition, so a port field left at -1 causes no read at all,
// and the casts to unsigned see no negative number.
void vlans_and_ports(const expected_config &want, std::vector<std::string> &out)
{
    for (uint32_t vlan : want.vlans)
        if (hwbd_of(vlan) == 0) out.push_back(fmt("VLAN %u has no bridge domain", vlan));
    for (const auto &[ltl, p] : want.ports) {
        uint32_t v = 0;
        if (p.mode >= 0 && (!get32(KR_OP_GET_PORT_MODE, ltl, &v) || v != (uint32_t)p.mode))
            out.push_back(fmt("port %u: mode %u, configured %d", ltl, v, p.mode));
        if (p.native_vlan >= 0 && (!get32(KR_OP_GET_PORT_NATIVE_VLAN, ltl, &v) || v != (uint32_t)p.native_vlan))
            out.push_back(fmt("port %u: native VLAN %u, configured %d", ltl, v, p.native_vlan));
        if (p.mtu >= 0 && (!get32(KR_OP_GET_PORT_MTU, ltl, &v) || v != (uint32_t)p.mtu))
            out.push_back(fmt("port %u: MTU %u, configured %d", ltl, v, p.mtu));
        // An absent set skips the check, while a present but empty set demands that the port carry
        // no VLAN from 1 to 4095.
        if (p.vlans) {
            // A counted bitmap, most significant bit first.
            std::vector<uint8_t> bm(516, 0);
            // The leading word gives the bitmap's length: 512 bytes for 4096 VLANs, which with the
            // word itself makes the 516 bytes of the buffer.
            kr_put_le32(bm.data(), 512);
            uint32_t n = (uint32_t)bm.size();
            std::set<uint32_t> have;
            if (kr_dpa_call_indirect1(KR_OP_GET_PORT_VLAN_LIST, ltl, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_COUNTED,
                                      bm.data(), 0, &n) != 0)
                out.push_back(fmt("port %u: its VLAN list cannot be read", ltl));
            else
                for (uint32_t x = 1; x < 4096; x++)
                    if ((bm[4 + x / 8] & (0x80 >> (x % 8))) != 0) have.insert(x);
            if (have != *p.vlans)
                out.push_back(fmt("port %u: VLANs %s, configured %s", ltl, list(have).c_str(), list(*p.vlans).c_str()));
        }
    }
}

void pvlans(const expected_config &want, std::vector<std::string> &out)
{
    std::set<uint32_t> seen;
    uint8_t row[KR_PVLAN_ENTRY_SIZE] = {};
    for (uint32_t vlan = 0;
         vlan < 4095 && kr_dpa_call_indirect1(KR_OP_GET_NEXT_PVLAN, vlan, KR_DPA_COPY_OUT, row, sizeof row, nullptr) == 0;) {
        const uint32_t next = kr_get_le16(row + KR_PVLAN_ENTRY_VLAN);
        // The walk goes on only while the VLAN numbers rise. A repeated or lower number would
        // otherwise keep the loop running.
        if (next <= vlan) break;
        vlan = next;
        const uint32_t primary = kr_get_le16(row + KR_PVLAN_ENTRY_PRIMARY);
        const uint32_t type = kr_get_le32(row + KR_PVLAN_ENTRY_TYPE);
        auto it = want.pvlans.find(vlan);
        if (it == want.pvlans.end()) {
            out.push_back(fmt("private VLAN %u (type %u) is in the data path but not configured", vlan, type));
            continue;
        }
        seen.insert(vlan);
        // A primary of 0 is replaced by the VLAN itself on both sides, so for VLAN 100 a data path
        // value of 100 agrees with an expected 0.
        const uint32_t have = primary == 0 ? vlan : primary;
        const uint32_t expect = it->second.primary == 0 ? vlan : it->second.primary;
        if (type != it->second.type || have != expect)
            out.push_back(fmt("private VLAN %u: type %u primary %u, configured type %u primary %u", vlan, type, have,
                              it->second.type, expect));
    }
    for (const auto &[vlan, p] : want.pvlans)
        if (seen.count(vlan) == 0) out.push_back(fmt("private VLAN %u is configured but not in the data path", vlan));
}

std::string mac_text(const mac_addr &m)
{
    return fmt("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The static entries of the MAC table of every expected VLAN.
void static_macs(const expected_config &want, std::vector<std::string> &out)
{
    // VLANs that appear only as keys of static_macs are added, so their tables are read too. A
    // VLAN without expected entries is still walked, and any static MAC found in it is a
    // difference.
    std::set<uint32_t> vlans = want.vlans;
    for (const auto &[vlan, m] : want.static_macs) vlans.insert(vlan);
    for (uint32_t vlan : vlans) {
        uint8_t bd[kBdRec] = {};
        kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        if (kr_dpa_call_indirect1(KR_OP_VLAN_GET_EXACT_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd,
                                  nullptr) != 0)
            continue;   // a missing VLAN is reported above
        const uint32_t hwbd = kr_get_le32(bd + KR_BDI_HWBD);
        std::map<mac_addr, uint32_t> have;
        uint8_t cookie[6] = {}, e[KR_BD_FT_ENTRY_BUF_SIZE];
        for (int guard = 0; guard < 40000; guard++) {
            uint32_t c1 = 0, c2 = 0;
            if (kr_dpa_call_indirect2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd,
                                      KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS, cookie, 6, &c1, e,
                                      sizeof e, &c2) != 0)
                break;
            // The MAC just returned becomes the cookie from which the next call continues. Without
            // this copy the walk would ask from the same place until the guard ran out.
            memcpy(cookie, e + KR_FTE_MAC, 6);
            mac_addr m;
            memcpy(m.data(), cookie, 6);
            // Entries without the static flag still move the cookie forward but are not compared.
            if ((e[KR_FTE_FLAGS] & KR_FTE_F_STATIC) != 0) have[m] = kr_get_le32(e + KR_FTE_LTL);
        }
        auto w = want.static_macs.find(vlan);
        const std::map<mac_addr, uint32_t> expect =
            w != want.static_macs.end() ? w->second : std::map<mac_addr, uint32_t>{};
        for (const auto &[m, ltl] : have) {
            auto x = expect.find(m);
            if (x == expect.end())
                out.push_back(fmt("VLAN %u: static MAC %s (LTL %u) is in the data path but not configured", vlan,
                                  mac_text(m).c_str(), ltl));
            else if (x->second != ltl)
                out.push_back(fmt("VLAN %u: static MAC %s on LTL %u, configured %u", vlan, mac_text(m).c_str(), ltl,
                                  x->second));
        }
        for (const auto &[m, ltl] : expect)
            if (have.count(m) == 0)
                out.push_back(fmt("VLAN %u: static MAC %s (LTL %u) is configured but not in the data path", vlan,
                                  mac_text(m).c_str(), ltl));
    }
}

// The data path's record of every mirroring session (op 305): u32 source
// address, then per session six words: its id (all ones when unused), its
// address, its destination list, its type, its encapsulation id and header
// version.
constexpr uint32_t kSpanSessions = 65, kSpanWords = 6, kSpanInfo = 4 + kSpanSessions * kSpanWords * 4;
// Buffer sizes in bytes: 512 holds either 128 LTLs or a bitmap of 4096 VLANs, and 128 holds 32
// destination LTLs.
constexpr uint32_t kSpanListing = 512, kSpanDests = 128;

// The buffer is zeroed anew on each call, so one vector can serve several reads. The count that
// comes back in n is dropped and the vector keeps its full size, so the readers find the end by
// themselves.
bool listing(uint32_t op, uint32_t arg, uint32_t size, std::vector<uint8_t> *out)
{
    out->assign(size, 0);
    uint32_t n = size;
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT | KR_DPA_COUNTED, out->data(), 0, &n) == 0;
}

// The list ends at an all-ones word or, without one, at the end of the buffer.
std::set<uint32_t> ltls(const std::vector<uint8_t> &b)
{
    std::set<uint32_t> s;
    for (size_t at = 0; at + 4 <= b.size(); at += 4) {
        uint32_t v = kr_get_le32(&b[at]);
        if (v == 0xFFFFFFFF) break;
        s.insert(v);
    }
    return s;
}

// Here the least significant bit comes first, unlike in a port's VLAN list: VLAN 10 is bit 0x04 of
// byte 1, where that list has 0x20.
std::set<uint32_t> vlans(const std::vector<uint8_t> &b)
{
    std::set<uint32_t> s;
    for (uint32_t v = 0; v < 4096 && v / 8 < b.size(); v++)
        if ((b[v / 8] & (1u << (v % 8))) != 0) s.insert(v);
    return s;
}

void spans(const expected_config &want, std::vector<std::string> &out)
{
    std::vector<uint8_t> info;
    if (!listing(KR_OP_SPAN_GET_ALL_SESSIONS_INFO, 0, kSpanInfo, &info)) {
        out.push_back("the mirroring sessions cannot be read");
        return;
    }
    for (uint32_t ssn = 1; ssn < kSpanSessions; ssn++) {
        // A session takes 24 bytes after the leading address, so session 2 starts at 4 + 48 = 52,
        // and the last one, 64, ends at byte 1564, the size of the record. Entry 0 is not looked
        // at.
        const uint8_t *e = &info[4 + ssn * kSpanWords * 4];
        const bool used = kr_get_le32(e) != 0xFFFFFFFF;
        auto it = want.spans.find(ssn);
        if (!used) {
            if (it != want.spans.end()) out.push_back(fmt("SPAN session %u is configured but not in the data path", ssn));
            continue;
        }
        if (it == want.spans.end()) {
            out.push_back(fmt("SPAN session %u is in the data path but not configured", ssn));
            continue;
        }
        const expected_span &w = it->second;
        expected_span have;
        have.type = kr_get_le32(e + 12);
        std::vector<uint8_t> b;
        // Destinations are read for type 0 alone, and through the list number in the session's
        // third word, not the session number. A listing that fails leaves its set empty, so it
        // shows as a difference when something was expected.
        if (have.type == 0 && listing(KR_OP_GET_SPAN_SSN_DESTS, kr_get_le32(e + 8), kSpanDests, &b)) have.dests = ltls(b);
        if (listing(KR_OP_GET_SPAN_SSN_RX_SOURCES, ssn, kSpanListing, &b)) have.rx = ltls(b);
        if (listing(KR_OP_GET_SPAN_SSN_TX_SOURCES, ssn, kSpanListing, &b)) have.tx = ltls(b);
        if (listing(KR_OP_GET_SPAN_SSN_FILTER_RX, ssn, kSpanListing, &b)) have.rx_vlans = vlans(b);
        if (listing(KR_OP_GET_SPAN_SSN_FILTER_TX, ssn, kSpanListing, &b)) have.tx_vlans = vlans(b);
        if (have.type != w.type) out.push_back(fmt("SPAN session %u: type %u, configured %u", ssn, have.type, w.type));
        const struct {
            const char *what;
            const std::set<uint32_t> &have, &expect;
        } sets[] = {{"destinations", have.dests, w.dests},     {"receive sources", have.rx, w.rx},
                    {"transmit sources", have.tx, w.tx},       {"receive filter", have.rx_vlans, w.rx_vlans},
                    {"transmit filter", have.tx_vlans, w.tx_vlans}};
        for (const auto &s : sets)
            if (s.have != s.expect)
                out.push_back(fmt("SPAN session %u: %s %s, configured %s", ssn, s.what, list(s.have).c_str(),
                                  list(s.expect).c_str()));
    }
}

}  // namespace

// A row holds all that one read needs, so a further 32-bit setting takes one more row. Settings
// without an expected value cause no read.
void host_settings(const expected_config &want, std::vector<std::string> &out)
{
    struct setting {
        const char *name;
        const std::optional<uint32_t> &want;
        uint32_t op, arg, flags;
    };
    // The set is ordered, so this is the lowest expected VLAN. Without expected VLANs the aging
    // time is asked for bridge domain 0.
    const uint32_t hwbd = want.vlans.empty() ? 0 : hwbd_of(*want.vlans.begin());
    const setting settings[] = {
        {"MAC aging time", want.aging, KR_OP_GET_BD_FT_TIMEOUT, hwbd, KR_DPA_COPY_OUT},
        {"flood blocking", want.uufb, KR_OP_CARD_GET_UUFB_ENABLED, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT},
        {"load-balancing algorithm", want.lb_algo, KR_OP_GET_PORT_PC_LOAD_BALANCE_ALGO, 0, KR_DPA_COPY_OUT},
    };
    for (const setting &s : settings) {
        if (!s.want) continue;
        uint8_t w[4] = {};
        if (kr_dpa_call_indirect1(s.op, s.arg, s.flags, w, 4, nullptr) != 0)
            out.push_back(fmt("the %s cannot be read", s.name));
        else if (kr_get_le32(w) != *s.want)
            out.push_back(fmt("%s %u, configured %u", s.name, kr_get_le32(w), *s.want));
    }
}

// The checks all run, whatever the earlier ones found. vlans_and_ports has to stay in the list for
// static_macs to be complete, since the latter skips a VLAN without a bridge domain and relies on
// the former for the line.
std::vector<std::string> config_differences(const expected_config &want)
{
    std::vector<std::string> out;
    channels(want, out);
    segments(want, out);
    vlans_and_ports(want, out);
    pvlans(want, out);
    static_macs(want, out);
    spans(want, out);
    host_settings(want, out);
    return out;
}

}  // namespace krtest
