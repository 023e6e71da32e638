// The VLAN-overlap check of a supervisor's uplinks and port channels: which
// ports count as separate pipes, where the overlaps are kept, what the
// five-second processing raises and frees, and the "VLAN_MISCONFIG" syslog as
// the agent forwards it to its supervisor, relayed to a UDP syslog listener
// and decoded by tshark.
//
// Real supervisor records and the real data path (ports, interface indexes
// and LACP state are the data path's); the agent's transport runs over a
// socket pair to a supervisor peer; the interface nodes' VLAN lists are set
// the way the per-port VLAN row stores them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "aipc.h"
#include "cache_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krintf_cache.h"
#include "krpfmagent.h"
#include "krvlan_overlap.h"
#include "mts.h"
#include "running_host.h"
#include "sup_link.h"

namespace {

using namespace cache_test;

// Builds Ethernet ports, port channels and a virtual port in the data path, gives the supervisors'
// interface nodes VLAN lists through carry(), and sends a VLAN set through check(). The check
// stores what it finds on one node of the cache, which held() and holders() read back. Processing
// or the node-id timer later turns those stored pairs into syslogs, which travel over a socket
// pair to the peer and are collected by syslogs(). A test therefore carries first, checks second
// and processes last, and it empties syslogs() before any step whose messages it counts. Tests
// that loop over cases also empty what the cases share, because the caches and the overlap pool
// outlive a single case.
constexpr uint32_t kUp1 = 17, kUp2 = 18, kUp3 = 19, kMember = 20, kLacp = 21, kPc = 561, kPc2 = 562, kVeth = 100;
constexpr uint32_t kSlot = 6;   // zero-based: shown as 7
// The short names of the interface indexes the test gives the ports.
const std::string kName17 = "Eth7/2", kName18 = "Eth7/3", kNamePc = "Po2";

using overlaps = std::map<uint32_t, std::vector<uint32_t>>;   // other LTL -> VLANs

// Walks the set bits upward until a negative index ends it, so the result is sorted and can be
// compared with a literal list. An empty set gives an empty vector.
std::vector<uint32_t> members(const bmp4096_t &b)
{
    std::vector<uint32_t> out;
    for (int v = bmp4096_first_bit(&b); v >= 0; v = bmp4096_next_bit(&b, v)) out.push_back((uint32_t)v);
    return out;
}

// Owns the data-path ports and the transport for the length of one test. What it changes in global
// state, such as the debug mask and the agent's socket, is put back in TearDown().
class Overlap : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so without this
        // test the ports would be made on a half-built environment.
        if (HasFatalFailure()) return;
        // The mask is global. The extra levels are added because several tests look for debug
        // lines, and the old value is kept for TearDown().
        saved_mask_ = kr_debug_print_krintf_cache;
        kr_debug_print_krintf_cache |= KR_LVL_DEBUG | KR_LVL_WARNING | KR_LVL_LOG;
        // Port numbers follow the order of the loop, and the names show slot and port one higher
        // than stored: LTL 17 gets slot 6, port 1 and reads "Eth7/2", while LTL 18 gets port 2 and
        // reads "Eth7/3". Reordering the list breaks the expected names.
        uint32_t port = 1;
        for (uint32_t ltl : {kUp1, kUp2, kUp3, kMember, kLacp}) {
            if_index_t ifx = 0;
            if_index_phy_ethernet_init(&ifx, kSlot, port++, 0);
            make_port(ltl, 1, ifx);
        }
        // Channel numbers are shown one higher too: index 1 on LTL 561 appears as "Po2".
        if_index_t pc = 0;
        if_index_eth_port_channel_init(&pc, 1);
        make_port(kPc, 3, pc);
        if_index_eth_port_channel_init(&pc, 2);
        make_port(kPc2, 3, pc);
        if_index_t veth = 0;
        if_index_veth_init(&veth, 7, 0);
        make_port(kVeth, 2, veth);
        // This port is created just like the uplinks, so LACP is the only thing that sets it apart
        // when the check leaves it out.
        ASSERT_EQ(dp_set(393, kLacp, 1), 0) << "LACP on " << kLacp;
        transport_up();
        // Cleared last, since creating the ports and starting the transport make data-path calls
        // of their own, and the LACP test goes through the whole call list.
        calls().clear();
        log_lines().clear();
    }
    void TearDown() override
    {
        // The transport goes first, because its last exchange still needs the agent and the peer.
        // The ports are deleted after it.
        transport_down();
        for (uint32_t ltl : made_) kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, nullptr, 0, nullptr);
        set_version("");
        kr_debug_print_krintf_cache = saved_mask_;
        Cache::TearDown();
    }

    // Sends one 32-bit value as four little-endian bytes and returns the call's own result, where
    // 0 is success.
    static int dp_set(uint32_t op, uint32_t ltl, uint32_t v)
    {
        uint8_t w[4];
        kr_put_le32(w, v);
        return kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
    }
    void make_port(uint32_t ltl, uint32_t type, if_index_t ifx)
    {
        ASSERT_EQ(dp_set(94, ltl, type), 0) << "create " << ltl;
        // Noted between the two calls, so a port whose interface index could not be set is still
        // deleted in TearDown().
        made_.push_back(ltl);
        ASSERT_EQ(dp_set(28, ltl, ifx), 0) << "interface index of " << ltl;
    }
    static void set_version(const std::string &text)
    {
        std::vector<char> t(text.begin(), text.end());
        t.push_back(0);
        // The count includes the terminating NUL: the 12 characters of "4.2(1)QB2(1)" are passed
        // as 13.
        uint32_t count = (uint32_t)t.size();
        kr_dpa_call_indirect1(285, 1, 6, t.data(), 0, &count);
    }

    // The node of 'ltl' in the cache of 's', carrying 'vlans' in its cached
    // list (or its temporary one), in port channel 'pc'.
    intf_cache *carry(dov_info *s, uint32_t ltl, const std::vector<uint32_t> &vlans, uint16_t pc = 0,
                      bool temporary = false)
    {
        kr_dov_cache_t *c = &s->cache;
        // Only a missing node is created, through the cache's own update path. A second carry() on
        // the same LTL therefore keeps the node and any overlap list hanging on it, which lets a
        // test change the VLANs after a check.
        if (c->intf[ltl] == nullptr) {
            uint32_t value = 1;
            kr_cfg_spec_t item{};
            item.ltl_or_vlan = ltl;
            item.cfg_type = KR_CFG_TYPE_INTF;
            item.sub_type = 3;
            item.value = &value;
            kr_intf_update_cache(c, &item);
        }
        intf_cache *n = c->intf[ltl];
        EXPECT_NE(n, nullptr) << ltl;
        // The function returns a value, so it cannot use a fatal assertion; it records the failure
        // above and leaves before the null node is used.
        if (n == nullptr) return nullptr;
        // A reference to the node's own pointer, so that a list allocated below is stored in the
        // node and not in a local copy.
        bmp4096_t *&list = temporary ? n->vlan_list.temp : n->vlan_list.cached;
        if (list == nullptr) {
            EXPECT_EQ(kr_alloc_bmp(KR_BMP4096_SIZE, &list), 0);
        }
        // The new VLANs replace the old ones. Carrying {10, 12} on a port that had {10, 11, 12}
        // takes VLAN 11 away, and carrying nothing leaves a list that is present but empty.
        bmp4096_clear(list);
        for (uint32_t v : vlans) bmp4096_set_bit(list, (int)v);
        (temporary ? n->temp_pc_ltl : n->pc_ltl) = pc;
        return n;
    }
    // The check of 'vlans' set forwarding on 'ltl' by a message from 'from'.
    static int check(const mac6 &from, std::initializer_list<uint32_t> vlans, uint32_t ltl, uint32_t op = 1)
    {
        fake_msg m(from);
        bmp4096_t b;
        bmp4096_init(&b);
        for (uint32_t v : vlans) bmp4096_set_bit(&b, (int)v);
        return kr_vlan_list_check_and_syslog_multi_pipes(&m.msg, &b, ltl, op);
    }
    // The overlaps held by the node of 'ltl'; none without a list.
    static overlaps held(dov_info *s, uint32_t ltl)
    {
        overlaps out;
        intf_cache *n = s->cache.intf[ltl];
        // A missing node and a node without a list both give an empty map; holders() tells whether
        // a list exists at all.
        if (n == nullptr || n->vlan_overlap == nullptr) return out;
        // Key 0 starts the walk and also ends it, so it never stands for a port here.
        for (uint32_t k = kr_int32_list_find_next(n->vlan_overlap, 0); k != 0; k = kr_int32_list_next(n->vlan_overlap, k)) {
            bmp4096_t b;
            EXPECT_EQ(kr_int32_list_get_data(n->vlan_overlap, k, &b), 0);
            out[k] = members(b);
        }
        return out;
    }
    // Every LTL of 's' whose node holds a list.
    static std::vector<uint32_t> holders(dov_info *s)
    {
        // Goes through the LTLs in rising order, so the expected vectors must be sorted. A node
        // counts as soon as its list exists, whatever the list contains.
        std::vector<uint32_t> out;
        for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++)
            if (s->cache.intf[ltl] != nullptr && s->cache.intf[ltl]->vlan_overlap != nullptr) out.push_back(ltl);
        return out;
    }
    static size_t pool_in_use()
    {
        // Each stored pair takes one object, whatever the number of VLANs in it: a holder with two
        // other ports and another supervisor's holder with one make 3.
        return kr_ltl_vlan_overlap_mempool->total_objects - kr_ltl_vlan_overlap_mempool->avail_objects;
    }

    // ---- The transport to supervisor A ----------------------------------------------------

    void transport_up()
    {
        ASSERT_EQ(dp_set(64, 0, 42), 0) << "the supervisors' domain";
        // Heaps come before the packet pool, and the pool before the two transport layers.
        // transport_down() undoes these five steps in exactly the reverse order.
        ASSERT_EQ(kr_agent_heap_init(), 0);
        ASSERT_EQ(kr_platform_packet_heap_init(), 0);
        ASSERT_EQ(kr_upacket_pool_init(), 0);
        ASSERT_EQ(aipc_init(), 0);
        ASSERT_EQ(mts_init(), 0);
        snprintf(dev_.name, sizeof dev_.name, "l2dev0");
        dev_.hard_header_len = 102;
        dev_.mtu = 1412;
        const uint8_t own[6] = {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x06};
        memcpy(dev_.mac, own, 6);
        ASSERT_EQ(aipc_kr_set_device(&dev_), 0);
        // Sequenced packets keep message boundaries, so every read yields one whole frame. The
        // agent works on sv_[0] and the peer on sv_[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
        aipc_socket = sv_[0];
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
        // The node ids the records use.
        aipc_set_dest_mac_addrs(a->slot_id, 1, kA.data());
        // Supervisor B gets an address as well, but the only peer created below answers as
        // supervisor A.
        aipc_set_dest_mac_addrs(b->slot_id, 1, kB.data());
        sup_link::peer_cfg cfg;
        memcpy(cfg.mac.data(), kA.data(), 6);
        cfg.node = a->slot_id;
        // The callback uses this fixture's socket, so the peer must be deleted before the sockets
        // are closed. A short write is reported to it as a failure.
        peer_ = new sup_link::peer(cfg, [this](const sup_link::bytes &f) {
            return ::write(sv_[1], f.data(), f.size()) == (ssize_t)f.size();
        });
        mts_bind(4, 747, nullptr, "RECV");
        mts_set_my_addr(0, 0x0602);
        ASSERT_EQ(mts_set_state(), 0);
        // Set only after every step above has succeeded; while it is false, transport_down() does
        // nothing.
        transport_ = true;
    }
    void transport_down()
    {
        if (!transport_) return;
        // A last exchange hands over outstanding frames and acknowledgements while both ends still
        // exist. The remaining acknowledgement timers are dropped next, before the layers they
        // belong to go away.
        pump();
        cleanup_ack_timers();
        delete peer_;
        peer_ = nullptr;
        mts_exit();
        aipc_exit();
        aipc_socket = -1;
        close(sv_[0]);
        close(sv_[1]);
        kr_upacket_pool_exit();
        kr_platform_packet_heap_exit();
        kr_agent_heap_exit();
        transport_ = false;
    }
    // Hands what the agent sent to the peer and lets the agent read the
    // peer's acknowledgements.
    void pump()
    {
        // Takes frames without waiting until none is left. The peer may answer from within
        // on_frame(), and those answers are what the second loop reads, so the order of the two
        // loops matters.
        for (;;) {
            uint8_t buf[4096];
            ssize_t n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            peer_->on_frame(sup_link::bytes(buf, buf + n));
        }
        uint32_t was = mts_receiving;
        mts_receiving = 1;
        for (;;) {
            pollfd p = {sv_[0], POLLIN, 0};
            // Polling with a zero timeout keeps the agent from reading an empty socket, which
            // would block.
            if (poll(&p, 1, 0) <= 0) break;
            aipc_process_recv_queue();
        }
        mts_receiving = was;
    }
    // The syslog messages supervisor A got since the last call.
    std::vector<std::string> syslogs()
    {
        pump();
        std::vector<std::string> out;
        for (size_t i = seen_; i < peer_->messages.size(); i++) {
            const auto &m = peer_->messages[i];
            // Keeps only messages to service point 52 with opcode 0 that are addressed to
            // supervisor A, so other traffic does not change the counts.
            if (m.h.dst_sap != 52 || m.h.opcode != 0 || m.h.dst_node != a->slot_id) continue;
            out.emplace_back(m.payload.begin(), m.payload.end());
        }
        // Moves past everything received, including what the filter dropped. A call whose result
        // is ignored thus discards earlier messages before a measured step.
        seen_ = peer_->messages.size();
        return out;
    }

    std::vector<uint32_t> made_;
    uint32_t saved_mask_ = 0;
    int sv_[2] = {-1, -1};
    aipc_physical_dev_t dev_{};
    sup_link::peer *peer_ = nullptr;
    size_t seen_ = 0;
    bool transport_ = false;
};

