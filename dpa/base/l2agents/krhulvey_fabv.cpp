// The hulvey agent's fabric view (233473): the host's port channels with
// their sub-groups, uplinks and pinned virtual ports, and one entry of the
// uplinks in no channel with the virtual ports that share a VLAN with each.
// A counting pass sizes one block, a filling pass writes it; the data path
// changes meanwhile, so the filling pass writes only what fits.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krhulveyagent.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "rix_agents_hulvey_codecs.h"
#include "rix_agents_varlist.h"

// Answers one request in a single call: it decodes the request, sizes one zeroed block from a
// first read of the data path, fills it through a bounded writer in a second read, then encodes
// the block and sends it. Pinned virtual ports need a further step: the port-channel pass only
// reserves empty records for them, and a walk of the attach list, filtered by the requester's MAC,
// fills these in. The counting pass leaves the standalone uplinks and their neighbour sets in
// static arrays that the filling pass reads, so two calls must not overlap.
#define HV_LOG(level, ...) KR_LOG(kr_debug_print_krhulveyagent, level, __VA_ARGS__)

namespace {

constexpr uint32_t PORT_TYPE_UPLINK = 1;
constexpr uint32_t VIEW_BIT = 1u << 25;
// Both ranges are inclusive: 49 to 560 gives 512 virtual ports, and 561 to 568 gives one LTL for
// each of the 8 rows of PC_TABLE, so row i belongs to LTL 561 + i.
constexpr uint32_t LTL_VETH_FIRST = 49, LTL_VETH_LAST = 560, LTL_PC_FIRST = 561, LTL_PC_LAST = 568;
constexpr uint32_t LTL_COUNTED_6 = 6, LTL_COUNTED_16 = 16;
constexpr uint32_t PC_TABLE = 8, SUB_GROUPS = 32, MEMBERS = 8;
constexpr uint32_t MAX_IN_ENTRY = 255;   // an entry counts its parts in a u8
constexpr uint32_t VETH_BITS = LTL_VETH_LAST - LTL_VETH_FIRST + 1;
// Bounds the static arrays of the counting pass; standalone uplinks after the 64th in walk order
// are left out of the answer.
constexpr uint32_t MAX_STANDALONE = 64;
// The block consists of 8-byte heads and interface records: one head for the answer, one per
// port-channel entry and one per sub-group, whose records follow it directly.
constexpr uint32_t INTF = sizeof(rix_agents_hulvey_fabv_intf_info_t), HEAD = 8;

// Without a data-path call in place the result is KR_DPA_BAD_ARG, which the readers below handle
// like any other failed operation.
int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count = nullptr)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// Stores to *v only on success. The argument goes in by value, so a walk can use one variable as
// both its position and its result.
bool get32(uint32_t op, uint32_t arg, uint32_t *v)
{
    uint8_t w[4] = {};
    if (dpa(op, arg, KR_DPA_COPY_OUT, w, sizeof w) != 0) return false;
    *v = kr_get_le32(w);
    return true;
}

bool port_info(uint32_t ltl, uint8_t *info)
{
    // Callers reuse one buffer for many ports; clearing it keeps the previous port's fields from
    // showing after a failed call.
    memset(info, 0, KR_PORT_INFO_SIZE);
    return dpa(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, info, KR_PORT_INFO_SIZE) == 0;
}

// A table row counts as a port channel only when its LTL is nonzero. Both passes decide with this
// test, so they skip unused rows in the same way.
bool pc_info(uint32_t index, uint8_t *info)
{
    memset(info, 0, KR_PC_INFO_SIZE);
    return dpa(KR_OP_GET_PC_INFO, index, KR_DPA_COPY_OUT, info, KR_PC_INFO_SIZE) == 0 &&
           kr_get_le32(info + KR_PC_INFO_PC_LTL_OFF) != 0;
}

// A sub-group's member count as its 8 slots allow.
uint32_t members_of(const uint8_t *pc, uint32_t sg)
{
    uint32_t m = kr_get_le32(pc + KR_PC_INFO_NUM_PORTS_OFF + 4 * sg);
    return m > MEMBERS ? MEMBERS : m;
}

