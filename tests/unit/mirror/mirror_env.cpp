// The mirroring tests' shared helpers.
#include "mirror_env.h"

#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krip_cksum.h"
#include "krportvlan.h"
#include "krsched.h"
#include "vmkapi_pkt.h"

namespace mirror_test {

// Captures what ports transmit and builds the frames and records that tests feed in. access_port
// wires a port to record_list and record_one, and both hand their packets to keep, which copies
// each into the vector behind sent() and frees it. That vector lives as long as the process and is
// not emptied here, so a test clears it before counting. send runs one frame through the scheduler
// as a list of one, while the record builders share words for their layout.
int g_device;

std::vector<Sent> &sent()
{
    static std::vector<Sent> s;
    return s;
}

static void keep(uint32_t ltl, vmk_PktHandle *pkt)
{
    // The buffer takes its size from the packet, because the copy below fills exactly that many
    // bytes. The MSS is asked for only on a large TCP packet and is 0 otherwise.
    Sent s{ltl, std::vector<uint8_t>(kr_platform_packet_length(pkt)),
           kr_platform_packet_is_large_tcp(pkt) != 0 ? kr_platform_packet_get_large_tcp_mss(pkt) : 0,
           kr_platform_packet_is_must_csum(pkt) != 0};
    EXPECT_EQ(vmk_PktCopyBytesOut(s.bytes.data(), (uint32_t)s.bytes.size(), 0, pkt), VMK_OK);
    sent().push_back(std::move(s));
    kr_platform_free_packet(pkt);
}

// Dequeues until nothing is left, so the caller gets its list back empty; the list itself is not
// freed here.
uint32_t record_list(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) keep(ltl, pkt);
    return 0;
}

int record_one(uint32_t ltl, void *, void *packet)
{
    keep(ltl, static_cast<vmk_PktHandle *>(packet));
    return 0;
}

kr_port_entry_t *access_port(uint32_t ltl, uint16_t vlan, uint32_t hwbd)
{
    kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_ACCESS, vlan);
    if (e == nullptr) return nullptr;
    // The state is kept twice, in the entry and in its cp_info, and both are set alike.
    e->cbl_state = 1;
    e->cp_info.cbl_state = 1;
    e->platform_device = &g_device;
    e->transmit_list = record_list;
    e->transmit = record_one;
    if (hwbd != 0) {
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        EXPECT_EQ(kr_add_bd_port(hwbd, rec), 0u) << ltl;
    }
    return e;
}

static std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> out(w.size() * 4);
    size_t i = 0;
    for (uint32_t v : w) kr_put_le32(&out[4 * i++], v);
    return out;
}

std::vector<uint8_t> span_data(uint32_t ssn, uint32_t dst, uint32_t type, uint32_t erspan_id, uint32_t ttl,
                               uint32_t ipp, uint32_t dscp, uint32_t mtu, uint32_t hdr_ver)
{
    return words({ssn, dst, type, erspan_id, ttl, ipp, dscp, mtu, hdr_ver});
}

std::vector<uint8_t> src_rec(uint32_t ltl, uint32_t dir) { return words({0xEEEE, ltl, dir}); }

std::vector<uint8_t> dst_rec(uint32_t ltl, uint32_t ip) { return words({0xEEEE, 0, ip, ltl, 0, 0}); }

std::vector<uint8_t> filter_rec(uint32_t ssn, uint32_t direction, const std::vector<uint16_t> &vlans)
{
    std::vector<uint8_t> rec = words({ssn, direction});
    rec.resize(KR_SPAN_FILTER_REC_SIZE, 0);
    // One bit per VLAN after the two header words: VLAN 100 sets bit 4 of byte 8 + 12 = 20, and
    // VLAN 4095 needs byte 519.
    for (uint16_t v : vlans) rec[8 + (v >> 3)] |= (uint8_t)(1u << (v & 7));
    return rec;
}

