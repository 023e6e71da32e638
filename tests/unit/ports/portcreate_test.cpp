// Port creation and destruction (the 'present' life cycle, connect_reuse,
// the type resolution, the values by LTL), the port mode and its forwarding
// sets, and the mode operations built on it.
#include <atomic>

#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "krlacp.h"
#include "krportvlan.h"
#include "ports_test_util.h"
#include "stun_recorder.h"
#include "unit/dp_log_reader.h"
#include "unit/host_env.h"

namespace {

using ports_test::DataPath;

// Set in an LTL, this bit addresses the port's private view; without it an operation works on the
// control-plane view.
constexpr uint32_t P = KR_LTL_PRIV_FLAG;

// The tests create, change and destroy ports by LTL and then look into the table entry. An entry
// holds its settings three times: the private view, the control-plane view and the actual values
// resolved from the two. Setters write one view and then resolve, so most checks compare a view
// with the actual value. Many tests use LTL 50 over and over, which works only because each row
// destroys its port before the next one creates it.
class PortCreate : public DataPath {};

// 'present' counts the creations beyond the first: 0 after one, 1 after two. A destruction takes
// one off while there is one to take, and only the next one frees the entry.
TEST_F(PortCreate, CreatedTwiceTheFirstDestructionKeepsTheEntry)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    EXPECT_EQ(entry(50)->present, 0);
    entry(50)->if_index = 0x2A;
    // The address of the fixture serves as a device pointer that is not null and easy to
    // recognise.
    ASSERT_EQ(kr_set_port_platform_device(50, this), 0);
    vmk_Lock first_lock = entry(50)->port_lock;
    ASSERT_NE(first_lock, nullptr);

    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT), 0);
    EXPECT_EQ(entry(50)->valid, 1);
    EXPECT_EQ(entry(50)->present, 1);
    EXPECT_EQ(entry(50)->if_index, 0x2Au);           // kept by a re-creation
    EXPECT_EQ(entry(50)->platform_device, this);     // the host does not connect it again
    EXPECT_EQ(entry(50)->port_lock_made, 1);

    // This destruction only undoes the second creation: the port stays valid and keeps its device
    // and its lock.
    EXPECT_EQ(destroy(50), 0);
    EXPECT_EQ(entry(50)->valid, 1);
    EXPECT_EQ(entry(50)->present, 0);
    EXPECT_EQ(entry(50)->platform_device, this);
    EXPECT_EQ(entry(50)->port_lock_made, 1);

    EXPECT_EQ(destroy(50), 0);
    EXPECT_EQ(entry(50)->valid, 0);
    EXPECT_EQ(entry(50)->platform_device, nullptr);
    EXPECT_EQ(entry(50)->port_lock_made, 0);
    // The entry is free by now, so a third destruction finds no port.
    EXPECT_EQ(destroy(50), 4);

    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT), 0);
    EXPECT_EQ(entry(50)->if_index, 0u);   // a fresh creation starts over
}

TEST_F(PortCreate, DestructionOfBadOrReusedPorts)
{
    EXPECT_EQ(destroy(51), 4);
    EXPECT_EQ(destroy(569), 4);
    ASSERT_EQ(create(51, KR_PORT_TYPE_VIRT), 0);
    EXPECT_EQ(destroy(51 | P), 4);   // taken whole: a view bit is no port
    // While connect_reuse is set, a destruction reports success but leaves the port valid.
    uint32_t one = 1;
    ASSERT_EQ(kr_set_port_connect_reuse(51, &one), 0);
    EXPECT_EQ(destroy(51), 0);
    EXPECT_EQ(entry(51)->valid, 1);
    uint32_t zero = 0;
    ASSERT_EQ(kr_set_port_connect_reuse(51, &zero), 0);
    // With the flag cleared, the same call really destroys the port.
    EXPECT_EQ(destroy(51), 0);
    EXPECT_EQ(entry(51)->valid, 0);
}