// Keeps members and pinned ports together within the 255 records of one entry. With 8 members a
// reported 300 becomes 247. As members_of returns at most 8, the subtraction cannot wrap.
uint32_t pinned_of(const uint8_t *pc, uint32_t sg, uint32_t members)
{
    uint32_t p = kr_get_le32(pc + KR_PC_INFO_NUM_PINNED_OFF + 4 * sg);
    return p > MAX_IN_ENTRY - members ? MAX_IN_ENTRY - members : p;
}

void fill_intf(rix_agents_hulvey_fabv_intf_info_t *r, const uint8_t *info)
{
    r->if_index = kr_get_le32(info + KR_PI_IF_INDEX);
    // The device name may fill its field without a NUL, so its length is bounded by the field and
    // then cut to leave room for the terminator.
    size_t n = strnlen(reinterpret_cast<const char *>(info + KR_PI_DEVICE_NAME), KR_PI_DEVICE_NAME_SIZE);
    if (n > sizeof r->name - 1) n = sizeof r->name - 1;
    memset(r->name, 0, sizeof r->name);
    memcpy(r->name, info + KR_PI_DEVICE_NAME, n);
}

// The uplinks in no port channel, in walk order, at most 'limit'.
uint32_t standalone_uplinks(uint32_t *ltls, uint32_t limit)
{
    uint8_t info[KR_PORT_INFO_SIZE];
    // UINT32_MAX starts the walk; from then on each port found is the position for the next call,
    // and a failed call ends the walk.
    uint32_t ltl = UINT32_MAX, n = 0;
    while (n < limit && get32(KR_OP_GET_NEXT_VALID_PORT, ltl, &ltl)) {
        // A port whose information cannot be read is not passed over.
        if (port_info(ltl | VIEW_BIT, info) &&
            (info[KR_PI_PORT_TYPE] != PORT_TYPE_UPLINK || kr_get_le32(info + KR_PI_PC_LTL) != 0))
            continue;
        ltls[n++] = ltl;
    }
    return n;
}

// The virtual ports sharing a VLAN with uplink 'ltl' into 'set' (bit LTL -
// 49); the virtual ports it counts (LTLs 6 and 16 too) are its result.
uint32_t vlan_neighbours(uint32_t ltl, bmp4096_t *set)
{
    // Cleared before anything can fail, so an unreadable VLAN list leaves an empty set that agrees
    // with the returned 0.
    memset(set, 0, sizeof *set);
    bmp4096_t vlans;
    bmp4096_init(&vlans);
    uint8_t w[KR_BMP4096_SIZE] = {};
    // The buffer's first word tells the data path the bitmap's size. The length itself travels in
    // 'len', which is why the size argument of the call is 0.
    kr_put_le32(w, vlans.size);
    uint32_t len = sizeof w;
    if (dpa(KR_OP_GET_PORT_VLAN_LIST, ltl, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w, 0, &len) != 0)
        return 0;
    // Skips the first word, so the size set by bmp4096_init stays in force whatever the data path
    // wrote there.
    memcpy(reinterpret_cast<uint8_t *>(&vlans) + 4, w + 4, KR_BMP4096_SIZE - 4);
    uint32_t counted = 0;
    for (uint32_t vlan = 0; vlan < 4096; vlan++) {
        if (!bmp4096_is_bit_set(&vlans, (int)vlan)) continue;
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        if (dpa(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) {
            HV_LOG(KR_LVL_LOG, "DPA_BD_ERR Could not find bd for vlan -%d\n", (int)vlan);
            continue;
        }
        const uint32_t hwbd = kr_get_le16(bd + KR_BDI_HWBD);
        uint8_t port[4];
        kr_put_le32(port, UINT32_MAX);
        // The walk normally ends when the call fails; the guard stops it after 4096 steps if the
        // data path keeps returning ports.
        for (uint32_t guard = 0; guard < 4096; guard++) {
            if (dpa(KR_OP_GET_NEXT_BD_PORT, hwbd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, port, sizeof port) != 0) break;
            const uint32_t p = kr_get_le32(port);
            const bool veth = p >= LTL_VETH_FIRST && p <= LTL_VETH_LAST;
            // The set holds a port once, but the count grows for each shared VLAN: LTL 50 found in
            // two VLANs sets bit 1 and counts 2. The count is therefore never below the number of
            // bits set, and a block sized from it has room for the records written from the set.
            if (veth) bmp4096_set_bit(set, (int)(p - LTL_VETH_FIRST));
            if (veth || p == LTL_COUNTED_6 || p == LTL_COUNTED_16) counted++;
        }
    }
    return counted;
}

// Appends to the block without passing its end.
struct block_writer {
    uint8_t *at, *end;
    template <typename T>
    T *take(uint32_t bytes)
    {
        // Tested before 'at' moves, so a refused request leaves the writer unchanged. The callers
        // zero the block beforehand and rely on new heads starting with counts of 0.
        if ((size_t)(end - at) < bytes) return nullptr;
        T *p = reinterpret_cast<T *>(at);
        at += bytes;
        return p;
    }
};

}  // namespace

