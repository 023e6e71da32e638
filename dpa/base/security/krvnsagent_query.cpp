// The service-node agent's queries: node information, the full information
// on nodes, paths and ports, the nodes' counters (read or cleared) and the
// connection lists of a node or a path, each read from the data path with
// single operations and answered to the sender in one record (krvnsagent.h).
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krvnsagent.h"
#include "vns_agent_codecs.h"

// Both macros take a printf-style format first, so a message handed in as a parameter goes through
// "%s" unless it carries its own conversion, as heap_fail does in list_conns.
#define VNS_ERR(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_LOG, __VA_ARGS__)
#define VNS_DBG(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kMaxInfoNodes = 64;       // node records of the node-information answer
constexpr uint32_t kMaxPorts = 256;          // port entries per node record, and of the full information
constexpr uint32_t kLastIndex = 255;         // nodes and paths reported: 1 to 255
// Passed as the argument of the first walk step, when there is no previous LTL; it also exempts
// that step from the check that LTLs keep rising.
constexpr uint32_t kPortWalkStart = 0xFFFFFFFF;
constexpr uint32_t kPortWalkMax = 1024;      // more LTLs than the data path has (0 to 568)
constexpr uint32_t kPortView = 0x2000000;    // op 44: the view the port's settings resolved to
constexpr uint32_t kFirstPc = 561, kLastPc = 568;
constexpr uint32_t kFlowStatsSize = 496;     // op 563: 62 counters
constexpr uint32_t kPktStatsSize = 352;      // op 564 fills 43 of the block's 44 counters
// Counters are 8 bytes each: 496 / 8 = 62 flow slots and 352 / 8 = 44 packet slots.
constexpr uint32_t kFlowSlots = kFlowStatsSize / 8, kPktSlots = kPktStatsSize / 8;
// Sizes in the packed connection list: the head is an 8-byte cursor and a 4-byte count, 12 in all.
// A connection is 52 bytes of its own fields, two flows of 26 and two length bytes: 52 + 52 + 2 =
// 106.
constexpr uint32_t kConnsHead = 12, kConnSize = 106, kFlowSize = 26;

// Each data path operation here goes through this hook. With no hook installed the buffer stays
// untouched and the caller gets KR_DPA_BAD_ARG. Callers take 0 as success and anything else as
// failure.
int vns_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// For operations with a fixed answer size, which goes in 'size' with no count. The counted
// operations call vns_dpa with size 0 and pass the length through 'count' instead.
int dpa_out(uint32_t op, uint32_t arg, void *buf, uint32_t size)
{
    return vns_dpa(op, arg, KR_DPA_COPY_OUT, buf, size, nullptr);
}

// The node record of op 459, as far as the queries read it.
struct node_t {
    uint8_t valid, online, fail_mode, l3_mode, type, version;
    uint32_t ipaddr;
    uint16_t hw_bd;
    uint8_t mac[6];
};

// Fills 'n' only when it returns true. Callers declare their node_t without initialising it, so
// they must not look at it after a false return.
bool read_node(uint32_t indx, node_t *n)
{
    // Zeroed first, so bytes the operation leaves alone read as 0, which for the configured flag
    // means no node.
    uint8_t rec[KR_VNS_VSN_INFO_SIZE] = {};
    if (dpa_out(KR_OP_VNS_SDP_GET_VSN_INFO, indx, rec, sizeof rec) != 0) return false;
    n->valid = rec[KR_VSNI_CONFIGURED];
    n->online = rec[KR_VSNI_UP];   // the second flag byte, which the supervisor shows as online
    n->fail_mode = rec[KR_VSNI_FAILMODE];
    // The address is stored big-endian in the record, unlike the bridge domain two lines below,
    // which is little-endian.
    n->ipaddr = kr_get_be32(rec + KR_VSNI_IP);
    memcpy(n->mac, rec + KR_VSNI_RESOLVED_MAC, 6);
    n->hw_bd = kr_get_le16(rec + KR_VSNI_BD);
    n->l3_mode = rec[KR_VSNI_L3];
    n->type = rec[KR_VSNI_TYPE];
    n->version = rec[KR_VSNI_VERSION];
    return true;
}

// One service of a path. vsn_indx is the node's index, the same numbering read_node takes, and is
// how ports are matched to nodes through their path.
struct svc_t {
    uint16_t vsn_indx;
    uint8_t is_cluster;
    uint32_t prof_type, prof_id;
};
// no_of_qbc says how many entries of 'svc' count; read_path keeps it within the array, so loops up
// to it need no check of their own.
struct path_t {
    uint8_t valid, is_vsn, no_of_qbc;
    uint32_t pp_id;
    svc_t svc[KR_VNS_MAX_SVCS];
};

