// Packet contexts and the "packet" pool: the reset values, the pool's size
// and order, the copy's groups, replicas, re-mapping with the header-pointer
// rule, and the two prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "krpktlog.h"
#include "krdebug.h"
#include <cstdint>
#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"
#include "krarp.h"
#include "pipeline_env.h"
#include "unit/dp_capture.h"
#include "vmksim.h"

using namespace pipeline_test;

namespace {

// An allocating copy of 'src' into the object the pool hands out next, which
// is filled with 0xAB first; null when the copy went anywhere else.
kr_packet_ctx_t *copy_into_patterned(const kr_packet_ctx_t *src)
{
    // Nothing is held while this context is taken, filled and freed. The pool hands contexts out
    // first in, first out, so the freed object goes to the end of the queue, and taking all the
    // others brings it to the front.
    kr_packet_ctx_t *old = kr_alloc_packet_context();
    if (old == nullptr) return nullptr;
    memset(old, 0xAB, sizeof *old);
    kr_free_packet(old);
    // Taking contexts until one is available leaves 'old' as the next to go out. The pattern
    // written above survives the free except where the pool keeps its link, in 'next'.
    std::vector<kr_packet_ctx_t *> ahead;
    while (kr_packet_pool->avail_objects > 1) ahead.push_back(kr_alloc_packet_context());
    kr_packet_ctx_t *dst = kr_alloc_and_copy_packet_context(src);
    // The contexts held back are returned before the result is judged, so none of the exits below
    // leaves them in use and upsets the fixture's count.
    for (kr_packet_ctx_t *a : ahead) kr_free_packet(a);
    if (dst == old) return dst;
    // A copy that landed in another object was not made over the pattern and would prove nothing,
    // so it is freed and the caller's null check fails the case.
    if (dst != nullptr) kr_free_packet(dst);
    return nullptr;
}

// Leak check around each case: the packets alive and the contexts in use are counted before it and
// must be the same after it. A case therefore has to give back what it takes, including on the
// paths where a call is made to fail.
class Ctx : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_PktFailClear();
        log_clear();
        live_ = vmksim_PktLiveCount();
        held_ = pool_in_use();
    }
    void TearDown() override
    {
        // Disarms a failure that a case set up but did not use up, for example because an
        // assertion returned early. It would otherwise strike in a later case.
        vmksim_PktFailClear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), held_) << "contexts leaked";
    }
    uint64_t live_ = 0;
    // Contexts in use when the case began. A case that rebuilds the pool has to set this again,
    // because the count belongs to the pool that was there at SetUp.
    uint32_t held_ = 0;
};