// Returns -1 only for what is rejected before decoding: a null or oversized payload, a wrong
// opcode or a sender without a MAC. Every later exit returns 0, even when no answer goes out.
int kr_hulvey_handle_fabric_view_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_hulvey_handle_fabric_view_request";
    // The decoder takes a signed length, so anything above INT32_MAX would turn negative in the
    // cast below.
    if (payload == nullptr || opcode != MTS_OPC_HULVEY_FABRIC_VIEW || length > INT32_MAX) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR reqlen = %d\n", (int)length);
        return -1;
    }
    HV_LOG(KR_LVL_DEBUG, "Processing Hulvey fabv request\n");
    uint8_t sender[6];
    if (mts_mac_saddr_get(msg, sender) != 0) {
        HV_LOG(KR_LVL_LOG, "DPA_MTS_ERR Unable to extract mac from mts req for att/det ack\n");
        return -1;
    }
    rix_agents_hulvey_fabv_req_t *req = nullptr;
    if (rix_agents_hulvey_fabv_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        // A failed decode can still hand back a struct, which is then this function's to free.
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    const uint32_t parts = req->value_1;
    kr_heap_free(kr_agent_heap, req);
    if (parts == 1) {
        HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Do not support response in parts for now\n");
        return 0;
    }

    // ---- Counting.
    static uint8_t pc[KR_PC_INFO_SIZE];
    uint32_t pcs = 0, sgids = 0, intfs = 0, pc_uplinks = 0, standalone = 0, standalone_veths = 0;
    for (uint32_t i = 0; i < PC_TABLE; i++) {
        if (!pc_info(i, pc)) continue;
        pcs++;
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) {
            const uint32_t m = members_of(pc, sg);
            if (m == 0) continue;
            sgids++;
            pc_uplinks += m;
            // A sub-group with 2 members and 3 pinned ports adds 1 to sgids, 2 to pc_uplinks and 5
            // to intfs.
            intfs += m + pinned_of(pc, sg, m);
        }
    }
    uint32_t uplinks = 0;
    static uint32_t alone[MAX_STANDALONE];
    static bmp4096_t sets[MAX_STANDALONE];
    // The uplinks outside channels are found by difference: with 6 valid uplinks and 4 of them
    // channel members, the walk looks for 2 and stops there. If the total cannot be read or is not
    // larger, the answer has no standalone entry.
    if (get32(KR_OP_GET_NUMBER_OF_VALID_PORTS, PORT_TYPE_UPLINK, &uplinks) && uplinks > pc_uplinks) {
        uint32_t want = uplinks - pc_uplinks;
        if (want > MAX_STANDALONE) want = MAX_STANDALONE;
        standalone = standalone_uplinks(alone, want);
        intfs += standalone;
        for (uint32_t u = 0; u < standalone; u++) {
            uint32_t v = vlan_neighbours(alone[u], &sets[u]);
            standalone_veths += v;
            intfs += v;
        }
        // All standalone uplinks share one port-channel entry, in which each has a sub-group of
        // its own.
        if (standalone > 0) {
            pcs++;
            sgids += standalone;
        }
    }
    HV_LOG(KR_LVL_DEBUG, "Total number of valid PCs - %d\n", (int)pcs);
    HV_LOG(KR_LVL_DEBUG, "Total number of valid SGIDs - %d\n", (int)sgids);
    HV_LOG(KR_LVL_DEBUG, "Total number of valid interfaces - %d\n", (int)intfs);
    HV_LOG(KR_LVL_DEBUG, "Total number of standalone eths - %d\n", (int)standalone);
    HV_LOG(KR_LVL_DEBUG, "Total number of standalone veths - %d\n", (int)standalone_veths);
    // Computed in 64 bits so that large counts reach the 16 MiB limit below without wrapping. Two
    // entries with three sub-groups need 3 + 2 + 1 = 6 heads, 48 bytes, besides the interface
    // records.
    const uint64_t size64 = (uint64_t)INTF * intfs + (uint64_t)HEAD * (sgids + pcs + 1);
    auto *rsp = size64 < (1u << 24) ? static_cast<rix_agents_hulvey_fabv_pcinfo_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size64))
                                    : nullptr;
    if (rsp == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        return 0;
    }
    // Later steps depend on the zeros: counts are built by increments, and a reserved pinned
    // record is recognised by its if_index of 0.
    memset(rsp, 0, (size_t)size64);
    block_writer w{reinterpret_cast<uint8_t *>(rsp) + HEAD, reinterpret_cast<uint8_t *>(rsp) + size64};

    // ---- Port channels.
    uint8_t info[KR_PORT_INFO_SIZE];
    for (uint32_t i = 0; i < PC_TABLE; i++) {
        if (!pc_info(i, pc)) continue;
        auto *e = w.take<rix_agents_hulvey_fabv_pc_pinning_info_t>(HEAD);
        if (e == nullptr) break;
        // Raised only once the head is in the block, because the walk at the end trusts this count
        // to find its way.
        rsp->data.num_pcs++;
        if (port_info((LTL_PC_FIRST + i) | VIEW_BIT, info)) e->data.pc_if_index = kr_get_le32(info + KR_PI_IF_INDEX);
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) {
            const uint32_t m = members_of(pc, sg);
            if (m == 0) continue;
            const uint32_t p = pinned_of(pc, sg, m);
            // Members come first and the p pinned records after them. The pinned ones are counted
            // now but stay empty until the attach list is walked.
            auto *s = w.take<rix_agents_hulvey_fabv_sgidinfo_t>(HEAD + INTF * (m + p));
            if (s == nullptr) break;
            e->data.num_sgids++;
            s->sgid = sg;
            s->num_intf = (uint8_t)m;
            s->num_intf_2 = (uint8_t)p;
            for (uint32_t k = 0; k < m; k++) {
                // The member table is flat with 8 slots per sub-group: member 1 of sub-group 2 is
                // word 8 * 2 + 1 = 17.
                const uint32_t member = kr_get_le32(pc + KR_PC_INFO_MEM_LLTL_OFF + 4 * (MEMBERS * sg + k));
                if (port_info(member | VIEW_BIT, info)) fill_intf(&s->intfs[k], info);
            }
        }
    }

    // ---- Uplinks in no channel.
    if (standalone > 0) {
        auto *e = w.take<rix_agents_hulvey_fabv_pc_pinning_info_t>(HEAD);
        if (e != nullptr) {
            rsp->data.num_pcs++;
            for (uint32_t u = 0; u < standalone; u++) {
                uint32_t v = 0;
                // Counts the bits again, since the result of vlan_neighbours repeats ports that
                // share several VLANs and includes LTLs 6 and 16, which have no bit.
                for (uint32_t b = 0; b < VETH_BITS; b++)
                    if (bmp4096_is_bit_set(&sets[u], (int)b)) v++;
                // The uplink itself takes one of the 255 places, which leaves 254 for virtual
                // ports.
                if (v > MAX_IN_ENTRY - 1) v = MAX_IN_ENTRY - 1;
                auto *s = w.take<rix_agents_hulvey_fabv_sgidinfo_t>(HEAD + INTF * (1 + v));
                if (s == nullptr) break;
                // The sub-group id is a running number from 0 here. The entry's pc_if_index stays
                // 0, which keeps the pinned-port walk out of it.
                s->sgid = e->data.num_sgids++;
                s->num_intf = 1;
                if (port_info(alone[u] | VIEW_BIT, info)) fill_intf(&s->intfs[0], info);
                uint32_t written = 0;
                for (uint32_t b = 0; b < VETH_BITS && written < v; b++) {
                    if (!bmp4096_is_bit_set(&sets[u], (int)b)) continue;
                    // An unreadable port uses up no record, so the written ones stay contiguous.
                    if (!port_info((LTL_VETH_FIRST + b) | VIEW_BIT, info)) continue;
                    fill_intf(&s->intfs[1 + written++], info);
                }
                // The count must match what was written, because the walk below steps by it. With
                // v = 5 and 3 written, the writer then moves back two records and the next
                // sub-group starts right behind the third.
                s->num_intf_2 = (uint8_t)written;
                // Records not written give their room back.
                w.at -= INTF * (v - written);
            }
        }
    }

    // ---- Pinned virtual ports of the asking supervisor.
    for (kr_attach_info *r = attach_list; r != nullptr; r = r->next) {
        const int slot = kr_get_dov_att_info_idx(r, sender);
        if (slot < 0 || slot >= (int)KR_MAX_DOV_SLOTS) {
            HV_LOG(KR_LVL_LOG, "DPA_DOV_ERR %s : DOV Attach Info NULL for %s\n", fn, kr_print_mac(sender));
            break;
        }
        uint8_t type = 0;
        if (r->slots[slot].current_state != KR_ATT_CS_ATTACHED || if_index_get_type(r->ifindex, &type) != 0 ||
            type != KR_IFTYPE_LVETH)
            continue;
        const uint32_t l = kr_ifindex_to_lltl(r->veth_ifindex);
        if (l == 0 || !port_info(l, info)) continue;
        const uint32_t pc_ltl = kr_get_le32(info + KR_PI_PC_LTL_USED);
        const uint32_t sgid = kr_get_le32(info + KR_PI_PINNED_SUB_GRP_ID);
        if (pc_ltl < LTL_PC_FIRST || pc_ltl > LTL_PC_LAST) continue;
        uint8_t pinfo[KR_PORT_INFO_SIZE];
        if (!port_info(pc_ltl, pinfo)) continue;
        const uint32_t pc_if = kr_get_le32(pinfo + KR_PI_IF_INDEX);
        // Walk what was written, by its own counts.
        uint8_t *at = reinterpret_cast<uint8_t *>(rsp) + HEAD;
        for (uint32_t e = 0; e < rsp->data.num_pcs; e++) {
            auto *pe = reinterpret_cast<rix_agents_hulvey_fabv_pc_pinning_info_t *>(at);
            at += HEAD;
            for (uint32_t s = 0; s < pe->data.num_sgids; s++) {
                auto *sg = reinterpret_cast<rix_agents_hulvey_fabv_sgidinfo_t *>(at);
                // Sub-groups vary in length, so a later one is reached only by stepping over those
                // before it. The step comes before the test, so a 'continue' still lands on the
                // next head.
                at += HEAD + INTF * (sg->num_intf + sg->num_intf_2);
                // An index of 0 belongs to the standalone entry or to a channel whose port
                // information could not be read; neither may match.
                if (pe->data.pc_if_index != pc_if || pe->data.pc_if_index == 0 || sg->sgid != sgid) continue;
                for (uint32_t k = 0; k < sg->num_intf_2; k++) {
                    rix_agents_hulvey_fabv_intf_info_t &rec = sg->intfs[sg->num_intf + k];
                    // Takes the first record still empty; once all reserved records of the
                    // sub-group are used, further ports are left out.
                    if (rec.if_index != 0) continue;
                    fill_intf(&rec, info);
                    // The answer names the port by the attach entry's interface index, replacing
                    // the one fill_intf took from the data path.
                    rec.if_index = r->veth_ifindex;
                    break;
                }
            }
        }
    }

    HV_LOG(KR_LVL_DEBUG, "%s: answer of %d port-channel entries\n", fn, (int)rsp->data.num_pcs);
    uint32_t size = rix_agents_hulvey_fabv_pcinfo_get_tlv_sz(rsp);
    uint8_t *tlv = size != 0 ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size)) : nullptr;
    if (tlv == nullptr) {
        HV_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
    } else {
        uint32_t allocated = size, used = 0;
        uint32_t rc = rix_agents_hulvey_fabv_pcinfo_to_tlv(rsp, &tlv, &allocated, 0, &used, 0);
        if (rc != 0) {
            HV_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR ERROR converting fabric-view rsp to TLV - %d\n", (int)rc);
        } else {
            HV_LOG(KR_LVL_DEBUG, "SUCCESS converting fabric-view rsp to TLV\n");
            kr_hulvey_send_response(msg, tlv, used);
        }
        // The encoder received the address of this pointer, so it is tested again before the free.
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    }
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}