// Like read_node, this leaves 'p' unwritten when it returns false. A true return only means the
// record was read; the caller still has to look at 'valid' if it matters.
bool read_path(uint32_t indx, path_t *p)
{
    uint8_t rec[KR_VNS_SVCPATH_INFO_SIZE] = {};
    if (dpa_out(KR_OP_VNS_GET_SVCPATH_INFO, indx, rec, sizeof rec) != 0) return false;
    p->valid = rec[KR_SPI_VALID];
    p->is_vsn = rec[KR_SPI_SINGLE_NODE];
    // The record has room for four services, whatever its count says.
    p->no_of_qbc = rec[KR_SPI_NUM_SVCS] < KR_VNS_MAX_SVCS ? rec[KR_SPI_NUM_SVCS] : (uint8_t)KR_VNS_MAX_SVCS;
    p->pp_id = kr_get_le32(rec + KR_SPI_PROFILE_ID);
    // All four slots are parsed whatever the count, so no entry is left uninitialised. A record
    // that claims 9 services gives no_of_qbc 4, one that claims 2 keeps 2 and the other two slots
    // are ignored.
    for (uint32_t s = 0; s < KR_VNS_MAX_SVCS; s++) {
        const uint8_t *e = rec + KR_SPI_SVCS + s * KR_SPI_SVC_SIZE;
        p->svc[s] = {kr_get_le16(e + KR_SPI_SVC_VSN), e[KR_SPI_SVC_CLUSTER], kr_get_le32(e + KR_SPI_SVC_PROFILE_TYPE),
                     kr_get_le32(e + KR_SPI_SVC_PROFILE_ID)};
    }
    return true;
}

// A layer-2 node's VLAN and software bridge domain, from its hardware one; 0
// for a layer-3 node, one without bridge domain, or when it cannot be read.
void bd_of(const node_t &n, uint16_t *vlan, uint32_t *sw_bd)
{
    *vlan = 0;
    *sw_bd = 0;
    if (n.l3_mode != 0 || n.hw_bd == 0) return;
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    // A failed lookup is not passed on: both outputs are already 0, and the node is still
    // reported, only without VLAN and bridge domain.
    if (dpa_out(KR_OP_GET_BD_INFO, n.hw_bd, rec, sizeof rec) != 0) {
        VNS_ERR("DPA_HWBD_ERR SDP-VSNINFO: failed to find hwbd %d\n", (int)n.hw_bd);
        return;
    }
    *vlan = kr_get_le16(rec + KR_BDI_VLAN);
    *sw_bd = kr_get_le32(rec + KR_BDI_SWBD);
}

// What the walk hands over for a port. 'path' is not 0 here, because ports without a service path
// are dropped before this is built.
struct port_t {
    uint32_t ifindex;
    uint16_t path;
    uint8_t org;
};

// A port nobody configured: not in a channel, down, access mode and VLAN 1,
// no name.
bool default_state(uint32_t ltl, const uint8_t *pi)
{
    // LTLs 561 to 568 are never taken as unconfigured, whatever their fields hold, so one with a
    // service path is always handed on.
    if (ltl >= kFirstPc && ltl <= kLastPc) return false;
    // Every condition has to hold. A port with native VLAN 10 and everything else at its default
    // already counts as configured. The name test looks at the first byte only, 0 being an empty
    // string.
    return kr_get_le16(pi + KR_PI_PORT_MODE) == 512 && pi[KR_PI_ADMIN_STATE] != 1 && pi[KR_PI_PORT_STATE] != 1 &&
           kr_get_le32(pi + KR_PI_PC_LTL) == 0 && pi[KR_PI_CBL_STATE] == 0 && pi[KR_PI_DEVICE_NAME] == 0 &&
           kr_get_le16(pi + KR_PI_NATIVE_VLAN) == 1;
}