// Which ports are separate pipes: the holder (lowest LTL) and what it holds
// after one check, or nothing at all.
TEST_F(Overlap, UplinksAndPortChannelsAreCountedMembersLacpLinksAndVirtualPortsAreNot)
{
    struct port {
        uint32_t ltl;
        std::vector<uint32_t> vlans;   // none: the node has no VLAN list
        uint16_t pc;
    };
    struct tcase {
        const char *name;
        std::vector<port> ports;
        uint32_t set_on;
        std::vector<uint32_t> holders;
        overlaps held;   // by the first holder
    } cases[] = {
        {"uplink and port channel", {{kUp1, {10, 11}, 0}, {kPc, {10, 12}, 0}}, kPc, {kUp1}, {{kPc, {10}}}},
        {"two uplinks", {{kUp2, {10, 11}, 0}, {kUp3, {11}, 0}}, kUp2, {kUp2}, {{kUp3, {11}}}},
        {"two port channels", {{kPc, {10, 11}, 0}, {kPc2, {11}, 0}}, kPc, {kPc}, {{kPc2, {11}}}},
        {"a channel's member is not a pipe of its own", {{kMember, {10, 11}, kPc}, {kPc, {10, 11}, 0}}, kPc, {}, {}},
        {"an LACP link is not counted", {{kLacp, {10, 11}, 0}, {kUp1, {10, 11}, 0}}, kUp1, {}, {}},
        {"a virtual port is never counted", {{kVeth, {10, 11}, 0}, {kUp1, {10, 11}, 0}}, kUp1, {}, {}},
        {"a VLAN carried by one port only", {{kUp1, {10}, 0}, {kPc, {11}, 0}}, kPc, {}, {}},
        {"a node without a VLAN list", {{kUp1, {}, 0}, {kUp2, {10, 11}, 0}}, kUp2, {}, {}},
    };
    ASSERT_GE(kr_ltl_vlan_overlap_mempool->object_size, KR_INT32_ENTRY_HDR_SIZE + sizeof(bmp4096_t))
        << "an entry and its VLAN set fit one pool object";
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const port &p : c.ports) {
            intf_cache *n = carry(a, p.ltl, p.vlans, p.pc);
            // carry() with no VLANs leaves an empty list, so the list is deleted to get a node
            // that has none.
            if (n != nullptr && p.vlans.empty()) kr_delete_bmp(&n->vlan_list);
        }
        // Both VLANs are checked in every case, but only those with two pipes are stored. With
        // {10, 11} on 18 and {11} on 19, VLAN 10 has one pipe and VLAN 11 has two, so 18 holds 19
        // with {11}.
        EXPECT_EQ(check(kA, {10, 11}, c.set_on), 0);
        EXPECT_EQ(holders(a), c.holders);
        // An empty vector has no first holder to look up.
        if (!c.holders.empty()) {
            EXPECT_EQ(held(a, c.holders[0]), c.held);
        }
        // The cases use the same LTLs again, and a node left from one case would count as a pipe
        // in the next.
        for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) kr_delete_intf_cache_node(&a->cache.intf[ltl]);
    }
    EXPECT_EQ(pool_in_use(), 0u) << "deleting a node frees its list";
}