void local_session(uint32_t ssn, const std::vector<uint32_t> &dests, const std::vector<uint32_t> &srcs, uint32_t dir)
{
    // The session comes first, since destinations and sources of an unused session are refused. A
    // failed ASSERT only leaves this helper; the calling test goes on.
    ASSERT_EQ(kr_add_span_data(0, span_data(ssn, 0, KR_SPAN_TYPE_LOCAL).data()), 0u);
    for (uint32_t d : dests) ASSERT_EQ(kr_span_add_dest(ssn, dst_rec(d).data()), 0u) << d;
    std::vector<uint16_t> all;
    for (uint16_t v = 0; v < 4096; v++) all.push_back(v);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(ssn, 0, all).data()), 0u);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(ssn, 1, all).data()), 0u);
    for (uint32_t s : srcs) {
        // Each direction gets its own request, because a source record with direction 3 adds
        // nothing.
        if (dir & KR_SPAN_DIR_RX) {
            ASSERT_EQ(kr_span_add_source(ssn, src_rec(s, KR_SPAN_DIR_RX).data()), 0u) << s;
        }
        if (dir & KR_SPAN_DIR_TX) {
            ASSERT_EQ(kr_span_add_source(ssn, src_rec(s, KR_SPAN_DIR_TX).data()), 0u) << s;
        }
    }
}

void span_start() { ASSERT_EQ(kr_span_init(), 0); }
void span_stop() { kr_span_exit(); }

void send(uint32_t src, const std::vector<uint8_t> &frame, int32_t tci)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, make_pkt(frame, tci), nullptr);
    kr_sched_packet_list(src, list, 0, -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
}

std::vector<uint8_t> eth_frame(const uint8_t *dmac, const uint8_t *smac, uint32_t len)
{
    std::vector<uint8_t> f(len);
    // Counts from the frame's start, so the payload begins with 14 at offset 14; len must be at
    // least 14 for the header.
    for (uint32_t i = 0; i < len; i++) f[i] = (uint8_t)i;
    for (int i = 0; i < 6; i++) {
        f[i] = dmac[i];
        f[6 + i] = smac[i];
    }
    f[12] = 0x88;   // local experimental: no decoder looks further
    f[13] = 0xB5;
    return f;
}

std::vector<uint8_t> large_tcp_frame(const uint8_t *dmac, const uint8_t *smac, uint32_t mss, uint32_t segments)
{
    const uint32_t payload = mss * segments;
    std::vector<uint8_t> f(14 + 40 + payload);
    memcpy(&f[0], dmac, 6);
    memcpy(&f[6], smac, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    // The length field has 16 bits, so the payload can be at most 65495 bytes; 20 segments of 1448
    // give 29000 here.
    kr_put_be16(ip + 2, (uint16_t)(40 + payload));
    kr_put_be16(ip + 4, 0x1234);
    ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t src[4] = {10, 1, 0, 1}, dst[4] = {10, 1, 0, 2};
    memcpy(ip + 12, src, 4);
    memcpy(ip + 16, dst, 4);
    kr_ip_hdr_checksum(ip);
    uint8_t *tcp = ip + 20;
    kr_put_be16(tcp, 40000);
    kr_put_be16(tcp + 2, 5201);
    // The wrap comes after 4096 bytes, so with an MSS of 1448 it falls in the third segment, which
    // covers 2896 to 4343.
    kr_put_be32(tcp + 4, 0xFFFFF000u);   // the sequence numbers wrap inside the packet
    kr_put_be32(tcp + 8, 77);
    tcp[12] = 0x50;
    tcp[13] = 0x18;   // ACK, PSH
    kr_put_be16(tcp + 14, 512);
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so data
    // displaced by 256 bytes does not compare equal.
    for (uint32_t i = 0; i < payload; i++) tcp[20 + i] = (uint8_t)(i * 7 + i / 251);
    kr_put_be16(tcp + 16, kr_ip_pseudo_sum(ip));
    return f;
}

}  // namespace mirror_test