// A re-creation while connect_reuse is set skips the destruction: what the
// port held is released by the creation instead of being forgotten.
TEST_F(PortCreate, RecreationUnderConnectReuseReleasesWhatThePortHeld)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT), 0);
    kr_port_entry_t *e = entry(50);
    // The heap's object count for a bare port. After the second creation it must be back at
    // exactly this number, which shows that each block below was released.
    const uint32_t blocks = kr_datapath_heap->objects;
    // A promiscuous port's bitmap, the VLAN-to-segment maps, a multi-MAC clean
    // record and an armed multi-MAC retry timer.
    ASSERT_EQ(set_mode(50, KR_PORT_MODE_PVLAN_PROM), 0);
    // Serves to make the port own a private-VLAN bitmap, which the next assertions confirm.
    kr_port_cbl_state_t request{201, KR_CBL_FWD, 0, 0};
    ASSERT_EQ(kr_set_pvlan_config(50, &request), 0);
    ASSERT_NE(e->pvlan_bmp, nullptr);
    // The blocks planted by hand come from the data-path heap, so the object count taken above
    // covers them.
    e->d2b_table = static_cast<uint32_t *>(kr_heap_alloc(kr_datapath_heap, 4096 * sizeof(uint32_t)));
    e->b2d_table = kr_int32hash_tbl_create(kr_datapath_heap, 16, nullptr, 4, kr_int32_pool);
    e->vlan_vxlan_flag = 1;
    e->multi_mac_clean = kr_heap_alloc(kr_datapath_heap, 64);
    ASSERT_TRUE(e->d2b_table != nullptr && e->b2d_table != nullptr && e->multi_mac_clean != nullptr);
    vmk_TimerQueueCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    // A timer can be started only when the platform's timer queue exists, so the test creates it.
    ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    // A guard, so the queue is destroyed and the global pointer reset on every way out, including
    // the return of a failed assertion.
    struct QueueGone {
        ~QueueGone()
        {
            EXPECT_EQ(vmk_TimerQueueDestroy(kr_timer_queue), VMK_OK);
            kr_timer_queue = nullptr;
        }
    } queue_gone;
    // Static, so the callback needs no capture and converts to a plain function pointer; atomic,
    // as a timer may run on another thread.
    static std::atomic<int> fired{0};
    kr_timer_handle_t timer = kr_platform_timer_start([](void *) { fired++; }, nullptr, 1000000000u, "retry");
    // A failed start can show as null or as KR_TIMER_FAILED, so both are excluded before the
    // handle is stored.
    ASSERT_TRUE(timer != nullptr && timer != KR_TIMER_FAILED);
    e->multi_mac_retry_timer = timer;
    // Makes sure the port really holds more than at the start; otherwise the equality after the
    // creation would prove nothing.
    ASSERT_GT(kr_datapath_heap->objects, blocks);

    uint32_t one = 1;
    ASSERT_EQ(kr_set_port_connect_reuse(50, &one), 0);
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT), 0);
    EXPECT_EQ(kr_datapath_heap->objects, blocks);
    EXPECT_EQ(e->pvlan_bmp, nullptr);
    EXPECT_EQ(e->d2b_table, nullptr);
    EXPECT_EQ(e->b2d_table, nullptr);
    EXPECT_EQ(e->multi_mac_clean, nullptr);
    EXPECT_EQ(e->multi_mac_retry_timer, nullptr);
    // The local copy of the handle is needed because the entry's field is null by now.
    EXPECT_EQ(kr_platform_timer_cancel(timer), -1);   // stopped by the creation already
    EXPECT_EQ(fired.load(), 0);
    uint32_t zero = 0;
    // With the flag left set, a later destruction would leave the port standing.
    ASSERT_EQ(kr_set_port_connect_reuse(50, &zero), 0);
}

TEST_F(PortCreate, CreationArguments)
{
    EXPECT_EQ(kr_create_port(50, nullptr), 2);
    EXPECT_EQ(create(569, KR_PORT_TYPE_VIRT), 4);
    // The refused creations above must not have made the entry valid.
    EXPECT_EQ(entry(50)->valid, 0);
}

// A type given through the private view wins, whichever view was written first. With the control
// plane alone, the latest creation decides.
TEST_F(PortCreate, ActualTypeFollowsThePrivateView)
{
    struct Case {
        const char *name;
        uint32_t first_type;
        bool first_priv;
        uint32_t second_type;
        bool second_priv;
        uint8_t actual;
    };
    const Case cases[] = {
        {"private, then control plane", KR_PORT_TYPE_PHYS, true, KR_PORT_TYPE_VIRT, false, KR_PORT_TYPE_PHYS},
        {"control plane, then private", KR_PORT_TYPE_VIRT, false, KR_PORT_TYPE_PHYS, true, KR_PORT_TYPE_PHYS},
        {"control plane twice", KR_PORT_TYPE_VIRT, false, KR_PORT_TYPE_CHAN, false, KR_PORT_TYPE_CHAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create(20, c.first_type, c.first_priv), 0);
        ASSERT_EQ(create(20, c.second_type, c.second_priv), 0);
        EXPECT_EQ(entry(20)->port_type, c.actual);
        // Two creations need two destructions; the first only lowers 'present'.
        destroy(20);
        destroy(20);
        ASSERT_EQ(entry(20)->valid, 0);
    }
    // A free entry starts without the types of its earlier life.
    ASSERT_EQ(create(20, KR_PORT_TYPE_VIRT), 0);
    EXPECT_EQ(entry(20)->port_type, KR_PORT_TYPE_VIRT);
    // The entry had a private type in its earlier life. If that were still there, it would win
    // over the control plane's new type.
    EXPECT_EQ(entry(20)->priv_info.port_type, KR_PORT_TYPE_NONE);
}