// Once per uplink outside a channel for the whole VLAN set, however many
// VLANs it holds.
TEST_F(Overlap, LacpIsAskedOfTheDataPathOnceAndOnlyForUplinksOutsideAChannel)
{
    carry(a, kUp1, {10, 11, 12});
    carry(a, kMember, {10}, kPc);
    carry(a, kPc, {10});
    ASSERT_EQ(check(kA, {10, 11, 12}, kUp1), 0);
    std::vector<uint32_t> asked;
    for (const dp_call &c : calls())
        if (c.op == 394) {
            asked.push_back(c.arg);
            EXPECT_EQ(c.flags, 1u);
            EXPECT_EQ(c.sent.size(), 4u);
        }
    // Port 20 belongs to a channel and 561 is a channel itself, so neither is asked about, and the
    // three VLANs on 17 lead to one question. VLAN 10 then has two pipes, 17 and 561.
    EXPECT_EQ(asked, std::vector<uint32_t>{kUp1});
    EXPECT_TRUE(logged("Skipping LTL 20 as part of PC LTL 561"));
    EXPECT_TRUE(logged("num pipes [vlan 10] : 2"));
}

TEST_F(Overlap, WithThreePortsTheLowestLtlHoldsBothOthersUnlessAnotherAlreadyHoldsAList)
{
    carry(a, kUp1, {10, 30});
    carry(a, kUp2, {10, 30, 40});
    carry(a, kPc, {10, 40});
    ASSERT_EQ(check(kA, {10}, kUp2), 0);
    EXPECT_EQ(holders(a), std::vector<uint32_t>{kUp1});
    // Ports 18 and 561 also share VLAN 10, yet that pair gets no entry of its own; only pairs with
    // the holder are stored.
    EXPECT_EQ(held(a, kUp1), (overlaps{{kUp2, {10}}, {kPc, {10}}}));
    EXPECT_TRUE(logged("kr_update_ltl_vlan_overlap_info: VLAN 10 Free LTL 17"));

    // Later VLANs join the list already held, wherever it hangs.
    ASSERT_EQ(check(kA, {30, 40}, kUp2), 0);
    // VLAN 30 is on 17 and 18, so it joins the entry for 18 while the one for 561 stays at {10}.
    EXPECT_EQ(held(a, kUp1), (overlaps{{kUp2, {10, 30}}, {kPc, {10}}}));
    // 17 is no pipe of VLAN 40: its pair takes a list of its own.
    EXPECT_EQ(holders(a), (std::vector<uint32_t>{kUp1, kUp2}));
    EXPECT_EQ(held(a, kUp2), (overlaps{{kPc, {40}}}));
    EXPECT_TRUE(logged("kr_update_ltl_vlan_overlap_info: VLAN 40 Free LTL 18"));
}