TEST_F(Ctx, ResetSetsItsFieldsAndLeavesTheFrameAlone)
{
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    // With every byte at 0xAB, a field the reset clears can be told from one it does not touch. On
    // zeroed memory both would read 0.
    memset(ctx, 0xAB, sizeof *ctx);
    kr_init_packet_context(ctx);
    EXPECT_EQ(ctx->stage_mask, 0x40340081u);
    EXPECT_EQ(ctx->list_stage_mask, 0x40000001u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(ctx->ip_proto, 255);
    // Flags joined by OR give 0 just when every one of them is 0, so one check covers them all.
    EXPECT_EQ(ctx->l2_valid | ctx->l3_valid | ctx->l4_valid | ctx->l2lisp_valid, 0);
    EXPECT_EQ(ctx->hdrs_parsed | ctx->hdrs_used, 0u);
    EXPECT_EQ(ctx->active_list, nullptr);
    EXPECT_EQ(ctx->unmatchable, 0);
    EXPECT_EQ(ctx->persist_stamp, 0u);
    // The frame's values are valid only by their flags: the reset keeps them.
    EXPECT_EQ(ctx->length, 0xABABABABu);
    EXPECT_EQ(ctx->vlan, 0xABAB);
    EXPECT_EQ(ctx->l3_offset, 0xABAB);

    // Every field: the reset's value, or the pattern where it leaves the
    // field alone (the reset clears neighbouring fields in runs).
    struct Field {
        // One row for a field of the record: its name for the failure message, and its place and
        // size so that the loops below can check it as raw bytes, whatever its type.
        const char *name;
        size_t at, size;
        uint64_t value;   // of a reset field
    };
#define RESET(f, v) Field{#f, offsetof(kr_packet_ctx_t, f), sizeof(kr_packet_ctx_t::f), (v)}
// The value is unused for a kept field, which is compared with the pattern instead.
#define KEPT(f) Field{#f, offsetof(kr_packet_ctx_t, f), sizeof(kr_packet_ctx_t::f), 0}
    const Field reset[] = {
        RESET(sched_link, 0), RESET(stage_mask, 0x40340081), RESET(mid_stage_mask, 0), RESET(orig_src_ltl, 0),
        RESET(act_src_ltl, 0), RESET(no_learn, 0), RESET(is_inband, 0), RESET(flags, 0), RESET(dest_ltl, 0),
        RESET(dest_sec_vlan, 0), RESET(src_stage, 0), RESET(hdrs_parsed, 0), RESET(hdr_len, 0), RESET(rx_type, 0),
        RESET(l2_valid, 0), RESET(l3_valid, 0), RESET(l4_valid, 0), RESET(mcast, 0), RESET(flood_pending, 0),
        RESET(capture, 0), RESET(capture_points, 0), RESET(ethertype, 0), RESET(arp_state, 0), RESET(dhcp_state, 0),
        RESET(active_list, 0), RESET(complete_list, 0), RESET(list_bytes, 0), RESET(list_pkts, 0),
        RESET(qos_marks, 0), RESET(pkt_flags, 0), RESET(l2lisp_valid, 0), RESET(acl_count, 0), RESET(lisp_drop_reason, 0),
        RESET(lisp_flags, 0), RESET(segment_id, 0), RESET(encap_aux, 0), RESET(si_tag, 0), RESET(inject_flags, 0),
        RESET(relay_flags, 0), RESET(sched_state, 0), RESET(unmatchable, 0), RESET(persist_stamp, 0),
        RESET(hdrs_used, 0), RESET(hw_tag, 0), RESET(ip_proto, 255), RESET(span_marker, 0), RESET(lacp_flags, 0),
        RESET(list_stage_mask, 0x40000001), RESET(basic_checked, 0), RESET(flood_kept, 0),
    };
    const Field kept[] = {
        KEPT(next), KEPT(src_ltl), KEPT(src_sec_vlan), KEPT(length), KEPT(cos), KEPT(type), KEPT(bd),
        KEPT(old_ingress), KEPT(erspan_ssn), KEPT(mapped_len), KEPT(l3_offset), KEPT(l4_offset), KEPT(l2_encap),
        KEPT(oui), KEPT(ip_sa), KEPT(ip_da), KEPT(frag), KEPT(tos), KEPT(newtos), KEPT(ip_hdr_len), KEPT(ip_len),
        KEPT(arp_sha), KEPT(arp_tha), KEPT(arp_spa), KEPT(arp_tpa), KEPT(arp_op), KEPT(l4_sport), KEPT(l4_dport),
        KEPT(offset_flags), KEPT(icmp_type), KEPT(icmp_code), KEPT(dhcp_chaddr), KEPT(dhcp_op), KEPT(dhcp_msg_type),
        KEPT(dhcp_ciaddr), KEPT(dhcp_yiaddr), KEPT(dhcp_siaddr), KEPT(dhcp_giaddr), KEPT(dhcp_lease_time),
        KEPT(ingress_parse), KEPT(egress_parse), KEPT(h), KEPT(nh), KEPT(platform_pkt), KEPT(pktlist),
        KEPT(qos_mark0), KEPT(qos_mark1), KEPT(acl_results), KEPT(lisp_src_ltl), KEPT(dest_rloc_ip),
        KEPT(lisp_hdr_word), KEPT(encap_ltl), KEPT(inner_dmac), KEPT(lisp_smac), KEPT(encap_vlan), KEPT(lisp_bd),
        KEPT(orig_bd), KEPT(encap_sip), KEPT(encap_dip), KEPT(local_flood_ltl),
        KEPT(lisp_dmac), KEPT(encap_mtu), KEPT(md_ltl), KEPT(si_hdr), KEPT(vlan), KEPT(dmac), KEPT(smac),
        KEPT(quick_key), KEPT(quick_addrs), KEPT(saved_list_stage_mask), KEPT(basic_hdr_len), KEPT(flood_kept_bits),
        KEPT(flood_kept_first), KEPT(flood_kept_second), KEPT(flood_kept_pinned), KEPT(flood_kept_blocked),
        KEPT(flood_kept_rest_n), KEPT(flood_kept_rest),
    };
#undef RESET
#undef KEPT
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(ctx);
    for (const Field &f : reset) {
        // Clearing v first lets fields of 1, 2, 4 and 8 bytes share one comparison: the field's
        // bytes fill the low end and the rest stay 0, which relies on a little-endian machine. A
        // field listed as RESET must not be larger than these 8 bytes.
        uint64_t v = 0;
        memcpy(&v, bytes + f.at, f.size);
        EXPECT_EQ(v, f.value) << f.name;
    }
    // A field counts as kept when all its bytes still hold the pattern. A 6-byte address needs a
    // count of 6, so a reset that runs one byte too far into a neighbour is caught.
    for (const Field &f : kept)
        EXPECT_EQ(std::count(bytes + f.at, bytes + f.at + f.size, 0xAB), (long)f.size) << f.name << " kept";

    // The short reset, on the same object: it comes back after every context
    // freed before it (first in, first out).
    memset(ctx, 0xAB, sizeof *ctx);
    kr_free_packet(ctx);
    // Holding back every other available context makes the next take return the patterned one, the
    // same method as in copy_into_patterned.
    std::vector<kr_packet_ctx_t *> ahead;
    while (kr_packet_pool->avail_objects > 1) ahead.push_back(kr_alloc_packet_context());
    kr_packet_ctx_t *s = kr_alloc_packet();
    for (kr_packet_ctx_t *c : ahead) kr_free_packet(c);
    // The checks that follow mean something only on the patterned object. On another one, leftover
    // values could pass or fail by chance.
    ASSERT_EQ(s, ctx);
    EXPECT_EQ(s->stage_mask, 0x40340081u);
    EXPECT_EQ(s->dest_ltl, 0u);
    EXPECT_EQ(s->hdrs_parsed, 0u);
    EXPECT_EQ(s->flags, 0);
    EXPECT_EQ(s->list_stage_mask, 0xABABABABu) << "not one of the short reset's fields";
    kr_free_packet(s);
}

TEST_F(Ctx, PoolSizeAndOrder)
{
    // The pool takes its sizes from the CPU count when it is set up, so it has to be torn down
    // before the count changes and set up again afterwards. With 4 CPUs the maximum is 2000 * 4 =
    // 8000 and the starting size 200 * 4 = 800, rounded up to whole pages.
    kr_packet_exit();
    // The simulator may refuse the new count. The expected sizes below are worked out from the
    // count the platform reports, so the case holds either way.
    bool four = vmksim_SetPCPUCount(4);
    ASSERT_EQ(kr_packet_init(), 0);
    uint32_t cpus = kr_platform_cpus();
    if (four) {
        EXPECT_EQ(cpus, 4u);
    }
    uint32_t per_page = kr_mempool_objects_in_page(kr_packet_pool->page_size, kr_packet_pool->object_size);
    // Stops here on 0, which whole_pages would divide by.
    ASSERT_GT(per_page, 0u);
    // Rounds n up to a multiple of per_page by integer division. If a page held 7 objects, 800
    // would become 806 / 7 * 7 = 115 * 7 = 805, while 805 would stay as it is.
    auto whole_pages = [&](uint32_t n) { return (n + per_page - 1) / per_page * per_page; };
    EXPECT_EQ(kr_packet_pool->max, 2000 * cpus);
    EXPECT_EQ(kr_packet_pool->total_objects, whole_pages(200 * cpus));
    // The rebuilt pool starts with nothing in use, so the number taken at SetUp no longer applies
    // to the check in TearDown.
    held_ = 0;

    // Exhaustion: the pool stops at its maximum (rounded up to a whole page).
    std::vector<kr_packet_ctx_t *> all;
    uint64_t out_before = kr_sched_stat(KR_STAT_OUT_OF_CTX);
    while (kr_packet_ctx_t *c = kr_alloc_packet_context()) all.push_back(c);
    // The loop above ends at its first null, so it makes exactly one failing call. That is why the
    // counter rises by 1 here and reaches 2 after the kr_alloc_packet call below.
    EXPECT_EQ(all.size(), whole_pages(2000 * cpus));
    EXPECT_EQ(kr_sched_stat(KR_STAT_OUT_OF_CTX) - out_before, 1u);
    EXPECT_EQ(kr_alloc_packet(), nullptr);
    EXPECT_EQ(kr_sched_stat(KR_STAT_OUT_OF_CTX) - out_before, 2u);

    // First in, first out: the context freed last comes back last.
    kr_packet_ctx_t *a = all[10];
    kr_packet_ctx_t *b = all[3];
    // The pool is empty at this point, so these two are the whole queue. 'a' went in first and has
    // to come out first; a last in, first out pool would return 'b'.
    kr_free_packet(a);
    kr_free_packet(b);
    EXPECT_EQ(kr_alloc_packet_context(), a);
    EXPECT_EQ(kr_alloc_packet_context(), b);
    // 'a' and 'b' were taken again and are still listed in 'all', so this loop frees each context
    // exactly once.
    for (kr_packet_ctx_t *c : all) kr_free_packet(c);
    EXPECT_EQ(pool_in_use(), 0u);
}

// Inside a batch (a scheduler call) contexts stay with the thread until the
// outermost end; an exhausted pool still says so, and a context freed inside
// the batch serves the next take.
TEST_F(Ctx, BatchGivesEveryContextBackAtTheOutermostEnd)
{
    struct Case {
        const char *name;
        // Passed to the outer kr_packet_batch_begin. It is a hint and not a limit: the second case
        // announces 1 and takes 100, so the batch has to fetch more as it goes.
        uint32_t expected;   // the first batch's size
        uint32_t taken;      // taken and freed again inside
        bool nested;
    } cases[] = {
        {"less than one batch", 4, 3, false},
        {"several batches", 1, 100, false},
        {"nested pair", 8, 40, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read outside any batch. Inside one, the number also includes contexts the thread holds
        // without having handed them out.
        const uint32_t before = pool_in_use();
        kr_packet_batch_begin(c.expected);
        if (c.nested) kr_packet_batch_begin(1);
        std::vector<kr_packet_ctx_t *> got;
        for (uint32_t i = 0; i < c.taken; i++) got.push_back(kr_alloc_packet_context());
        ASSERT_EQ(std::count(got.begin(), got.end(), nullptr), 0);
        // These frees stay with the thread until the batch ends. The nested case relies on that:
        // after the inner end every context has been freed, yet the pool still counts some as in
        // use.
        for (kr_packet_ctx_t *ctx : got) kr_free_packet(ctx);
        if (c.nested) {
            kr_packet_batch_end();
            EXPECT_GT(pool_in_use(), before) << "the inner end keeps the outer batch";
        }
        kr_packet_batch_end();
        // Equality shows that both the contexts used and those fetched but never handed out went
        // back.
        EXPECT_EQ(pool_in_use(), before);
    }

    // The pool at its maximum.
    std::vector<kr_packet_ctx_t *> all;
    while (kr_packet_ctx_t *ctx = kr_alloc_packet_context()) all.push_back(ctx);
    // Puts two contexts back into an otherwise exhausted pool. They leave the list as well,
    // because they are taken again as 'a' and 'b' and freed under those names; the loop at the end
    // would free them a second time.
    kr_free_packet(all.back());
    all.pop_back();
    kr_free_packet(all.back());
    all.pop_back();
    // Read after the drain, whose last call failed and was counted too.
    const uint64_t out_before = kr_sched_stat(KR_STAT_OUT_OF_CTX);
    // Asks for 32 where the pool has 2. Coming up short is not an error in itself: both contexts
    // are still handed out, and the counter rises once, for the third take that finds nothing.
    kr_packet_batch_begin(32);
    kr_packet_ctx_t *a = kr_alloc_packet_context();
    kr_packet_ctx_t *b = kr_alloc_packet();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(kr_alloc_packet_context(), nullptr);
    EXPECT_EQ(kr_sched_stat(KR_STAT_OUT_OF_CTX) - out_before, 1u);
    // The pool itself is empty, so the next take can succeed only from what the thread holds.
    // Getting 'a' back shows that a free inside the batch is available at once, without waiting
    // for the batch to end.
    kr_free_packet(a);
    EXPECT_EQ(kr_alloc_packet_context(), a);
    kr_free_packet(a);
    kr_free_packet(b);
    kr_packet_batch_end();
    for (kr_packet_ctx_t *ctx : all) kr_free_packet(ctx);
}

TEST_F(Ctx, CopyCarriesTheGroupsTheirFlagsSelect)
{
    vmk_PktHandle *pkt = make_pkt(pcap_frame("eth2_udp"));
    kr_packet_ctx_t *src = ctx_for(pkt);
    ASSERT_EQ(kr_packet_parse_header(src, 0x400), 1u);
    // These four are set to nonzero values so that the zeros expected in the copy show they were
    // cleared and not merely equal in the source.
    src->flood_pending = 1;
    src->capture = 3;
    src->hw_tag = 1;
    src->encap_aux = 9;
    src->dest_ltl = 60;
    src->vlan = 10;
    // A count of 0 says there are no results, although the array is filled with 0x11. The copy has
    // to go by the count, so the 0x77 placed in the destination must survive.
    src->acl_count = 0;
    memset(src->acl_results, 0x11, sizeof src->acl_results);
    src->si_tag = 0x00010000;
    memset(src->si_hdr, 0x22, sizeof src->si_hdr);
    src->segment_id = 5001;

    kr_packet_ctx_t *dst = kr_alloc_packet_context();
    ASSERT_NE(dst, nullptr);
    memset(dst->acl_results, 0x77, sizeof dst->acl_results);
    // A fresh context may still hold a pointer from an earlier use, since the reset does not touch
    // this field. Setting it to null makes the check after the copy meaningful.
    dst->platform_pkt = nullptr;
    dst->unmatchable = 1;
    kr_copy_packet_context(dst, src);
    EXPECT_EQ(dst->platform_pkt, nullptr) << "never the packet";
    EXPECT_EQ(dst->unmatchable, 1) << "not copied";
    EXPECT_EQ(dst->dest_ltl, 60u);
    EXPECT_EQ(dst->vlan, 10);
    EXPECT_EQ(dst->ip_sa, src->ip_sa);
    EXPECT_EQ(dst->l4_dport, 2000);
    // 14 bytes of Ethernet header and 20 of IPv4 put the transport header at 34. The offset stays
    // true for the copy because it is relative to the frame.
    EXPECT_EQ(dst->l4_offset, 34);
    // The header pointers lead into the source's packet, which the copy does not get, so they are
    // cleared while the decoded values and offsets are carried over.
    EXPECT_EQ(dst->nh.raw, nullptr);
    EXPECT_EQ(dst->h.raw, nullptr);
    EXPECT_EQ(dst->flood_pending | dst->hw_tag, 0);
    EXPECT_EQ(dst->capture, 0);
    EXPECT_EQ(dst->encap_aux, 0);
    EXPECT_EQ(dst->segment_id, 5001u);
    EXPECT_EQ(dst->si_tag, 0x00010000u);
    EXPECT_EQ(dst->hdrs_used, src->hdrs_used);
    EXPECT_EQ(memcmp(dst->dmac, src->dmac, 6) | memcmp(dst->smac, src->smac, 6), 0);
    EXPECT_EQ(dst->acl_results[0][0], 0x77) << "no ACL results to copy";
    EXPECT_EQ(dst->si_hdr[11], 0x22);

    // An ARP context carries the ARP group and no IPv4 group.
    kr_packet_ctx_t *arp = ctx_for(make_pkt(pcap_frame("arp_request")));
    ASSERT_EQ(kr_packet_parse_header(arp, 0x20), 1u);
    arp->acl_count = 1;
    memset(arp->acl_results, 0x33, sizeof arp->acl_results);
    // A marker in a field of the IPv4 group. The ARP source does not select that group, so the
    // value has to be there after the second copy into the same destination.
    dst->ip_sa = 0x12345678;
    kr_copy_packet_context(dst, arp);
    EXPECT_EQ(dst->arp_spa, arp->arp_spa);
    EXPECT_EQ(memcmp(dst->arp_sha, arp->arp_sha, 6), 0);
    EXPECT_EQ(dst->ip_sa, 0x12345678u);
    // One result is announced, yet the last byte of the fourth entry is checked: a nonzero count
    // takes the whole array, not just the entries in use.
    EXPECT_EQ(dst->acl_results[3][15], 0x33);

    // No packet was ever attached to this context, so the context alone is given back.
    kr_free_packet(dst);
    drop_ctx(arp);
    drop_ctx(src);
}

// A copy from the pool has the full reset's values wherever the copy leaves a
// field out, whatever the object held before.
TEST_F(Ctx, AllocatedCopyIsResetWhereTheCopyLeavesOff)
{
    struct Case {
        const char *frame;
        uint32_t hdrs;
        bool arp;
    };
    const Case cases[] = {{"eth2_udp", 0x400, false}, {"arp_request", 0x20, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        kr_packet_ctx_t *src = ctx_for(make_pkt(pcap_frame(c.frame)));
        ASSERT_EQ(kr_packet_parse_header(src, c.hdrs), 1u);
        // Nonzero values in fields the copy skips or takes under a condition. If one shows up in
        // the copy where 0 is expected, it was carried over by mistake.
        src->unmatchable = 1;
        src->inject_flags = 5;
        src->persist_stamp = 7;
        src->dhcp_state = 3;
        src->arp_state = 4;
        src->span_marker = 1;
        src->lacp_flags = 1;
        src->relay_flags = 9;
        src->sched_state = 3;
        src->hdrs_used = 0x83;

        kr_packet_ctx_t *dst = copy_into_patterned(src);
        ASSERT_NE(dst, nullptr);

        EXPECT_EQ(dst->unmatchable, 0);
        EXPECT_EQ(dst->inject_flags, 0u);
        EXPECT_EQ(dst->persist_stamp, 0u);
        EXPECT_EQ(dst->dhcp_state, 0) << "no DHCP group in the source";
        EXPECT_EQ(dst->arp_state, c.arp ? 4 : 0);
        // The reset's 255 stands in the ARP copy because that source has no IPv4 group to take a
        // protocol from. For the UDP frame the source's protocol replaces it.
        EXPECT_EQ(dst->ip_proto, c.arp ? 255 : src->ip_proto);
        EXPECT_EQ(dst->stage_mask, src->stage_mask);
        EXPECT_EQ(dst->list_stage_mask, src->list_stage_mask);
        EXPECT_EQ(dst->sched_link, nullptr);
        EXPECT_EQ(dst->span_marker | dst->lacp_flags, 0);
        EXPECT_EQ(dst->relay_flags, 9u);
        EXPECT_EQ(dst->sched_state, 3);
        EXPECT_EQ(dst->hdrs_used, 0x83u);
        // The old object's value is still there, so mapped_len says nothing about a copy until it
        // is set along with a packet.
        EXPECT_EQ(dst->mapped_len, 0xABAB) << "neither reset nor copied";
        kr_free_packet(dst);
        drop_ctx(src);
    }
}

// Every field of both copies, by what the frame's flags select: taken from
// the source, cleared, reset (the allocating copy) or left as it was. Kept
// independent of the record's layout: each field is named.
TEST_F(Ctx, CopyTakesClearsAndLeavesEveryField)
{
    enum Rule : uint8_t {
        SRC,     // the source's bytes
        ZERO,    // cleared
        KEEP,    // the destination's own bytes
        LEFT,    // kept by the plain copy; the reset's value in the allocating one
    };
    // One row per field and condition. A field may have two rows: ip_proto is LEFT without a group
    // and SRC under IP4, and expected_rule picks the one that applies to a case.
    struct Field {
        const char *name;
        size_t at, size;
        Rule rule;
        uint8_t group;   // 0: always; else the group bit whose flag selects the rule
        uint64_t reset;  // LEFT: the reset's value
    };
    // Bits private to this test, not flags of the record. A case sets the record's own flags and
    // states here which groups they should select, so the expectation does not come from the code
    // under test.
    constexpr uint8_t L2 = 1, IP4 = 2, ARP = 4, L4 = 8, DHCP = 16, ACL = 32, SI = 64;
#define F(f, rule, group, reset) Field{#f, offsetof(kr_packet_ctx_t, f), sizeof(kr_packet_ctx_t::f), rule, group, reset}
    const Field fields[] = {
        // Copied whole.
        F(erspan_ssn, SRC, 0, 0), F(qos_mark0, SRC, 0, 0), F(qos_mark1, SRC, 0, 0), F(old_ingress, SRC, 0, 0),
        F(lisp_bd, SRC, 0, 0), F(orig_bd, SRC, 0, 0), F(encap_sip, SRC, 0, 0), F(encap_dip, SRC, 0, 0),
        F(local_flood_ltl, SRC, 0, 0), F(lisp_dmac, SRC, 0, 0), F(inner_dmac, SRC, 0, 0), F(lisp_smac, SRC, 0, 0),
        F(encap_ltl, SRC, 0, 0), F(ingress_parse, SRC, 0, 0), F(egress_parse, SRC, 0, 0),
        F(src_sec_vlan, SRC, 0, 0), F(src_ltl, SRC, 0, 0), F(length, SRC, 0, 0), F(cos, SRC, 0, 0),
        F(type, SRC, 0, 0), F(bd, SRC, 0, 0), F(vlan, SRC, 0, 0), F(dmac, SRC, 0, 0), F(smac, SRC, 0, 0),
        F(stage_mask, SRC, 0, 0), F(dest_ltl, SRC, 0, 0), F(flags, SRC, 0, 0), F(sched_state, SRC, 0, 0),
        F(hdr_len, SRC, 0, 0), F(src_stage, SRC, 0, 0), F(hdrs_parsed, SRC, 0, 0), F(hdrs_used, SRC, 0, 0),
        F(list_stage_mask, SRC, 0, 0), F(rx_type, SRC, 0, 0), F(l2_valid, SRC, 0, 0), F(l3_valid, SRC, 0, 0),
        F(l4_valid, SRC, 0, 0), F(ethertype, SRC, 0, 0), F(mcast, SRC, 0, 0), F(no_learn, SRC, 0, 0),
        F(is_inband, SRC, 0, 0), F(active_list, SRC, 0, 0), F(complete_list, SRC, 0, 0),
        F(list_bytes, SRC, 0, 0), F(list_pkts, SRC, 0, 0), F(qos_marks, SRC, 0, 0), F(pkt_flags, SRC, 0, 0),
        F(l2lisp_valid, SRC, 0, 0), F(acl_count, SRC, 0, 0), F(mid_stage_mask, SRC, 0, 0),
        F(orig_src_ltl, SRC, 0, 0), F(act_src_ltl, SRC, 0, 0), F(dest_sec_vlan, SRC, 0, 0),
        F(lisp_flags, SRC, 0, 0), F(segment_id, SRC, 0, 0), F(si_tag, SRC, 0, 0), F(relay_flags, SRC, 0, 0),
        F(lisp_drop_reason, SRC, 0, 0),
        // Cleared.
        F(hw_tag, ZERO, 0, 0), F(encap_aux, ZERO, 0, 0), F(flood_pending, ZERO, 0, 0), F(flood_kept, ZERO, 0, 0),
        F(capture, ZERO, 0, 0), F(capture_points, ZERO, 0, 0), F(sched_link, ZERO, 0, 0),
        F(basic_checked, ZERO, 0, 0),
        // Left by the copy, unless a group takes them.
        F(persist_stamp, LEFT, 0, 0), F(inject_flags, LEFT, 0, 0), F(unmatchable, LEFT, 0, 0),
        F(span_marker, LEFT, 0, 0), F(lacp_flags, LEFT, 0, 0), F(ip_proto, LEFT, 0, 255),
        F(arp_state, LEFT, 0, 0), F(dhcp_state, LEFT, 0, 0),
        F(ip_proto, SRC, IP4, 0), F(arp_state, SRC, ARP, 0), F(dhcp_state, SRC, DHCP, 0),
        // Taken by their flags.
        F(l2_encap, SRC, L2, 0), F(l3_offset, SRC, L2, 0), F(oui, SRC, L2, 0),
        F(ip_sa, SRC, IP4, 0), F(ip_da, SRC, IP4, 0), F(frag, SRC, IP4, 0), F(tos, SRC, IP4, 0),
        F(newtos, SRC, IP4, 0), F(ip_hdr_len, SRC, IP4, 0), F(ip_len, SRC, IP4, 0), F(l4_offset, SRC, IP4, 0),
        F(nh, ZERO, IP4, 0),
        F(arp_sha, SRC, ARP, 0), F(arp_tha, SRC, ARP, 0), F(arp_spa, SRC, ARP, 0), F(arp_tpa, SRC, ARP, 0),
        F(arp_op, SRC, ARP, 0),
        F(l4_sport, SRC, L4, 0), F(l4_dport, SRC, L4, 0), F(offset_flags, SRC, L4, 0), F(icmp_type, SRC, L4, 0),
        F(icmp_code, SRC, L4, 0), F(h, ZERO, L4, 0),
        F(dhcp_chaddr, SRC, DHCP, 0), F(dhcp_op, SRC, DHCP, 0), F(dhcp_msg_type, SRC, DHCP, 0),
        F(dhcp_ciaddr, SRC, DHCP, 0), F(dhcp_yiaddr, SRC, DHCP, 0), F(dhcp_siaddr, SRC, DHCP, 0),
        F(dhcp_giaddr, SRC, DHCP, 0), F(dhcp_lease_time, SRC, DHCP, 0),
        F(acl_results, SRC, ACL, 0), F(si_hdr, SRC, SI, 0),
        // Neither reset nor copied.
        F(next, KEEP, 0, 0), F(platform_pkt, KEEP, 0, 0), F(pktlist, KEEP, 0, 0), F(mapped_len, KEEP, 0, 0),
        F(quick_key, KEEP, 0, 0), F(quick_addrs, KEEP, 0, 0), F(saved_list_stage_mask, KEEP, 0, 0),
        F(basic_hdr_len, KEEP, 0, 0), F(encap_vlan, KEEP, 0, 0), F(lisp_src_ltl, KEEP, 0, 0),
        F(dest_rloc_ip, KEEP, 0, 0), F(lisp_hdr_word, KEEP, 0, 0), F(encap_mtu, KEEP, 0, 0), F(md_ltl, KEEP, 0, 0),
        F(flood_kept_bits, KEEP, 0, 0), F(flood_kept_rest_n, KEEP, 0, 0), F(flood_kept_first, KEEP, 0, 0),
        F(flood_kept_second, KEEP, 0, 0), F(flood_kept_pinned, KEEP, 0, 0), F(flood_kept_blocked, KEEP, 0, 0),
        F(flood_kept_rest, KEEP, 0, 0),
    };
#undef F
    // Fields a group does not select fall back to a LEFT row of the same
    // field, or else to the destination's own bytes.
    auto expected_rule = [&](const Field &f, uint8_t groups, bool allocating) -> int {
        // Works out the rule for one row, or -1 if another row or the second loop covers the
        // field. For ip_proto with IP4 selected, the SRC row applies and the LEFT row gives -1.
        // For an ARP frame the SRC row gives -1, and the LEFT row expects 255 in an allocating
        // copy and 0xAB in a plain one.
        if (f.group != 0 && (f.group & groups) == 0) return -1;   // this row does not apply
        if (f.group == 0 && f.rule == LEFT) {
            for (const Field &g : fields)
                if (g.group != 0 && g.at == f.at && (g.group & groups) != 0) return -1;   // a group takes it
            return allocating ? LEFT : KEEP;
        }
        return f.rule;
    };

    struct Case {
        const char *name;
        // The layers are varied separately, since each group follows its own flag. Layer 4 is
        // still copied when layers 2 and 3 are not valid.
        uint8_t l2, l3, l4, pkt_flags, acl_count;
        // Just the bits above the low 16 select the service header: 0x00030000 does, while
        // 0x0000ffff does not although it is nonzero.
        uint32_t si_tag;
        uint8_t groups;
    } cases[] = {
        {"IPv4 with layer 4", 1, KR_L3_VALID_IPV4, KR_L4_VALID_TCP_UDP, 0, 0, 0, L2 | IP4 | L4},
        {"IPv4 DHCP with ACL results", 1, KR_L3_VALID_IPV4, KR_L4_VALID_TCP_UDP, KR_PKT_DHCP_VALID, 2, 0,
         L2 | IP4 | L4 | DHCP | ACL},
        {"ARP with a service header", 1, KR_L3_VALID_ARP, 0, 0, 0, 0x00030000, L2 | ARP | SI},
        {"layer 4 without layer 3", 0, 0, KR_L4_VALID_ICMP, 0, 1, 0x0000ffff, L4 | ACL},
        {"nothing decoded", 0, 0, 0, 0, 0, 0, 0},
    };
    kr_packet_ctx_t *src = kr_alloc_packet_context();
    ASSERT_NE(src, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Neither 0, 0xAB nor 0xFF anywhere in the source.
        uint8_t *sb = reinterpret_cast<uint8_t *>(src);
        // The values run from 0x10 to 0x8F, so a copied byte cannot be taken for a cleared or an
        // untouched one. The step of 7 gives 128 different values before repeating (0x10, 0x17,
        // 0x1E and so on), so bytes copied from a slightly wrong offset show up too.
        for (size_t i = 0; i < sizeof *src; i++) sb[i] = (uint8_t)(0x10 + (i * 7) % 0x80);
        // The flags are written after the pattern, which would otherwise select groups at random.
        src->l2_valid = c.l2;
        src->l3_valid = c.l3;
        src->l4_valid = c.l4;
        src->pkt_flags = c.pkt_flags;
        src->acl_count = c.acl_count;
        src->si_tag = c.si_tag;

        for (bool allocating : {false, true}) {
            SCOPED_TRACE(allocating ? "allocating copy" : "plain copy");
            kr_packet_ctx_t *dst;
            if (allocating) {
                dst = copy_into_patterned(src);
                ASSERT_NE(dst, nullptr);
            } else {
                dst = kr_alloc_packet_context();
                ASSERT_NE(dst, nullptr);
                // The plain copy does no reset, so the pattern goes straight into the destination.
                // The allocating copy does its own reset and needs the detour through the pool.
                memset(dst, 0xAB, sizeof *dst);
                kr_copy_packet_context(dst, src);
            }
            const uint8_t *db = reinterpret_cast<const uint8_t *>(dst);
            for (const Field &f : fields) {
                int rule = expected_rule(f, c.groups, allocating);
                if (rule < 0) continue;
                if (f.group != 0 && f.rule == LEFT) continue;
                if (allocating && f.at == offsetof(kr_packet_ctx_t, next)) continue;   // the pool's link lay there
                // The vector starts out zeroed, which is already the expected content for ZERO.
                std::vector<uint8_t> want(f.size);
                switch (rule) {
                case SRC: memcpy(want.data(), sb + f.at, f.size); break;
                case ZERO: break;
                case KEEP: memset(want.data(), 0xAB, f.size); break;
                // Takes the first bytes of the 64-bit value, so a 1-byte field gets its 255 on a
                // little-endian machine. A LEFT field must not be larger than 8 bytes.
                case LEFT: memcpy(want.data(), &f.reset, f.size); break;
                }
                EXPECT_EQ(memcmp(db + f.at, want.data(), f.size), 0) << f.name;
            }
            // Unselected groups keep the destination's own bytes.
            for (const Field &f : fields) {
                // Second pass, for the rows the first loop skipped because their group is not
                // selected. Without it a copy that ignored the flags and took every group would go
                // unnoticed.
                if (f.group == 0 || (f.group & c.groups) != 0) continue;
                bool left = false;
                for (const Field &g : fields) left |= g.group == 0 && g.rule == LEFT && g.at == f.at;
                if (left) continue;   // checked above by its LEFT row
                EXPECT_EQ(std::count(db + f.at, db + f.at + f.size, 0xAB), (long)f.size) << f.name << " kept";
            }
            kr_free_packet(dst);
        }
    }
    // platform_pkt holds pattern bytes here and no packet, so the context is freed without
    // touching it.
    kr_free_packet(src);
}

TEST_F(Ctx, Replicas)
{
    std::vector<uint8_t> frame = plain_frame(200, 5);
    // Maps 120 of the 200 bytes, so a replica's mapped length cannot match the source's by
    // accident.
    kr_packet_ctx_t *src = ctx_for(make_pkt(frame, 120));
    src->dest_ltl = 700;
    src->vlan = 33;
    // Two flags with different fates: the multicast one is carried into a replica, the flooded one
    // is dropped.
    src->flags = KR_PKT_FLAG_IP_MCAST_MAC | KR_PKT_FLAG_FLOODED;
    src->stage_mask = 0x40000000;
    src->list_stage_mask = 0x1;
    src->unmatchable = 1;

    struct Case {
        const char *name;
        int32_t clone_len;
        // Bytes the replica should have mapped: all 200 for a duplicate, 96 when the clone length
        // is left at 0, otherwise the length asked for.
        uint32_t mapped;
        bool shares;
    };
    const Case cases[] = {{"whole duplicate", -1, 200, false}, {"default clone", 0, 96, true}, {"clone of 40", 40, 40, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *r = kr_replicate_packet(src, c.clone_len);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->platform_pkt, src->platform_pkt);
        EXPECT_EQ(r->mapped_len, c.mapped);
        EXPECT_EQ(r->length, 200u) << "the source's length";
        EXPECT_EQ(vmksim_PktSharesData(r->platform_pkt, src->platform_pkt), c.shares);
        EXPECT_EQ(r->dest_ltl, 700u);
        EXPECT_EQ(r->vlan, 33);
        EXPECT_EQ(r->stage_mask, 0x40000000u);
        // The source holds 0x1, and the replica has 0x40000000 in addition, while stage_mask comes
        // over unchanged.
        EXPECT_EQ(r->list_stage_mask, 0x40000001u);
        EXPECT_EQ(r->flags, KR_PKT_FLAG_REPLICA | KR_PKT_FLAG_IP_MCAST_MAC);
        EXPECT_EQ(r->unmatchable, 0);
        drop_ctx(r);
    }
    src->flags = 0;
    // With no flags in the source just the replica flag remains, so the multicast flag seen above
    // was inherited and not set by the call.
    kr_packet_ctx_t *r = kr_replicate_packet(src, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, KR_PKT_FLAG_REPLICA);
    drop_ctx(r);

    // Failures leave nothing behind.
    vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
    // The context taken for the replica has to go back when the packet cannot be cloned;
    // TearDown's count would show it otherwise.
    EXPECT_EQ(kr_replicate_packet(src, 0), nullptr);
    EXPECT_EQ(log_count("PACKET_CLONE_FAIL kr_replicate_packet: kr_platform_clone_packet returned NULL"), 1);
    drop_ctx(src);

    // An 802.3 length beyond the frame fails the checking decoder: the check
    // drops the replica.
    frame[12] = 0x05;
    // Bytes 12 and 13 now read 0x05DC = 1500, which is still a length and not an Ethernet type,
    // and is far more than the 200 bytes of the frame.
    frame[13] = 0xDC;
    src = ctx_for(make_pkt(frame, 120));
    EXPECT_EQ(kr_replicate_packet(src, -1), nullptr) << "the check drops it";
    drop_ctx(src);
}

TEST_F(Ctx, RemapFollowsThePointerRule)
{
    // Maps 14 + 20 + 8 = 42 of the frame's 72 bytes, just enough for the Ethernet, IPv4 and UDP
    // headers to be decoded.
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("eth2_udp"), 42));
    ASSERT_EQ(ctx->mapped_len, 42);
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x400), 1u);
    ASSERT_EQ(ctx->l4_valid, 2);
    // Kept for comparing addresses and not read through, since a successful re-mapping replaces
    // the packet.
    vmk_PktHandle *before = ctx->platform_pkt;

    // A clone failure keeps the packet.
    vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
    uint64_t fails = kr_sched_stat(KR_STAT_REMAP_CLONE_FAIL);
    kr_packet_map_len(ctx, 60);
    EXPECT_EQ(ctx->platform_pkt, before);
    EXPECT_EQ(kr_sched_stat(KR_STAT_REMAP_CLONE_FAIL) - fails, 1u);

    // More than the frame: mapped stays short, the pointers follow the new frame.
    uint64_t small = kr_sched_stat(KR_STAT_REMAP_TOO_SMALL);
    // The message counted below needs the debug level, which is on for this one call.
    kr_debug_print_krpacket |= KR_LVL_DEBUG;
    kr_packet_map_len(ctx, 500);
    kr_debug_print_krpacket &= ~KR_LVL_DEBUG;
    EXPECT_NE(ctx->platform_pkt, before);
    // 500 bytes are asked for and the frame has 72, so everything is mapped and the shortfall is
    // counted. The call still replaces the packet.
    EXPECT_EQ(ctx->mapped_len, 72);
    EXPECT_EQ(ctx->length, 72u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_REMAP_TOO_SMALL) - small, 1u);
    EXPECT_EQ(log_count("Pkt Mapped Length 72 needed 500"), 1);
    // Looked up again because the new packet has its data elsewhere. The pointers must be rebuilt
    // from the offsets, 14 for IPv4 and 34 for UDP; the old ones would lead into the replaced
    // packet.
    uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    EXPECT_EQ(ctx->nh.raw, frame + 14);
    EXPECT_EQ(ctx->h.raw, frame + 34);
    EXPECT_EQ(ctx->l4_valid, 2);

    // Fewer bytes than the transport header needs: both pointers and flags go.
    kr_packet_map_len(ctx, 20);
    // 20 bytes cover the Ethernet header and 6 bytes of IPv4. Even l2_valid is cleared, although
    // its 14 bytes are still mapped, so the frame has to be parsed again before its decoded values
    // count.
    EXPECT_EQ(ctx->mapped_len, 20);
    EXPECT_EQ(ctx->nh.raw, nullptr);
    EXPECT_EQ(ctx->h.raw, nullptr);
    EXPECT_EQ(ctx->l2_valid | ctx->l3_valid | ctx->l4_valid, 0);
    drop_ctx(ctx);
}