// Every port with a service path, in LTL order; 'fn' returns false to stop.
template <class F>
void walk_bound_ports(F fn)
{
    // Holds the last LTL visited, which is the argument that asks for the next one.
    uint32_t ltl = kPortWalkStart;
    uint8_t pi[KR_PORT_INFO_SIZE];
    // The step limit is a second stop besides the rising-LTL check, so the loop ends even if the
    // data path keeps answering.
    for (uint32_t step = 0; step < kPortWalkMax; step++) {
        uint8_t w[4] = {};
        // Any nonzero return ends the walk, so reaching the last port and a refused call look the
        // same to the caller, and neither is logged.
        if (dpa_out(KR_OP_GET_NEXT_VALID_PORT, ltl, w, sizeof w) != 0) break;
        // The first answer is accepted whatever it is; after that each must be larger than the one
        // before. After LTL 5, an answer of 9 goes on, while 5 or 3 ends the walk.
        const uint32_t next = kr_get_le32(w);
        // A walk that does not move on would never end.
        if (ltl != kPortWalkStart && next <= ltl) break;
        // Advanced before the tests below, so a port skipped with 'continue' is still passed and
        // the next step asks for its successor.
        ltl = next;
        // The buffer is shared by all steps, so it is cleared to keep one port's fields from
        // showing up in the next.
        memset(pi, 0, sizeof pi);
        // The view is added to the LTL in one argument: LTL 5 is asked for as 0x2000005. LTLs up
        // to 568 stay far below the view's bit, so the two do not mix. A port that cannot be read
        // is skipped and the walk goes on.
        if (dpa_out(KR_OP_GET_PORT_INFO, ltl + kPortView, pi, sizeof pi) != 0) continue;
        if (default_state(ltl, pi)) continue;
        const uint16_t path = kr_get_le16(pi + KR_PI_SERVICE_PATH);
        if (path == 0) continue;
        if (!fn(port_t{kr_get_le32(pi + KR_PI_IF_INDEX), path, pi[KR_PI_VNS_ORG]})) break;
    }
}