TEST_F(Overlap, AHolderFoundAmongThePipesKeepsCollecting)
{
    carry(a, kUp1, {10});
    carry(a, kUp2, {10, 20});
    carry(a, kUp3, {20});
    ASSERT_EQ(check(kA, {20}, kUp3), 0);   // 18 holds 19
    ASSERT_EQ(check(kA, {10}, kUp1), 0);   // 17 and 18: 18 already holds a list
    EXPECT_EQ(holders(a), std::vector<uint32_t>{kUp2});
    // An existing list outranks the lowest LTL, so the port stored as the other one may be lower
    // than its holder, as 17 is here.
    EXPECT_EQ(held(a, kUp2), (overlaps{{kUp1, {10}}, {kUp3, {20}}}));
    EXPECT_TRUE(logged("kr_update_ltl_vlan_overlap_info: VLAN 10 Found LTL 18 with overlap list"));
}

TEST_F(Overlap, AReplayingSenderIsCheckedOnItsTemporaryLists)
{
    a->state = KR_DOV_STATE_MODINS_START;
    carry(a, kUp1, {10}, 0, true);
    carry(a, kPc, {10}, 0, true);
    carry(a, kUp2, {10});   // cached only: not what the replay carries
    ASSERT_EQ(check(kA, {10}, kPc), 0);
    // Had the cached lists been used, 18 would be the only pipe and nothing would be stored.
    EXPECT_EQ(held(a, kUp1), (overlaps{{kPc, {10}}}));
}