TEST_F(Ctx, PrintRecordsTheShortestLength)
{
    struct Case {
        const char *name;
        // The expected length is the smallest of the frame, its mapped part, the capture size of
        // 88 and max_len, where a max_len of 0 sets no limit. For 200, 60 and 0 that is 60.
        uint32_t frame, mapped, max_len, expect;
    };
    const Case cases[] = {
        {"capture size", 200, 200, 0, 88},
        {"mapped part", 200, 60, 0, 60},
        {"short frame", 50, 50, 0, 50},
        {"own limit", 200, 200, 20, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for every case, so the single record found afterwards belongs to this print.
        dp_test::pktlog_clear();
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(plain_frame(c.frame), c.mapped));
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 2, c.max_len, nullptr);
        std::vector<std::string> d = dp_test::pktlog_details();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0], "len " + std::to_string(c.expect) + " point 2");
        drop_ctx(ctx);
    }
    // With the print switch on the frame is also dumped into the log.
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(plain_frame(64)));
    kr_pktlog.print = 1;
    log_clear();
    kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 1, 0, nullptr);
    // Switched off at once, as the switch is global and would make later prints dump their frames
    // too.
    kr_pktlog.print = 0;
    EXPECT_EQ(log_count("len       64 buflen        64  mapped       64"), 1);
    // The context still has its packet, but the packet argument is null. The argument decides, and
    // the call logs the error instead of falling back to the context's packet.
    kr_packet_print(ctx, nullptr, nullptr, 0, 1, 0, nullptr);
    EXPECT_EQ(log_count("PACKET_INVAL_PKT NULL platform_pkt - can't print"), 1);
    drop_ctx(ctx);
}