// Returns null when the heap is exhausted. The block belongs to the caller, who gives it back to
// kr_agent_heap. The answers rely on the zeroing: their counts start at 0 and are used as the next
// free slot.
void *alloc_zeroed(uint32_t size)
{
    void *p = kr_heap_alloc(kr_agent_heap, size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

// Encodes 'rec' with 'to_tlv' and answers 'msg' with it.
template <class R>
int answer(mts_msg_t *msg, const R *rec, uint32_t (*to_tlv)(const R *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
           const char *marshal_fail, const char *send_fail)
{
    // The encoder supplies the buffer: it starts from a null pointer and size 0, and 'used'
    // receives the encoded length that is sent.
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    if (to_tlv(rec, &arr, &alloc, 0, &used, 0) != 0) {
        VNS_ERR("%s", marshal_fail);
        // A failed encoder may already have allocated, so whatever it left in 'arr' is released
        // here.
        if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        return -1;
    }
    // The encoded buffer is freed whether or not sending worked. 'rec' is left alone and remains
    // the caller's to free. Only a negative result is a failure.
    const int sent = kr_agent_send_response(msg, arr, used);
    kr_heap_free(kr_agent_heap, arr);
    if (sent < 0) {
        VNS_ERR("%s", send_fail);
        return -1;
    }
    return 0;
}

// Decodes a fixed request into the caller's record.
template <class R>
bool decode(R *rec, const uint8_t *payload, uint32_t length, uint32_t (*init)(void *, uint32_t),
            uint32_t (*to_struct)(R **, const tlv_array_t *, int32_t, uint32_t))
{
    // Defaults go in first, so a field the request does not carry has a defined value after
    // decoding.
    init(rec, sizeof *rec);
    // With TLVU_CALLER_RECORD the decoder writes through this pointer into the caller's own
    // record, so there is nothing to free afterwards. A null payload is refused before the decoder
    // is called.
    R *p = rec;
    return payload != nullptr && to_struct(&p, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD) == 0;
}

// Copies the data path's connection list into the answer record field by
// field; a count above what was asked for is cut to it.
void conns_from(const uint8_t *buf, uint32_t asked, kr_vns_sdp_conns_t *out)
{
    // Offset 0 holds the cursor, offset 8 the count, and the connections follow from offset 12.
    out->cursor = kr_get_le64(buf);
    const uint32_t n = kr_get_le32(buf + 8);
    out->no_of_conns = n < asked ? n : asked;
    for (uint32_t i = 0; i < out->no_of_conns; i++) {
        // Connections are packed without padding and are read byte by byte, because the offsets
        // are not aligned: connection 0 is at 12, connection 1 at 12 + 106 = 118.
        const uint8_t *c = buf + kConnsHead + i * kConnSize;
        kr_vns_sdp_conn_t &o = out->conns[i];
        o.conn_id = kr_get_le32(c + 0);
        o.half_open = c[4];
        o.proto = c[6];
        o.kind = c[7];
        o.eth_type = kr_get_le16(c + 8);
        o.value_41 = kr_get_le16(c + 10);
        o.ip_1 = kr_get_le32(c + 12);
        o.ip_2 = kr_get_le32(c + 16);
        o.port_1 = kr_get_le16(c + 20);
        o.port_2 = kr_get_le16(c + 22);
        o.ltl_1 = kr_get_le32(c + 24);
        o.ltl_2 = kr_get_le32(c + 28);
        o.action_1 = c[32];
        o.action_2 = c[33];
        o.offload_1 = c[34];
        o.offload_2 = c[35];
        memcpy(o.actions_1, c + 36, 3);
        memcpy(o.actions_2, c + 39, 3);
        memcpy(o.offloads_1, c + 42, 3);
        memcpy(o.offloads_2, c + 45, 3);
        o.segment = kr_get_le32(c + 48);
        // The flows are at offsets 52 and 78 of the connection; the second ends at 104, where the
        // two list lengths begin.
        for (uint32_t f = 0; f < 2; f++) {
            const uint8_t *e = c + 52 + f * kFlowSize;
            kr_vns_sdp_flow_t &fo = o.flows[f];
            fo.flow_id = kr_get_le32(e + 0);
            fo.flags = kr_get_le32(e + 4);
            fo.bytes = kr_get_le64(e + 8);
            fo.tcp_value_1 = kr_get_le32(e + 16);
            fo.value_81 = kr_get_le32(e + 20);
            fo.tcp_value_2 = kr_get_le16(e + 24);
        }
        o.list_len_1 = c[104];
        o.list_len_2 = c[105];
    }
}

// Asks op 'op' for up to 'want' connections of 'indx' from 'cursor' on and
// answers with them; -1 (nothing answered) when the data path refuses.
int list_conns(mts_msg_t *msg, uint32_t op, uint32_t indx, uint64_t cursor, uint32_t want, const char *heap_fail,
               const char *dp_fail, uint32_t *listed)
{
    const uint32_t size = kConnsHead + kConnSize * want;
    uint8_t *buf = static_cast<uint8_t *>(alloc_zeroed(size));
    if (buf == nullptr) {
        VNS_ERR(heap_fail, (int)size);
        return -1;
    }
    // One buffer serves as request and reply. The cursor and the wanted count go in through the
    // head, and the operation puts its own cursor and count in the same places, where conns_from
    // reads them.
    kr_put_le64(buf, cursor);
    kr_put_le32(buf + 8, want);
    // The operation is counted: the buffer length travels in 'count' and the size argument is 0.
    uint32_t count = size;
    if (vns_dpa(op, indx, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, 0, &count) != 0) {
        VNS_ERR("%s", dp_fail);
        kr_heap_free(kr_agent_heap, buf);
        return -1;
    }
    auto *out = static_cast<kr_vns_sdp_conns_t *>(alloc_zeroed(sizeof(kr_vns_sdp_conns_t) + want * sizeof(kr_vns_sdp_conn_t)));
    if (out == nullptr) {
        VNS_ERR(heap_fail, (int)size);
        kr_heap_free(kr_agent_heap, buf);
        return -1;
    }
    conns_from(buf, want, out);
    // All fields have been copied into 'out', so the raw list can go before the answer is encoded.
    kr_heap_free(kr_agent_heap, buf);
    *listed = out->no_of_conns;
    // 'listed' is already set at this point, even if sending then fails, so callers use it only
    // when the result is 0.
    const int rc = kr_vns_sdp_agent_send_vsn_conn_resp(msg, out);
    kr_heap_free(kr_agent_heap, out);
    return rc;
}

}  // namespace

// ---- Answers -------------------------------------------------------------------------------

int kr_vns_sdp_agent_send_vsn_conn_resp(mts_msg_t *msg, const kr_vns_sdp_conns_t *conns)
{
    // Returns 0 once the list is sent and -1 when encoding or sending fails; 'conns' stays with
    // the caller.
    return answer(msg, conns, kr_vns_sdp_conns_to_tlv, "SDP marshalling vsnconn resp failed\n",
                  "SDP vsnconn resp send failed\n");
}

int kr_vns_sdp_agent_send_vsn_stats_resp(mts_msg_t *msg, const vns_agent_dpa_sdp_vsn_stats_resp_t *stats)
{
    return answer(msg, stats, vns_agent_dpa_sdp_vsn_stats_resp_to_tlv, "SDP marshalling vsnstats resp failed\n",
                  "SDP vsnstats resp send failed\n");
}

// ---- Node information ----------------------------------------------------------------------

int kr_vns_sdp_agent_vsninfo(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    // The request only has to decode; none of its fields is used below.
    vns_agent_dpa_sdp_vsn_info_req_t req;
    if (!decode(&req, payload, length, vns_agent_dpa_sdp_vsn_info_req_default_init, vns_agent_dpa_sdp_vsn_info_req_to_struct)) {
        VNS_ERR("SDP-VSNINFO: unmarshalling failed\n");
        return -1;
    }
    uint8_t info[KR_VNS_INFO_SIZE] = {};
    // Without the general information there is no answer at all, while a single node that cannot
    // be read is merely left out further down.
    if (dpa_out(KR_OP_VNS_SDP_GET_INFO, 1, info, sizeof info) != 0) {
        VNS_ERR("SDP-VSNINFO: vns_sdp_get_info failed\n");
        return -1;
    }
    const uint32_t size = sizeof(vns_agent_dpa_sdp_vsn_info_resp_t);
    auto *resp = static_cast<vns_agent_dpa_sdp_vsn_info_resp_t *>(alloc_zeroed(size));
    if (resp == nullptr) {
        VNS_ERR("SDP-VSNINFO: heap alloc failed, size %d\n", (int)size);
        return -1;
    }
    resp->sdp_enable = info[KR_VNS_INFO_ENABLE];
    for (uint32_t indx = 1; indx <= kLastIndex; indx++) {
        node_t n;
        if (!read_node(indx, &n)) {
            VNS_ERR("SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: %d\n", (int)indx);
            continue;
        }
        if (n.valid == 0) continue;
        // Tested only once another configured node has turned up, so exactly 64 nodes fill the
        // answer without a message and the 65th causes it. The nodes gathered so far are still
        // sent.
        if (resp->no_of_vsn == kMaxInfoNodes) {
            VNS_ERR("SDP-VSNINFO: number of VSNs is more than 64");
            break;
        }
        vns_agent_dpa_sdp_vsn_info_t &r = resp->vsn[resp->no_of_vsn++];
        uint16_t vlan;
        uint32_t sw_bd;
        bd_of(n, &vlan, &sw_bd);
        r.vlan = vlan;
        r.sw_bd = sw_bd;
        r.indx = (uint16_t)indx;
        r.ipaddr = n.ipaddr;
        r.fail_mode = n.fail_mode;
        r.valid = n.valid;
        memcpy(r.mac, n.mac, 6);
        r.l3_mode = n.l3_mode;
        r.online = n.online;
    }
    // Second pass, which hangs the ports on the nodes collected above and so has to run after
    // them. Each port leads to its path, each service of the path to a node: a port whose path has
    // services on nodes 3 and 7 is listed under both.
    walk_bound_ports([&](const port_t &port) {
        path_t p;
        if (!read_path(port.path, &p)) {
            VNS_ERR("SDP-VSNINFO: qbcpath not found, indx %d", (int)port.path);
            // Returning true keeps the walk going, so only this port is lost.
            return true;
        }
        for (uint32_t s = 0; s < p.no_of_qbc; s++)
            for (uint32_t i = 0; i < resp->no_of_vsn; i++) {
                vns_agent_dpa_sdp_vsn_info_t &r = resp->vsn[i];
                // A service whose node is not in the answer matches nothing and is passed over.
                if (r.indx != p.svc[s].vsn_indx) continue;
                // Leaves the search for this service only. With a full port list the port is
                // dropped for this node, but the path's other services are still tried.
                if (r.no_of_veth >= kMaxPorts) break;
                vns_agent_dpa_sdp_veth_info_t &v = r.veths[r.no_of_veth++];
                v.veth = port.ifindex;
                v.prof_id = (uint16_t)p.svc[s].prof_id;
                v.org = port.org;
                v.prof_type = (uint8_t)p.svc[s].prof_type;
                break;
            }
        return true;
    });
    const int rc = answer(msg, resp, vns_agent_dpa_sdp_vsn_info_resp_to_tlv, "SDP marshalling vsninfo resp failed\n",
                          "SDP vsninfo resp send failed\n");
    // The message reads 'resp', so it has to come before the block is freed.
    if (rc == 0)
        VNS_DBG("SDP vsninfo resp send successful, sdp_enable %d, no_of_vsn %d\n", (int)resp->sdp_enable,
                (int)resp->no_of_vsn);
    kr_heap_free(kr_agent_heap, resp);
    return rc;
}

// ---- Full information ----------------------------------------------------------------------

int kr_vns_sdp_agent_vsvc_info(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    // Unlike decode, this starts from a null pointer with flags 0, so the decoder provides the
    // record and it has to be freed here. Its contents are not needed: the query takes no
    // parameters from it.
    vns_agent_dpa_vsvc_info_req_t *req = nullptr;
    const uint32_t drc =
        payload != nullptr ? vns_agent_dpa_vsvc_info_req_to_struct(&req, payload, static_cast<int32_t>(length), 0) : 1;
    if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    if (drc != 0 || req == nullptr) {
        VNS_ERR("DPA_INTERNAL_ERR VSVC-INFO: unmarshalling failed\n");
        return -1;
    }
    const uint32_t size = sizeof(vns_agent_dpa_vsvc_info_resp_t);
    auto *resp = static_cast<vns_agent_dpa_vsvc_info_resp_t *>(alloc_zeroed(size));
    if (resp == nullptr) {
        VNS_ERR("DPA_NO_MEMORY VSVC-INFO: heap alloc failed, size %d\n", (int)size);
        return -1;
    }
    for (uint32_t indx = 1; indx <= kLastIndex; indx++) {
        node_t n;
        if (!read_node(indx, &n)) {
            VNS_ERR("DPA_INTERNAL_ERR SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: %d\n", (int)indx);
            continue;
        }
        if (n.valid == 0) continue;
        // The loop alone limits the count: one record per index gives at most 255, so node_info
        // must have room for kLastIndex entries. The same goes for path_info below.
        vns_agent_dpa_vsvc_node_info_t &r = resp->node_info[resp->no_of_nodes++];
        uint16_t vlan;
        uint32_t sw_bd;
        bd_of(n, &vlan, &sw_bd);
        r.sw_bd = sw_bd;
        r.indx = (uint16_t)indx;
        r.type = n.type;
        r.l3_mode = n.l3_mode;
        r.ipaddr = n.ipaddr;
        r.fail_mode = n.fail_mode;
        r.online = n.online;
        r.version = n.version;
        memcpy(r.mac, n.mac, 6);
    }
    // Paths are read by index and not through the ports, so a valid path that no port uses is
    // reported too.
    for (uint32_t indx = 1; indx <= kLastIndex; indx++) {
        path_t p;
        if (!read_path(indx, &p)) {
            VNS_ERR("DPA_INTERNAL_ERR SDP-VSNINFO: kr_vns_sdp_get_qbcpath_info failed, indx: %d\n", (int)indx);
            continue;
        }
        if (p.valid == 0) continue;
        vns_agent_dpa_vsvc_path_info_t &r = resp->path_info[resp->no_of_paths++];
        r.indx = (uint16_t)indx;
        r.is_vsn = p.is_vsn;
        r.no_of_svc = p.no_of_qbc;
        r.pp_id = p.pp_id;
        // The answer's entry starts with the cluster flag while svc_t starts with the node index,
        // hence the members are named one by one. Entries past no_of_svc stay zero.
        for (uint32_t s = 0; s < p.no_of_qbc; s++)
            r.svc[s] = {p.svc[s].is_cluster, p.svc[s].vsn_indx, p.svc[s].prof_type, p.svc[s].prof_id};
    }
    walk_bound_ports([&](const port_t &port) {
        // False stops the walk: after 256 ports the rest are left out and the answer is sent with
        // what it has.
        if (resp->no_of_ports >= kMaxPorts) return false;
        resp->ports[resp->no_of_ports++] = {port.ifindex, port.path, port.org};
        return true;
    });
    const int rc = answer(msg, resp, vns_agent_dpa_vsvc_info_resp_to_tlv,
                          "DPA_INTERNAL_ERR SDP marshalling vsvc_info resp failed\n",
                          "DPA_MTS_ERR SDP vsvc_info resp send failed\n");
    if (rc == 0) VNS_DBG("SDP vsvc_info resp send successful\n");
    kr_heap_free(kr_agent_heap, resp);
    return rc;
}

// ---- Statistics ----------------------------------------------------------------------------

namespace {

// The code selects the setting and goes in the argument; the value takes the first four bytes of
// an otherwise zero record. For the counter clears the value is the node index, for the flow table
// it is 0. The record copied back is not read.
int set_op(uint32_t code, uint32_t value)
{
    uint8_t rec[KR_VNS_SET_REC_SIZE] = {};
    kr_put_le32(rec, value);
    return vns_dpa(KR_OP_VNS_SDP_SET, code, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec, nullptr);
}

// The blocks are runs of u64 counters in slot order, little-endian from the
// data path, held in host order in the record.
template <class B>
void put_counters(B *block, const uint8_t *src, uint32_t slots)
{
    // Guarantees that the block holds whole counters, so the loop below never leaves a partial one
    // at its end.
    static_assert(sizeof(B) % 8 == 0);
    uint8_t *dst = reinterpret_cast<uint8_t *>(block);
    // Stops at whichever ends first, the source's slots or the block, so neither is overrun when
    // the two differ in size.
    for (uint32_t i = 0; i < slots && 8 * i < sizeof(B); i++) {
        const uint64_t v = kr_get_le64(src + 8 * i);
        memcpy(dst + 8 * i, &v, 8);
    }
}

// The caller reuses one buffer for all nodes. Clearing it first makes the counter that op 564 does
// not fill read as 0 and not as something left from before.
bool read_counters(uint32_t op, uint32_t indx, uint8_t *buf, uint32_t size)
{
    memset(buf, 0, size);
    uint32_t count = size;
    return vns_dpa(op, indx, KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, 0, &count) == 0;
}

}  // namespace

int kr_vns_sdp_agent_vsn_stats(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_vsn_stats_req_t req;
    if (!decode(&req, payload, length, vns_agent_dpa_sdp_vsn_stats_req_default_init, vns_agent_dpa_sdp_vsn_stats_req_to_struct)) {
        VNS_ERR("SDP-VSNSTATS: unmarshalling failed\n");
        return -1;
    }
    const uint32_t size = sizeof(vns_agent_dpa_sdp_vsn_stats_resp_t);
    auto *resp = static_cast<vns_agent_dpa_sdp_vsn_stats_resp_t *>(alloc_zeroed(size));
    if (resp == nullptr) {
        VNS_ERR("SDP-VSNSTATS: heap alloc failed, size %d\n", (int)size);
        return -1;
    }
    // Clearing the flow table is not tied to a node, so req.indx is ignored here. With 'clear'
    // alone the nodes' counters are cleared; without 'clear' they are read, whatever flow_table
    // says.
    if (req.clear != 0 && req.flow_table != 0) {
        VNS_DBG("SDP-VSNSTATS: clear flow table\n");
        const int st = set_op(KR_VNS_SET_CLEAR_FLOWTABLE, 0);
        // A failed clear is only logged. The sender still gets an answer, with no nodes in it, so
        // it cannot tell from that whether the clear worked.
        if (st != 0) VNS_ERR("SDP-VSNSTATS: clear flow table failed, rc %d\n", st);
    } else {
        uint8_t pkt[kPktStatsSize], flow[kFlowStatsSize];
        for (uint32_t indx = 1; indx <= kLastIndex; indx++) {
            // Index 0 in the request means all nodes. With 7, only node 7 is read or cleared; an
            // index without a configured node yields an answer with no nodes.
            if (req.indx != 0 && indx != req.indx) continue;
            node_t n;
            if (!read_node(indx, &n) || n.valid == 0) continue;
            if (req.clear != 0) {
                VNS_DBG("SDP-VSNSTATS: clear stats, indx %d\n", (int)indx);
                int st = set_op(KR_VNS_SET_CLEAR_PKTSTATS, indx);
                if (st != 0) VNS_ERR("SDP-VSNSTATS: clear_pktstats failed, rc %d\n", st);
                // Tried even when the packet counters could not be cleared, as the two are
                // separate operations.
                st = set_op(KR_VNS_SET_CLEAR_FLOWSTATS, indx);
                if (st != 0) VNS_ERR("SDP-VSNSTATS: clear_flowstats failed, rc %d\n", st);
                // Cleared nodes are not added to the answer.
                continue;
            }
            // Both blocks are read before a slot in the answer is taken, so no node appears with
            // half its counters. One failed read drops the whole query, including nodes already
            // gathered, and nothing is sent.
            const char *fail = nullptr;
            if (!read_counters(KR_OP_VNS_SDP_GET_PKTSTATS, indx, pkt, sizeof pkt))
                fail = "SDP-VSNSTATS: dpa_vns_sdp_get_pkt_stats failed\n";
            else if (!read_counters(KR_OP_VNS_SDP_GET_FLOWSTATS, indx, flow, sizeof flow))
                fail = "SDP-VSNSTATS: dpa_vns_sdp_get_flowstats failed\n";
            if (fail != nullptr) {
                VNS_ERR("%s", fail);
                kr_heap_free(kr_agent_heap, resp);
                return -1;
            }
            vns_agent_dpa_sdp_vsn_stats_t &e = resp->vsn[resp->no_of_vsn++];
            e.indx = (uint16_t)indx;
            put_counters(&e.stats.pkt_stats, pkt, kPktSlots);
            put_counters(&e.stats.flow_stats, flow, kFlowSlots);
            VNS_DBG("SDP-VSNSTATS: vsnindx %d bd %d ip 0x%x\n", (int)indx, (int)n.hw_bd, n.ipaddr);
        }
    }
    const int rc = kr_vns_sdp_agent_send_vsn_stats_resp(msg, resp);
    kr_heap_free(kr_agent_heap, resp);
    return rc;
}

// ---- Connections ---------------------------------------------------------------------------

int kr_vns_sdp_agent_vsn_conn(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_conn_req_t req;
    if (!decode(&req, payload, length, vns_agent_dpa_sdp_conn_req_default_init, vns_agent_dpa_sdp_conn_req_to_struct)) {
        VNS_ERR("DPA_INTERNAL_ERR SDP-VSNCONN: unmarshalling failed\n");
        return -1;
    }
    // Nodes are numbered from 1, so 0 names none. This case and an unconfigured node below end
    // without a message or an answer.
    if (req.indx == 0) return -1;
    node_t n;
    if (!read_node(req.indx, &n)) {
        VNS_ERR("DPA_INTERNAL_ERR SDP-VSNCONN: vns_sdp_get_vsn_info failed, indx: %d\n", (int)req.indx);
        return -1;
    }
    if (n.valid == 0) return -1;
    uint32_t listed = 0;
    // The node's index, the cursor and the wanted count come straight from the request; this
    // function itself only checks that the node exists.
    const int rc = list_conns(msg, KR_OP_VNS_SDP_GET_CONNS, req.indx, req.cursor, req.no_of_conns,
                              "DPA_NO_MEMORY SDP-VSNCONN: heap alloc failed, size %d\n",
                              "DPA_INTERNAL_ERR SDP-VSNCONN: dpa_kr_vns_sdp_get_conns failed\n", &listed);
    if (rc == 0)
        VNS_DBG("SDP-VSNCONN: vsnindx %d bd %d ip 0x%x no_of_conns %d\n", (int)req.indx, (int)n.hw_bd, n.ipaddr,
                (int)listed);
    return rc;
}

int kr_vns_sdp_agent_vsvc_conn(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_conn_req_t req;
    if (!decode(&req, payload, length, vns_agent_dpa_sdp_conn_req_default_init, vns_agent_dpa_sdp_conn_req_to_struct)) {
        VNS_ERR("SDP-VSNCONN: unmarshalling failed\n");
        return -1;
    }
    // Same request record as for a node's connections, but here the path index is the one that
    // counts and 'indx' is not looked at.
    if (req.qbcpath_indx == 0) {
        VNS_ERR("SDP-VSNCONN: invalid indx\n");
        return -1;
    }
    path_t p;
    if (!read_path(req.qbcpath_indx, &p)) {
        VNS_ERR("SDP-VSVCCONN: kr_vns_get_qbcpath_info failed, indx: %d\n", (int)req.qbcpath_indx);
        return -1;
    }
    // A path record can be read even for a path that is not in use, so the flag is checked before
    // its connections are asked for.
    if (p.valid == 0) {
        VNS_ERR("SDP-VSNCONN: qbcpath not valid, indx %d\n", (int)req.qbcpath_indx);
        return -1;
    }
    uint32_t listed = 0;
    // This operation takes a path index where the one for nodes takes a node index; the list it
    // returns has the same layout, so list_conns serves both.
    const int rc = list_conns(msg, KR_OP_VNS_SDP_GET_CONNS_V2, req.qbcpath_indx, req.cursor, req.no_of_conns,
                              "SDP-VSVCCONN: heap alloc failed, size %d\n",
                              "SDP-VSVCCONN: dpa_kr_vns_sdp_get_conns_v2 failed\n", &listed);
    if (rc == 0) VNS_DBG("SDP-VSVCCONN: indx %d no_of_conns %d\n", (int)req.qbcpath_indx, (int)listed);
    return rc;
}