TEST_F(Overlap, RefusedMessagesAndSendersRecordNothing)
{
    // Two pipes share VLAN 10, so an accepted check would leave a list. That gives the empty
    // result below its meaning.
    carry(a, kUp1, {10});
    carry(a, kPc, {10});
    const mac6 zero{}, bcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, stranger{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    struct tcase {
        const char *name;
        const mac6 *from;
        bool null_msg, null_set;
        uint32_t ltl, op;
        int want;
        const char *log;
    } cases[] = {
        {"no message", &kA, true, false, kUp1, 1, -1, nullptr},
        {"no VLAN set", &kA, false, true, kUp1, 1, -1, nullptr},
        {"a sender MAC of zeros", &zero, false, false, kUp1, 1, -1, "mts_mac_saddr_get() failed"},
        {"a broadcast sender", &bcast, false, false, kUp1, 1, -1, "mts_mac_saddr_get() failed"},
        {"a sender without a record", &stranger, false, false, kUp1, 1, -1, "DOV Info NULL for 00:50:56:0c:00:03"},
        {"an operation other than 1", &kA, false, false, kUp1, 2, 0, nullptr},
        {"a virtual port", &kA, false, false, kVeth, 1, 0, nullptr},
        {"LTL 569", &kA, false, false, 569, 1, 0, nullptr},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same log line, so a line left from the first would let the second
        // pass by mistake.
        log_lines().clear();
        fake_msg m(*c.from);
        bmp4096_t b;
        bmp4096_init(&b);
        bmp4096_set_bit(&b, 10);
        EXPECT_EQ(kr_vlan_list_check_and_syslog_multi_pipes(c.null_msg ? nullptr : &m.msg, c.null_set ? nullptr : &b,
                                                            c.ltl, c.op),
                  c.want);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        EXPECT_TRUE(holders(a).empty());
    }
    fake_msg no_frame(kA);
    // Without the start of the frame there is no sender address to read, and the check returns -1.
    no_frame.pak.mac_start = nullptr;
    bmp4096_t b;
    bmp4096_init(&b);
    EXPECT_EQ(kr_vlan_list_check_and_syslog_multi_pipes(&no_frame.msg, &b, kUp1, 1), -1);
}

// Two MACs of one hash: the record belongs to one of them only.
TEST_F(Overlap, ASenderWhoseHashAnotherSupervisorsRecordHoldsIsRefused)
{
    std::unordered_map<uint32_t, uint32_t> seen;
    mac6 holder{}, collider{};
    for (uint32_t i = 1;; i++) {
        mac6 x{0x02, 0x11, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i, 0x42};
        // The map remembers which counter gave each hash. When a hash comes up again, emplace()
        // keeps the earlier entry and returns it, so both counters are known and the earlier MAC
        // can be rebuilt from its 24-bit counter.
        auto [it, fresh] = seen.emplace(kr_get_mac_hash(kr_mac(x.data())), i);
        if (fresh) continue;
        const uint32_t j = it->second;
        holder = mac6{0x02, 0x11, (uint8_t)(j >> 16), (uint8_t)(j >> 8), (uint8_t)j, 0x42};
        collider = x;
        break;
    }
    dov_info *h = nullptr;
    ASSERT_EQ(kr_dov_info_create(kr_mac(holder.data()), &h), 0);
    h->state = KR_DOV_STATE_MODINS_END;
    carry(h, kUp1, {10});
    carry(h, kPc, {10});
    char s[18];
    EXPECT_EQ(check(collider, {10}, kPc), -1);
    EXPECT_TRUE(logged(std::string("DOV Info NULL for ") + kr_dov_mac_str(collider.data(), s)));
    EXPECT_TRUE(holders(h).empty());
    // The same VLANs on the same port are accepted from the record's real owner, so the refusal
    // above came from the address alone.
    EXPECT_EQ(check(holder, {10}, kPc), 0);
    EXPECT_EQ(holders(h), std::vector<uint32_t>{kUp1});
}

TEST_F(Overlap, AVersionOneSenderIsNeverChecked)
{
    set_version("4.0(4)QB1(3.1)");
    ASSERT_EQ(kr_get_dov_api_version(kr_mac(kA.data())), 1u);
    carry(a, kUp1, {10});
    carry(a, kPc, {10});
    EXPECT_EQ(check(kA, {10}, kPc), 0);
    EXPECT_TRUE(holders(a).empty());
    // Nodes and VLANs stay as they were; only the version differs between the two checks.
    set_version("4.2(1)QB2(1)");
    EXPECT_EQ(check(kA, {10}, kPc), 0);
    EXPECT_EQ(holders(a), std::vector<uint32_t>{kUp1}) << "another version is checked";
}

// The processing: one syslog per pair still carrying common VLANs, naming
// both ports and only those VLANs; every list freed; nothing for overlaps
// whose VLANs have left.
TEST_F(Overlap, ProcessingRaisesOneSyslogPerPairStillCarryingAndFreesEveryList)
{
    carry(a, kUp1, {10, 11, 12, 20});
    carry(a, kUp2, {10, 11, 12});
    carry(a, kPc, {20, 30});
    carry(a, kUp3, {30});
    ASSERT_EQ(check(kA, {10, 11, 12, 20, 30}, kUp1), 0);
    EXPECT_EQ(held(a, kUp1), (overlaps{{kUp2, {10, 11, 12}}, {kPc, {20}}}));
    EXPECT_EQ(held(a, kUp3), (overlaps{{kPc, {30}}}));
    // VLAN 11 left 18, VLAN 30 left the channel before the timer ran.
    carry(a, kUp2, {10, 12});
    carry(a, kPc, {20});
    (void)syslogs();
    kr_process_vlan_overlap_info();
    const std::string tail = " are carrying vlans [";
    std::vector<std::string> got = syslogs();
    // Messages follow the holder's LTL and then the other port's, so the pair 17 and 18 comes
    // before 17 and 561.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("VLAN_MISCONFIG : " + kName17 + " and " + kName18 + tail + "10,12]. Configure a port-channel"),
              std::string::npos)
        << got[0];
    EXPECT_NE(got[1].find("VLAN_MISCONFIG : " + kName17 + " and " + kNamePc + tail + "20]"), std::string::npos)
        << got[1];
    for (const std::string &s : got) EXPECT_NE(s.find("-2-RIX_SYSLOG_CRIT>>"), std::string::npos) << s;
    EXPECT_TRUE(logged("No vlans in Overlap data for LTL 561")) << "19's overlap with the channel has left";
    EXPECT_TRUE(holders(a).empty());
    EXPECT_EQ(pool_in_use(), 0u);

    kr_process_vlan_overlap_info();
    EXPECT_TRUE(syslogs().empty()) << "each recorded overlap raises one syslog";
}