// Some values of a new port depend on its LTL: the transmit functions and whether MAC learning is
// off. The rest, from 'ingress_parse' on, are the same for all rows. The ports have different LTLs
// and need no destruction in between.
TEST_F(PortCreate, ValuesByLtl)
{
    struct Case {
        uint32_t ltl;
        bool stun;
        bool single_transmit;
        uint8_t no_learning;
    };
    // LTLs 10, 12, 13 and 15 send through the stun functions, 7 has only the list function, and
    // the others use the platform's. Learning is off for 8, 10 and 12, so it does not simply
    // follow the stun ports.
    const Case cases[] = {
        {7, false, false, 0}, {8, false, true, 1}, {10, true, true, 1},  {12, true, true, 1},
        {13, true, true, 0},  {15, true, true, 0}, {16, false, true, 0}, {50, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        ASSERT_EQ(create(c.ltl, KR_PORT_TYPE_VIRT, true), 0);
        const kr_port_entry_t *e = entry(c.ltl);
        EXPECT_EQ(e->no_mac_learning, c.no_learning);
        EXPECT_EQ(e->transmit != nullptr, c.single_transmit);
        if (c.stun) {
            EXPECT_EQ(e->transmit, dravik_stun_transmit_packet);
            EXPECT_EQ(e->transmit_list, dravik_stun_transmit_packet_list);
        } else if (c.ltl == 7) {
            EXPECT_EQ(e->transmit_list, kr_platform_queue_packet_list);
        } else {
            EXPECT_EQ(e->transmit, kr_platform_transmit_packet);
        }
        EXPECT_EQ(e->ingress_parse, 3u);
        EXPECT_EQ(e->native_vlan, 1);
        // Both views start without a native VLAN while the actual one is already 1, so a later
        // write to a view can be told from the default.
        EXPECT_EQ(e->priv_info.native_vlan, KR_BAD_VLAN);
        EXPECT_EQ(e->cp_info.native_vlan, KR_BAD_VLAN);
        EXPECT_EQ(e->pc_entry_index, KR_PC_INDEX_NONE);
        EXPECT_EQ(e->sub_grp_id, KR_NO_SUB_GROUP);
        EXPECT_EQ(e->pinned_sgids_dov[31], KR_NO_SUB_GROUP);
        EXPECT_EQ(e->portsec_flags, 0x14);
        EXPECT_EQ(e->ps_max_sec_addr, 1);
        EXPECT_EQ(e->rate_weight, 2u);
        EXPECT_EQ(e->vzone_side, 2);
        EXPECT_EQ(e->sw_bd, 1u);
    }
}

// ---- Port mode ------------------------------------------------------------------------------

TEST_F(PortCreate, ModeResolution)
{
    // Each row gives the state of the private view, the LTL flag and mode of the call, and then
    // the status, the actual mode and what the control-plane view holds.
    struct Case {
        const char *name;
        uint8_t priv_cbl_state;
        uint8_t priv_mode;
        uint8_t lisp;
        uint32_t arg_flag;
        uint32_t mode;
        int rc;            // of operation 32
        uint8_t actual;
        uint8_t cp_mode;   // what the control-plane view holds after
    };
    // The private view decides as soon as it has a forwarding state or a mode other than access;
    // else the control plane's mode applies. In the second row the control plane stores trunk, but
    // the private view forwards in access mode, so the port stays access. Mode 6 is refused before
    // the view is written. An overlay port returns 0 and changes nothing. Of 0x10001 only the low
    // part counts, which is 1, trunk.
    const Case cases[] = {
        {"control plane alone", 0, 0, 0, 0, KR_PORT_MODE_TRUNK, 0, KR_PORT_MODE_TRUNK, KR_PORT_MODE_TRUNK},
        {"private forwarding state wins with ACCESS", 1, KR_PORT_MODE_ACCESS, 0, 0, KR_PORT_MODE_TRUNK, 0,
         KR_PORT_MODE_ACCESS, KR_PORT_MODE_TRUNK},
        {"private mode wins", 0, KR_PORT_MODE_PVLAN_PROM, 0, 0, KR_PORT_MODE_TRUNK, 0, KR_PORT_MODE_PVLAN_PROM,
         KR_PORT_MODE_TRUNK},
        {"private write", 0, 0, 0, P, KR_PORT_MODE_PVLAN_HOST, 0, KR_PORT_MODE_PVLAN_HOST, KR_PORT_MODE_ACCESS},
        {"mode 5 is stored", 0, 0, 0, 0, 5, 0, 5, 5},
        {"mode 6 is refused", 0, 0, 0, 0, 6, 4, KR_PORT_MODE_ACCESS, KR_PORT_MODE_ACCESS},
        {"overlay port stays ACCESS", 0, 0, 1, 0, KR_PORT_MODE_TRUNK, 0, KR_PORT_MODE_ACCESS, KR_PORT_MODE_ACCESS},
        {"high bits of the mode word", 0, 0, 0, 0, 0x10001, 0, KR_PORT_MODE_TRUNK, KR_PORT_MODE_TRUNK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
        // Planted directly, so the call under test is the first mode operation the port sees.
        entry(50)->priv_info.cbl_state = c.priv_cbl_state;
        entry(50)->priv_info.port_mode = c.priv_mode;
        entry(50)->is_lisp = c.lisp;
        EXPECT_EQ(set_mode(50 | c.arg_flag, c.mode), c.rc);
        EXPECT_EQ(entry(50)->port_mode, c.actual);
        EXPECT_EQ(entry(50)->cp_info.port_mode, c.cp_mode);
        // Removes the port with its views, so the next row starts from a fresh entry.
        destroy(50);
    }
    EXPECT_EQ(kr_set_port_mode(50, nullptr), 2);
    // The wrapper reports a missing port as -1, not as 4.
    EXPECT_EQ(kr_ltl_set_port_mode(51, KR_PORT_MODE_TRUNK), -1);
}

// Entering trunk mode gives the port three VLAN sets, one for each view and one for the actual
// state. Leaving it turns each set into a single forwarding state and releases the set.
TEST_F(PortCreate, TrunkSetsComeWithTrunkAndGoWithIt)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(set_mode(50, KR_PORT_MODE_TRUNK), 0);
    kr_port_entry_t *e = entry(50);
    ASSERT_NE(e->cbl_trunk_state, nullptr);
    ASSERT_NE(e->priv_info.cbl_trunk_state, nullptr);
    ASSERT_NE(e->cp_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->priv_info.cbl_trunk_state->size, KR_VLAN_BM_SIZE);
    // The new sets are empty: becoming a trunk makes no VLAN forward by itself.
    EXPECT_EQ(bitset_bitcount(e->cp_info.cbl_trunk_state), 0u);
    EXPECT_EQ(e->hw_vlan_cap, 1);   // virtual NICs
    ASSERT_EQ(set_mode(50, KR_PORT_MODE_ACCESS), 0);
    destroy(50);

    // Leaving the trunk, each view keeps the state of its own native VLAN in
    // its own set (actual native 1, private 10, control plane 20).
    struct Case {
        const char *name;
        std::vector<int> actual_bits, priv_bits, cp_bits;
        uint8_t actual, priv, cp;
    };
    // A state becomes 1 when the view's own native VLAN is in its own set. In the first row the
    // control plane has native 20 but bit 21, so it gets 0. In the second row every native VLAN is
    // set only in the sets of other views, except 20 in the control plane's own, so only that
    // state is 1.
    const Case cases[] = {
        {"own native VLAN of each view", {1}, {10}, {21}, 1, 1, 0},
        {"no view reads another's set or VLAN", {10, 20}, {1, 20}, {20}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
        ASSERT_EQ(set_mode(50, KR_PORT_MODE_TRUNK), 0);
        e = entry(50);
        // Only the views are given native VLANs; the actual one is still the 1 from the creation.
        e->priv_info.native_vlan = 10;
        e->cp_info.native_vlan = 20;
        for (int v : c.actual_bits) bitset_set_bit(e->cbl_trunk_state, v);
        for (int v : c.priv_bits) bitset_set_bit(e->priv_info.cbl_trunk_state, v);
        for (int v : c.cp_bits) bitset_set_bit(e->cp_info.cbl_trunk_state, v);
        ASSERT_EQ(set_mode(50, KR_PORT_MODE_ACCESS), 0);
        EXPECT_EQ(e->port_mode, KR_PORT_MODE_ACCESS);
        EXPECT_EQ(e->cbl_state, c.actual);
        EXPECT_EQ(e->priv_info.cbl_state, c.priv);
        EXPECT_EQ(e->cp_info.cbl_state, c.cp);
        // The states above were read from these sets, so a set may be released only after its
        // native VLAN has been looked up.
        EXPECT_EQ(e->cbl_trunk_state, nullptr);
        EXPECT_EQ(e->priv_info.cbl_trunk_state, nullptr);
        EXPECT_EQ(e->cp_info.cbl_trunk_state, nullptr);
        destroy(50);
    }
}

// The reset needs both conditions: the call goes to the private view and the port is not a trunk
// yet. It then takes back the native VLAN of both views to KR_BAD_VLAN and the actual one to 1.
TEST_F(PortCreate, AccessToTrunkResetsTheNativeVlanOnlyInThePrivateView)
{
    struct Case {
        const char *name;
        bool trunk_before;
        uint32_t flag;
        bool reset;
    };
    const Case cases[] = {
        {"control plane, access to trunk", false, 0, false},
        {"private, access to trunk", false, P, true},
        {"private, trunk to trunk", true, P, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
        // The row needs a port that is a trunk already; this goes through the control plane, which
        // resets nothing.
        if (c.trunk_before) {
            ASSERT_EQ(set_mode(50, KR_PORT_MODE_TRUNK), 0);
        }
        kr_port_entry_t *e = entry(50);
        // Three different VLANs, so a value copied from one view to another would show.
        e->priv_info.native_vlan = 10;
        e->cp_info.native_vlan = 20;
        e->native_vlan = 30;
        ASSERT_EQ(set_mode(50 | c.flag, KR_PORT_MODE_TRUNK), 0);
        EXPECT_EQ(e->port_mode, KR_PORT_MODE_TRUNK);
        EXPECT_EQ(e->priv_info.native_vlan, c.reset ? KR_BAD_VLAN : 10);
        EXPECT_EQ(e->cp_info.native_vlan, c.reset ? KR_BAD_VLAN : 20);
        EXPECT_EQ(e->native_vlan, c.reset ? 1 : 30);
        destroy(50);
    }
}

// A change to trunk that runs out of memory midway must release the sets it has already allocated
// and leave none of them in the entry.
TEST_F(PortCreate, FailedSetAllocationFreesTheSetsOfTheCall)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    // The port and its other blocks belong to the regular heap; the pointer is kept so it can be
    // put back.
    kr_heap_t *heap = kr_datapath_heap;
    // Room for one forwarding set only.
    kr_datapath_heap = kr_heap_create("small", 1024, KR_VLAN_SET_BYTES + sizeof(kr_heap_block_t) + 64);
    ASSERT_NE(kr_datapath_heap, nullptr);
    EXPECT_EQ(set_mode(50, KR_PORT_MODE_TRUNK), 4);
    EXPECT_EQ(entry(50)->cbl_trunk_state, nullptr);
    EXPECT_EQ(entry(50)->priv_info.cbl_trunk_state, nullptr);
    // The first set did fit, so an object count of 0 means that it was freed again.
    EXPECT_EQ(kr_datapath_heap->objects, 0u);
    EXPECT_EQ(entry(50)->cp_info.port_mode, KR_PORT_MODE_TRUNK);   // the view write stays
    kr_heap_destroy(kr_datapath_heap, 1);
    // Restored before the tear-down, which has to find the heap the port's blocks came from.
    kr_datapath_heap = heap;
}

// On an uplink, trunk mode also involves the NIC, which gets a VLAN group. The test makes the
// first attempt fail, repeats it and then goes back to access mode.
TEST_F(PortCreate, UplinkTrunkSwitchesTheNic)
{
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    // The NIC is an uplink of the host, which takes the VLAN group.
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    int nic = (int)dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic7");
    // The device is a local variable, so it must be detached again before the test returns.
    ASSERT_EQ(kr_set_port_platform_device(17, &nic), 0);
    // No memory for the NIC's VLAN group: the setter fails after writing the view.
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(set_mode(17, KR_PORT_MODE_TRUNK), 4);
    EXPECT_EQ(entry(17)->port_mode, KR_PORT_MODE_ACCESS);
    // The view is written before the NIC is switched, so after the failure it says trunk while the
    // actual mode is still access. The repeated call has to bring the two together.
    EXPECT_EQ(entry(17)->cp_info.port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(entry(17)->nic_vlan_mode, 0u);
    EXPECT_EQ(set_mode(17, KR_PORT_MODE_TRUNK), 0);
    EXPECT_EQ(entry(17)->port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_NE(entry(17)->nic_vlan_mode, 0u) << "the NIC holds a VLAN group in trunk mode";
    EXPECT_EQ(entry(17)->cbl_trunk_state, nullptr);   // uplinks keep their VLANs in kr_uplink_table
    EXPECT_NE(entry(17)->priv_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(set_mode(17, KR_PORT_MODE_ACCESS), 0);
    EXPECT_EQ(entry(17)->nic_vlan_mode, 0u) << "access mode releases the group";
    EXPECT_EQ(entry(17)->priv_info.cbl_trunk_state, nullptr);
    // Detached while the host is still running and before 'nic' goes out of scope.
    ASSERT_EQ(kr_set_port_platform_device(17, nullptr), 0);
    dp_test::host_stop();
}

// ---- Destruction leaves the bridge domains ------------------------------------------------------

// The bridge domain of VLAN (and software bridge domain) 'vlan'.
static uint32_t make_bd(uint16_t vlan)
{
    // VLAN and software bridge domain get the same number, so the tests can use one for the other.
    // The hardware domain is chosen by the creation, which writes it into the request.
    kr_bd_info_t req{};
    req.vlan = vlan;
    req.swbd = vlan;
    req.vdc = 1;
    snprintf(req.name, sizeof(req.name), "vlan%u", vlan);
    EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &req), 0u);
    return req.hwbd;
}

// The same with 'ltl' in it.
static uint32_t bd_with_port(uint16_t vlan, uint32_t ltl)
{
    uint32_t hwbd = make_bd(vlan);
    // The bridge-domain operations take the port as a little-endian 32-bit word in a buffer.
    uint8_t word[4];
    kr_put_le32(word, ltl);
    EXPECT_EQ(kr_add_bd_port(hwbd, word), 0u);
    return hwbd;
}

static bool in_bd(uint32_t hwbd, uint32_t ltl)
{
    uint8_t word[4];
    kr_put_le32(word, ltl);
    // The check answers 0 for a member, hence the comparison.
    return kr_bd_check_port(hwbd, word) == 0;
}

TEST_F(PortCreate, DestructionLeavesTheBridgeDomainsOfEveryCarriedVlan)
{
    // Every carried VLAN forwards, so its blocking shows as the cleared
    // receive filter of that VLAN.
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(set_mode(50, KR_PORT_MODE_TRUNK), 0);
    bitset_set_bit(entry(50)->cbl_trunk_state, 5);
    // VLAN 4095 is the last bit of the set, so the walk must not stop one short. It has no bridge
    // domain, yet its filter must be cleared too.
    bitset_set_bit(entry(50)->cbl_trunk_state, 4095);
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    // An uplink's VLANs are in its row of the uplink table, not in a set of the entry, so the
    // destruction has to look there.
    bitset_set_bit(reinterpret_cast<bitset_t *>(kr_uplink_row(17)), 300);
    // Written directly, because the mode operation would also try to switch the NIC, and this port
    // has none.
    entry(17)->port_mode = KR_PORT_MODE_TRUNK;
    ASSERT_EQ(create(60, KR_PORT_TYPE_VIRT, true), 0);
    // An access port carries a single VLAN, which the destruction takes from the software bridge
    // domain.
    entry(60)->sw_bd = 33;
    entry(60)->cbl_state = KR_CBL_FWD;
    uint32_t bd5 = bd_with_port(5, 50), bd300 = bd_with_port(300, 17), bd33 = bd_with_port(33, 60);
    uint8_t word[4];
    kr_put_le32(word, 61);
    ASSERT_EQ(create(61, KR_PORT_TYPE_VIRT, true), 0);
    // Port 61 shares the domain with port 50 and is not destroyed: it must still be a member at
    // the end.
    ASSERT_EQ(kr_add_bd_port(bd5, word), 0u);
    ASSERT_TRUE(in_bd(bd5, 50) && in_bd(bd300, 17) && in_bd(bd33, 60));
    const uint32_t saved_debug = kr_debug_print_krporttable;
    // The filter messages are logged only at this level; the old setting is restored once the log
    // has been read.
    kr_debug_print_krporttable |= KR_PORT_LVL_INFO;
    // The preparation may have logged filter changes as well; from here on the log holds only
    // those of the destructions.
    dp_test::log_clear();

    ASSERT_EQ(destroy(50), 0);
    ASSERT_EQ(destroy(17), 0);
    ASSERT_EQ(destroy(60), 0);
    EXPECT_FALSE(in_bd(bd5, 50));
    EXPECT_FALSE(in_bd(bd300, 17));
    EXPECT_FALSE(in_bd(bd33, 60));
    EXPECT_TRUE(in_bd(bd5, 61));
    // The messages show the LTL with the private flag: the destruction blocks the VLANs in the
    // private view.
    const std::string p50 = std::to_string(50 | P), p17 = std::to_string(17 | P), p60 = std::to_string(60 | P);
    // The receive-filter decisions, by their messages.
    std::vector<std::string> filters;
    for (const std::string &l : dp_test::log_lines()) {
        size_t at = l.find("kr_set_or_clear_netqueue_filter: LTL=");
        // The function name and the colon with its space are 33 characters, so the kept text
        // begins at 'LTL='.
        if (at != std::string::npos) filters.push_back(l.substr(at + 33));
    }
    kr_debug_print_krporttable = saved_debug;
    // One message for each carried VLAN, in the order of the destructions and, within a port, in
    // rising VLAN order.
    EXPECT_EQ(filters, (std::vector<std::string>{"LTL=" + p50 + " VLAN=5 set_flag=0", "LTL=" + p50 + " VLAN=4095 set_flag=0",
                                                 "LTL=" + p17 + " VLAN=300 set_flag=0",
                                                 "LTL=" + p60 + " VLAN=33 set_flag=0"}));
    EXPECT_EQ(bitset_bitcount(reinterpret_cast<bitset_t *>(kr_uplink_row(17))), 0u);
    EXPECT_EQ(entry(50)->cbl_trunk_state, nullptr);
    EXPECT_EQ(entry(60)->cbl_state, KR_CBL_BLK);
}

// The global marks name one port each. Only the destruction of that very port clears them, even if
// another port's entry has the same flag set.
TEST_F(PortCreate, DestructionForgetsTheInterfaceMarks)
{
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(create(51, KR_PORT_TYPE_VIRT, true), 0);
    entry(50)->l3_ctrl_if = 1;
    entry(50)->feature_veth_if = 1;
    entry(51)->l3_ctrl_if = 1;
    kr_ltl_l3_ctrl = 50;
    kr_ltl_veth = 50;
    // Records the stun calls from here on, so the calls made by the two destructions can be told
    // apart.
    ports_test::StunRecorder stun;
    ASSERT_EQ(destroy(51), 0);
    // Port 51 has the flag but is not the marked port, so the mark stays and the stun side is not
    // told anything.
    EXPECT_EQ(kr_ltl_l3_ctrl, 50u);
    EXPECT_TRUE(ports_test::StunRecorder::calls().empty());
    ASSERT_EQ(destroy(50), 0);
    EXPECT_EQ(kr_ltl_l3_ctrl, 0u);
    EXPECT_EQ(kr_ltl_veth, 0u);
    EXPECT_EQ(entry(50)->l3_ctrl_if, 0u);
    // Exactly one call, which tells the stun side that there is no control interface any more.
    EXPECT_EQ(ports_test::StunRecorder::details("dravik_stun_set_l3control_if"), std::vector<std::string>{"(none)"});
}

// ---- Operations built on the mode ----------------------------------------------------------------

TEST_F(PortCreate, ModeAndNativeVlan)
{
    // Builds the record the operation reads: the mode in the first four bytes, the native VLAN in
    // the next four.
    auto call = [](uint32_t ltl, uint32_t mode, uint32_t vlan) {
        uint8_t rec[KR_PORT_MODE_VLAN_REC_SIZE];
        kr_put_le32(rec, mode);
        kr_put_le32(rec + 4, vlan);
        return kr_set_port_mode_and_native_vlan(ltl, rec);
    };
    // This operation reports a missing record as -1, unlike the mode operation on its own, which
    // answers 2.
    EXPECT_EQ(kr_set_port_mode_and_native_vlan(50, nullptr), -1);
    // No port: neither the old native VLAN nor the mode can be set.
    EXPECT_EQ(call(50, KR_PORT_MODE_TRUNK, 5000), -1);
    EXPECT_EQ(call(50, KR_PORT_MODE_ACCESS, 30), -1);

    // An access port leaves the control plane's native VLAN (1) for the
    // system VLAN's bridge domain.
    const uint32_t bd30 = make_bd(30);
    make_bd(1);
    struct Case {
        const char *name;
        uint32_t mode, vlan;
        int rc;
        bool system_vlan;       // 'vlan' forwards in the private view
        uint16_t priv_native;   // KR_BAD_VLAN: reset
        uint16_t native;
    };
    // VLAN 5000 cannot be a system VLAN. For a trunk that is no error: the change of mode succeeds
    // and resets the native VLANs. For an access port the call fails and leaves the planted 10 and
    // 9. VLAN 30 works in both modes and becomes the native VLAN of the private view and of the
    // port.
    const Case cases[] = {
        {"trunk without native VLAN", KR_PORT_MODE_TRUNK, 5000, 0, false, KR_BAD_VLAN, 1},
        {"access with a VLAN no system VLAN can be", KR_PORT_MODE_ACCESS, 5000, -1, false, 10, 9},
        {"access with a system VLAN", KR_PORT_MODE_ACCESS, 30, 0, true, 30, 30},
        {"trunk with a system VLAN", KR_PORT_MODE_TRUNK, 30, 0, true, 30, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
        kr_port_entry_t *e = entry(50);
        // The planted values differ from each other and from the defaults, so the rows can tell a
        // reset from a value left alone.
        e->priv_info.native_vlan = 10;
        e->cp_info.native_vlan = KR_BAD_VLAN;
        e->native_vlan = 9;
        EXPECT_EQ(call(50, c.mode, c.vlan), c.rc);
        // The mode is written before the VLAN is dealt with, so it has changed even in the row
        // that returns -1. A caller cannot take a failure to mean that nothing happened.
        EXPECT_EQ(e->priv_info.port_mode, c.mode);   // set before a failing step
        EXPECT_EQ(e->port_mode, c.mode);
        EXPECT_EQ(kr_is_port_vlan_privileged(50, c.vlan), c.system_vlan ? 1 : 0);
        EXPECT_EQ(e->priv_info.native_vlan, c.priv_native);
        EXPECT_EQ(e->native_vlan, c.native);
        // The rows that end on VLAN 30 must also have moved the port into that VLAN's bridge
        // domain, both the hardware and the software one.
        if (c.native == 30) {
            EXPECT_EQ(e->hw_bd, bd30);
            EXPECT_EQ(e->sw_bd, 30u);
        }
        // On a trunk the system VLAN must also be set in the VLAN set that is in effect.
        if (c.mode == KR_PORT_MODE_TRUNK && c.system_vlan) {
            EXPECT_EQ(bitset_is_bit_set(e->cbl_trunk_state, 30), 1);
        }
        destroy(50);
    }
}

// The defaults are access mode, native VLAN 1, blocked, no segment and no overlay. The test first
// moves a port away from all of them, then checks that one call brings it back.
TEST_F(PortCreate, DefaultConfiguration)
{
    EXPECT_EQ(kr_set_port_default_config(50), 4);
    ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
    kr_port_entry_t *e = entry(50);
    e->is_lisp = 1;
    ASSERT_EQ(kr_ltl_set_port_mode(50, KR_PORT_MODE_TRUNK), 0);
    EXPECT_EQ(e->port_mode, KR_PORT_MODE_ACCESS);   // overlay port
    e->is_lisp = 0;
    ASSERT_EQ(kr_ltl_set_port_mode(50, KR_PORT_MODE_TRUNK), 0);
    // A forwarding trunk on native VLAN 9 in a segment.
    e->native_vlan = 9;
    e->cp_info.native_vlan = 9;
    bitset_set_bit(e->cbl_trunk_state, 9);
    bitset_set_bit(e->cp_info.cbl_trunk_state, 9);
    // Marked as an overlay port only after it has become a trunk, since an overlay port would have
    // stayed in access mode.
    e->is_lisp = 1;
    e->sw_bd = 9;
    e->hw_bd = 9;
    e->seg_id = 9;
    EXPECT_EQ(kr_set_port_default_config(50), 0);
    EXPECT_EQ(e->is_lisp, 0);
    EXPECT_EQ(e->port_mode, KR_PORT_MODE_ACCESS);
    EXPECT_EQ(e->cp_info.port_mode, KR_PORT_MODE_ACCESS);
    EXPECT_EQ(e->cbl_trunk_state, nullptr);
    EXPECT_EQ(e->cp_info.native_vlan, 1);
    EXPECT_EQ(e->native_vlan, 1);
    EXPECT_EQ(e->sw_bd, 1u);
    EXPECT_EQ(e->hw_bd, 0u);   // VLAN 1 has no bridge domain here
    EXPECT_EQ(e->seg_id, 0u);
    EXPECT_EQ(e->cp_info.cbl_state, KR_CBL_BLK);
    EXPECT_EQ(e->cbl_state, KR_CBL_BLK);

    // An uplink whose NIC cannot leave trunk handling fails at the mode, after
    // the bridge-domain fields.
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    // A plain number that no port of the host belongs to, so the NIC can be asked to change but
    // cannot follow.
    int nic = 0;
    ASSERT_EQ(kr_set_port_platform_device(17, &nic), 0);
    ASSERT_EQ(set_mode(17, KR_PORT_MODE_TRUNK), 0);
    // The NIC cannot give up its VLANs (the host knows no such port) and
    // there is no group to reset.
    kr_heap_free(kr_datapath_heap, reinterpret_cast<void *>((uintptr_t)entry(17)->nic_vlan_mode));
    entry(17)->nic_vlan_mode = 0;
    // Gives the uplink a forwarding VLAN that leaving trunk mode would have to take from the NIC.
    kr_set_trunk_cbl_state(17, 10, KR_CBL_FWD);
    entry(17)->seg_id = 9;
    EXPECT_EQ(kr_set_port_default_config(17), 1);
    // The mode is unchanged, but the segment is already 0: the fields are reset before the mode,
    // and a failure does not bring them back.
    EXPECT_EQ(entry(17)->port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(entry(17)->seg_id, 0u);
}

TEST_F(PortCreate, UplinkDetachClearsItsLacpConfiguration)
{
    // Neither port exists yet, and the answer is the same for a virtual port's LTL and an
    // uplink's.
    EXPECT_EQ(kr_port_eth_detach_notify_features(50), 4);
    EXPECT_EQ(kr_port_eth_detach_notify_features(17), 4);
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    // Several bytes are non-zero, so a configuration that is cleared only in part would show in
    // the comparison below.
    const uint8_t config[KR_LACP_HOST_CONFIG_SIZE] = {7, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
    ASSERT_EQ(kr_lacp_set_host_config(17, config), 0);
    EXPECT_EQ(kr_port_eth_detach_notify_features(17), 0);
    uint8_t now[KR_LACP_HOST_CONFIG_SIZE];
    ASSERT_EQ(kr_lacp_get_host_config(17, now), 0);
    // Compared as vectors, so a failure prints the bytes.
    EXPECT_EQ(std::vector<uint8_t>(now, now + sizeof now), std::vector<uint8_t>(KR_LACP_HOST_CONFIG_SIZE, 0));
}

}  // namespace