TEST_F(Ctx, ParsePrint)
{
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("eth2_udp")));
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x400), 1u);
    // The printed addresses come from the context's fields, which are filled here from the frame:
    // the destination in the first 6 bytes, the source in the next 6.
    memcpy(ctx->dmac, kr_platform_packet_mac_header(ctx->platform_pkt), 6);
    memcpy(ctx->smac, kr_platform_packet_mac_header(ctx->platform_pkt) + 6, 6);
    ctx->vlan = 10;
    uint32_t saved = kr_debug_print_krpacket;
    kr_debug_print_krpacket = KR_DEBUG_ALL;
    log_clear();
    kr_packet_print_parse(ctx);
    // Restored before the checks, so a failing one cannot leave full debug output on for later
    // cases.
    kr_debug_print_krpacket = saved;
    // The numbers follow from the 72-byte frame: 72 - 14 = 58 for the IP packet, 14 + 20 = 34 for
    // the layer 4 offset and 34 + 8 = 42 for all headers.
    for (const char *line : {"Length 72, Source port 50, destination 0, vlan 10 ",
                             "DA 02:00:00:00:00:02, SA 02:00:00:00:00:01, mcast 0",
                             "Headers used 00000000 parsed 00007fff length 42 mapped 72",
                             "L2 valid 1 Encap size 14 type 1 ethertype 0800 oui 000000",
                             "IP DA 10.2.2.2 SA 10.1.1.1 protocol 17 frag 0 tos 40 newtos 40",
                             "IP header len 20  packet len 58", "L4 offset 34",
                             "L4 valid 2 Src Port 1000  Dest Port 2000 offset_flags"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(log_count(line), 1);
    }
    // An IPv4 frame must not print the ARP part, whose fields would hold leftovers.
    EXPECT_EQ(log_count("ARP Valid"), 0);
    drop_ctx(ctx);
}

}  // namespace