TEST_F(Overlap, ProcessingSkipsWhatItCannotNameAndSupervisorsNotInserted)
{
    // The flags say what is taken away between the check and the processing, and list_kept whether
    // the holder still has its list afterwards. Only a supervisor not yet inserted and a holder
    // without a readable index keep theirs.
    struct tcase {
        const char *name;
        uint32_t state;
        bool holder_index_lost, other_index_lost, other_list_gone, other_node_gone, holder_list_gone;
        size_t syslogs;
        bool list_kept;
        const char *log;
    } cases[] = {
        {"inserted", KR_DOV_STATE_MODINS_END, false, false, false, false, false, 1, false, nullptr},
        {"still replaying", KR_DOV_STATE_MODINS_START, false, false, false, false, false, 0, true, nullptr},
        {"holder's index unreadable", KR_DOV_STATE_MODINS_END, true, false, false, false, false, 0, true, nullptr},
        {"other's index unreadable", KR_DOV_STATE_MODINS_END, false, true, false, false, false, 0, false, nullptr},
        {"other's VLAN list gone", KR_DOV_STATE_MODINS_END, false, false, true, false, false, 0, false,
         "Current VLAN BMP for LTL 561 absent"},
        {"other's node gone", KR_DOV_STATE_MODINS_END, false, false, false, true, false, 0, false,
         "Interface cache for LTL 561 absent"},
        {"holder's VLAN list gone", KR_DOV_STATE_MODINS_END, false, false, false, false, true, 0, false,
         "No vlans in Overlap data for LTL 561"},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        a->state = KR_DOV_STATE_MODINS_END;
        carry(a, kUp1, {10});
        carry(a, kPc, {10});
        ASSERT_EQ(check(kA, {10}, kUp1), 0);
        // Changed only after the check, which in the replaying state would have looked at the
        // temporary lists and stored nothing.
        a->state = c.state;
        // Deletes the port in the data path while its cache node stays, so the node is found but
        // its interface index is not.
        if (c.holder_index_lost) kr_dpa_call_indirect1(95, kUp1, KR_DPA_COPY_IN, nullptr, 0, nullptr);
        if (c.other_index_lost) kr_dpa_call_indirect1(95, kPc, KR_DPA_COPY_IN, nullptr, 0, nullptr);
        if (c.other_list_gone) kr_delete_bmp(&a->cache.intf[kPc]->vlan_list);
        if (c.other_node_gone) kr_delete_intf_cache_node(&a->cache.intf[kPc]);
        if (c.holder_list_gone) kr_delete_bmp(&a->cache.intf[kUp1]->vlan_list);
        (void)syslogs();
        log_lines().clear();
        kr_process_vlan_overlap_info();
        EXPECT_EQ(syslogs().size(), c.syslogs);
        EXPECT_EQ(holders(a).size(), c.list_kept ? 1u : 0u);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        // Two of the cases leave the list in place on purpose; it has to go before the next one
        // counts holders.
        kr_cleanup_vlan_overlap_info(a);
        for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) kr_delete_intf_cache_node(&a->cache.intf[ltl]);
        // Recreates the port with the type and index from SetUp(). It does not go through
        // make_port(), since the LTL is already among those TearDown() deletes.
        if (c.holder_index_lost) {
            dp_set(94, kUp1, 1);
            if_index_t ifx = 0;
            if_index_phy_ethernet_init(&ifx, kSlot, 1, 0);
            dp_set(28, kUp1, ifx);
        }
        if (c.other_index_lost) {
            dp_set(94, kPc, 3);
            if_index_t ifx = 0;
            if_index_eth_port_channel_init(&ifx, 1);
            dp_set(28, kPc, ifx);
        }
    }
    EXPECT_EQ(pool_in_use(), 0u);
}

// The node-id timer raises what supervisors still answering hold, and frees
// the lists of a supervisor it declares failed without raising them.
TEST_F(Overlap, TheNodeIdTimerRaisesTheSyslogsOrFreesTheListsOfAFailedSupervisor)
{
    struct tcase {
        const char *name;
        uint32_t credit_a;
        size_t syslogs;
    } cases[] = {
        {"both supervisors answering", 3, 1},
        {"supervisor A's heartbeats stopped", 0, 0},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        a->state = b->state = KR_DOV_STATE_MODINS_END;
        carry(a, kUp1, {10});
        carry(a, kPc, {10});
        ASSERT_EQ(check(kA, {10}, kPc), 0);
        ASSERT_EQ(pool_in_use(), 1u);
        a->hb_credit = c.credit_a;
        // Supervisor B keeps its credit in both cases, so only A can be declared failed.
        b->hb_credit = 3;
        (void)syslogs();
        nodeid_timer_hdlr(nullptr);
        EXPECT_EQ(syslogs().size(), c.syslogs);
        EXPECT_EQ(pool_in_use(), 0u);
        EXPECT_EQ(a->state, c.credit_a == 0 ? KR_DOV_STATE_UNREACHABLE : KR_DOV_STATE_MODINS_END);
    }
}

// Every way a list goes away: a supervisor declared failed, a temporary
// clean-up that drops a replay, the deletion of the node.
TEST_F(Overlap, ListsAreFreedWhenTheSupervisorFailsAReplayIsDroppedOrTheNodeGoes)
{
    struct tcase {
        const char *name;
        // A plain function pointer is enough, as the lambdas capture nothing; LTL 17 in the last
        // one is kUp1, the holder.
        void (*drop)(dov_info *);
        bool node_kept;
    } cases[] = {
        {"supervisor declared failed", [](dov_info *s) { kr_declare_dov_conn_failure(s); }, true},
        {"replay dropped", [](dov_info *s) { kr_intf_temp_cleanup_cache(&s->cache, 0); }, true},
        {"node deleted", [](dov_info *s) { kr_delete_intf_cache_node(&s->cache.intf[17]); }, false},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        a->state = KR_DOV_STATE_MODINS_END;
        carry(a, kUp1, {10, 20});
        carry(a, kUp2, {10});
        carry(a, kPc, {20});
        carry(b, kUp1, {10});
        carry(b, kPc, {10});
        ASSERT_EQ(check(kA, {10, 20}, kUp1), 0);
        ASSERT_EQ(check(kB, {10}, kUp1), 0);
        ASSERT_EQ(holders(a), std::vector<uint32_t>{kUp1});
        size_t before = pool_in_use();
        // Supervisor A's port 17 holds 18 with {10} and 561 with {20}, and supervisor B's holds
        // 561 with {10}: three entries. Dropping A's must leave exactly one.
        EXPECT_EQ(before, 3u);
        c.drop(a);
        EXPECT_TRUE(holders(a).empty());
        EXPECT_EQ(a->cache.intf[kUp1] != nullptr, c.node_kept);
        EXPECT_EQ(holders(b), std::vector<uint32_t>{kUp1}) << "the other supervisor's lists stay";
        EXPECT_EQ(pool_in_use(), 1u);
        kr_cleanup_vlan_overlap_info(b);
        EXPECT_EQ(pool_in_use(), 0u);
        for (dov_info *s : {a, b})
            for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) kr_delete_intf_cache_node(&s->cache.intf[ltl]);
    }
}

// ---- The syslog as a syslog server receives it ------------------------------------------

// The supervisor's relay of the agent's "<pri><sec><usec> lc_msg: text" to its
// syslog server: one datagram with the message's severity (the low three bits
// of its priority) under facility local7.
std::string relayed(const std::string &lc)
{
    unsigned pri = 0;
    if (sscanf(lc.c_str(), "<%u>", &pri) != 1) return {};
    size_t at = lc.find("lc_msg: ");
    if (at == std::string::npos) return {};
    // Priority 4546 has 2 in its low three bits, so the result starts with "<186>", which is 23 *
    // 8 + 2. Text without a leading priority or without "lc_msg: " gives an empty string.
    return "<" + std::to_string(23 * 8 + (pri & 7)) + ">" + lc.substr(at);
}

TEST_F(Overlap, TheSyslogReachesAUdpSyslogListenerAndTsharkDecodesItsLevelAndText)
{
    carry(a, kUp1, {10});
    carry(a, kPc, {10, 11});
    ASSERT_EQ(check(kA, {10, 11}, kPc), 0);
    (void)syslogs();

    kr_process_vlan_overlap_info();
    std::vector<std::string> got = syslogs();
    ASSERT_EQ(got.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got[0].rfind("<4546><", 0), 0u) << got[0];

    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; getsockname() reads it back for the
    // sender.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const std::string out = relayed(got[0]);
    ASSERT_FALSE(out.empty()) << got[0];
    ASSERT_EQ(sendto(tx, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&at), sizeof at), (ssize_t)out.size());
    pollfd p = {rx, POLLIN, 0};
    // The ten-second limit turns a lost datagram into a failure instead of a hang.
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the listener got nothing";
    char buf[2048];
    ssize_t n = recv(rx, buf, sizeof buf, 0);
    close(rx);
    close(tx);
    ASSERT_GT(n, 0);
    const std::string datagram(buf, (size_t)n);
    ASSERT_EQ(datagram, out);

    // By now the datagram has been compared byte for byte, so only the decoding is skipped when a
    // tool is absent.
    if (krtest::run("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1 && echo yes") != "yes\n")
        GTEST_SKIP() << "tshark and text2pcap are needed to decode the datagram; not installed";
    char dir[] = "/tmp/vlan_overlap.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string hex = std::string(dir) + "/dgram.txt", pcap = std::string(dir) + "/dgram.pcap";
    {
        // The inner block closes the file, and so flushes it, before text2pcap reads it.
        std::ofstream f(hex);
        for (size_t i = 0; i < datagram.size(); i += 16) {
            char line[128];
            // Each line is a six-digit hex offset and up to 16 bytes in hex, the dump format
            // text2pcap reads. A full line takes 6 + 16 * 3 = 54 characters, well within the
            // buffer.
            int k = snprintf(line, sizeof line, "%06zx", i);
            for (size_t j = i; j < datagram.size() && j < i + 16; j++)
                k += snprintf(line + k, sizeof line - (size_t)k, " %02x", (unsigned char)datagram[j]);
            f << line << "\n";
        }
    }
    // Dummy headers with destination port 514 are put in front of the bytes, and tshark takes that
    // port as syslog. The echo prints the exit status so it can be compared as text.
    ASSERT_EQ(krtest::run("text2pcap -q -u 40000,514 " + hex + " " + pcap + " >/dev/null 2>&1; echo $?"), "0\n");
    std::string decoded = krtest::run("tshark -r " + pcap +
                                      " -T fields -E separator='|' -e syslog.level -e syslog.facility -e syslog.msg "
                                      "2>/dev/null");
    krtest::run("rm -rf " + std::string(dir));
    SCOPED_TRACE(decoded);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = decoded.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(decoded.substr(start, bar - start));
    // The piece after the last separator is the message. A '|' inside the text would make more
    // than three fields and fail the count below.
    fields.push_back(decoded.substr(start));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "2") << "level 2 (critical)";
    EXPECT_EQ(fields[1], "23");
    EXPECT_NE(fields[2].find("VLAN_MISCONFIG : " + kName17 + " and " + kNamePc + " are carrying vlans [10]."),
              std::string::npos);
}

}  // namespace
