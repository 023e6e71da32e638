// The port table's accessor operations with plain, private-view and
// actual-view LTL arguments, counting and enumeration, and the table's start
// and stop.
#include <functional>

#include "krl2_neighbours.h"
#include "krpktlog.h"
#include "ports_test_util.h"

namespace {

using ports_test::DataPath;

constexpr uint32_t P = KR_LTL_PRIV_FLAG;
constexpr uint32_t A = KR_LTL_ACTUAL_FLAG;

// Starts each test with port 50 as the one port it has created itself. 51 and 52 are left free, so
// the tests use them as the missing port.
class PortTable : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        // Creation goes through the private view only, so the type lands in priv_info while the
        // control-plane type stays KR_PORT_TYPE_NONE. HelpersForTheDataPath relies on that
        // difference.
        ASSERT_EQ(create(50, KR_PORT_TYPE_VIRT, true), 0);
        kr_port_entry_t *e = entry(50);
        // Three different values, so that each view can be told apart.
        e->priv_info.admin_state = 1;
        e->admin_state = 2;
        e->cp_info.admin_state = 7;
        e->priv_info.port_mode = 3;
        e->port_mode = 1;
        e->cp_info.port_mode = 2;
        e->if_index = 0x1234;
        e->sw_bd = 77;
        e->seg_id = 5000;
        memcpy(e->mac, "\x00\x50\x56\x01\x02\x03", 6);
    }
};

// One operation call: status and the bytes the handler left in a 48-byte
// buffer (filled with 0xAA first).
struct Call {
    int rc;
    std::vector<uint8_t> buf;
};

using Op = std::function<int(uint32_t arg, uint8_t *buf)>;

// Copies 'in' over the start of the filled buffer before the call. The copy is not bounded, so
// 'in' may hold at most 48 bytes.
Call run(const Op &op, uint32_t arg, const std::vector<uint8_t> &in = {})
{
    Call c{0, std::vector<uint8_t>(48, 0xAA)};
    std::copy(in.begin(), in.end(), c.buf.begin());
    c.rc = op(arg, c.buf.data());
    return c;
}

// Lowest byte first, matching what the handlers write: 0x1234 becomes 34 12 00 00.
std::vector<uint8_t> le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

TEST_F(PortTable, AccessorsByViewBits)
{
    const Op if_index_get = kr_get_port_if_index;
    const Op admin = kr_get_port_admin_state;
    const Op mode = kr_get_port_mode;
    // This operation also takes a pointer to the length, which Op has no room for, so the wrapper
    // supplies its own 6 on every call.
    const Op mac = [](uint32_t a, uint8_t *b) { uint32_t n = 6; return kr_get_port_mac_addr(a, b, &n); };
    const Op sw_bd = kr_get_port_sw_bd;
    const Op seg = kr_get_port_segment_id;
    const Op vxlan = kr_get_ltl_vlan_vxlan_flag;
    // The layer-2 lookup's own read of the mode must agree with operation 31.
    const Op l2_mode = [](uint32_t a, uint8_t *b) {
        uint32_t m = 0;
        int rc = kr_l2_port_mode(a, &m);
        // Written only on success, so that a refused lookup leaves the 0xAA fill in place, as the
        // table expects of the other operations.
        if (rc == 0) kr_put_le32(b, m);
        return rc;
    };
    struct Case {
        const char *name;
        const Op *op;
        uint32_t arg;
        int rc;
        std::vector<uint8_t> out;   // expected first bytes; empty: untouched
    };
    const std::vector<uint8_t> untouched;
    // Operations treat the view bits in three ways. Some refuse them as no port (27, 68), some
    // select a view by them (29, 31 and the layer-2 read), and some mask them off and answer for
    // the plain port (624, 670). Which value came back tells the view: for the admin state 7 is
    // the control plane, 1 the private view and 2 the actual value. 569 is the first LTL past the
    // table.
    const Case cases[] = {
        {"27 plain", &if_index_get, 50, 0, le32(0x1234)},
        {"27 bit 24 is no port", &if_index_get, 50 | P, 4, untouched},
        {"27 bit 25 is no port", &if_index_get, 50 | A, 4, untouched},
        {"27 free entry", &if_index_get, 51, 4, untouched},
        {"27 above the table", &if_index_get, 569, 4, untouched},
        {"29 plain reads the control plane", &admin, 50, 0, le32(7)},
        {"29 bit 24 reads the private view", &admin, 50 | P, 0, le32(1)},
        {"29 bit 25 reads the actual value", &admin, 50 | A, 0, le32(2)},
        {"29 bit 24 wins over bit 25", &admin, 50 | P | A, 0, le32(1)},
        {"29 free entry", &admin, 51 | A, 4, untouched},
        {"31 plain reads the control plane", &mode, 50, 0, le32(2)},
        {"31 bit 24 reads the private view", &mode, 50 | P, 0, le32(3)},
        {"31 bit 25 reads the actual mode", &mode, 50 | A, 0, le32(1)},
        {"layer-2 mode plain", &l2_mode, 50, 0, le32(2)},
        {"layer-2 mode bit 24", &l2_mode, 50 | P, 0, le32(3)},
        {"layer-2 mode bit 25", &l2_mode, 50 | A, 0, le32(1)},
        {"layer-2 mode free entry", &l2_mode, 51, 4, untouched},
        {"68 plain", &mac, 50, 0, {0x00, 0x50, 0x56, 0x01, 0x02, 0x03}},
        {"68 bit 24 is no port", &mac, 50 | P, 4, untouched},
        {"68 bit 25 is no port", &mac, 50 | A, 4, untouched},
        {"624 masked answers with bit 24", &sw_bd, 50 | P, 0, le32(77)},
        {"670 masked answers with bit 25", &seg, 50 | A, 0, le32(5000)},
        {"740 reports a missing port with 2", &vxlan, 50 | P, 2, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call got = run(*c.op, c.arg);
        EXPECT_EQ(got.rc, c.rc);
        if (c.out.empty()) {
            // The expected outputs begin at byte 0, so the first byte still holding the fill value
            // shows that nothing was written there.
            EXPECT_EQ(got.buf[0], 0xAA);
        } else {
            // Compares just as many bytes as the case lists: 4 for a u32, 6 for the MAC address.
            EXPECT_EQ(std::vector<uint8_t>(got.buf.begin(), got.buf.begin() + (long)c.out.size()), c.out);
        }
    }
    // A missing buffer gives 2 even though port 50 exists, which keeps it distinct from the 4 for
    // no port.
    EXPECT_EQ(kr_get_port_if_index(50, nullptr), 2);
    EXPECT_EQ(kr_get_port_mode(50, nullptr), 2);
}

TEST_F(PortTable, SettersByViewBitsAndLength)
{
    // 28: plain LTL only.
    std::vector<uint8_t> v = le32(0xABCD);
    // The refused call comes first, while the field still holds 0x1234 from SetUp, so a wrong
    // write would show.
    EXPECT_EQ(kr_set_port_if_index(50 | P, v.data()), 4);
    EXPECT_EQ(entry(50)->if_index, 0x1234u);
    EXPECT_EQ(kr_set_port_if_index(50, v.data()), 0);
    EXPECT_EQ(entry(50)->if_index, 0xABCDu);
    EXPECT_EQ(kr_set_port_if_index(50, nullptr), 2);

    struct Case {
        const char *name;
        bool uuid;   // 577, else 527
        uint32_t arg;
        uint32_t len;
        int rc;
    };
    const Case cases[] = {
        {"527 plain, 16 bytes", false, 50, 16, 0},
        {"527 15 bytes", false, 50, 15, 2},
        {"527 17 bytes", false, 50, 17, 2},
        {"527 bit 24", false, 50 | P, 16, 4},
        {"527 bit 25", false, 50 | A, 16, 4},
        {"577 plain, 48 bytes", true, 50, 48, 0},
        {"577 47 bytes", true, 50, 47, 2},
        {"577 bit 24", true, 50 | P, 48, 4},
        {"577 bit 25", true, 50 | A, 48, 4},
        {"577 free entry", true, 52, 48, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are cleared for each case. Otherwise the "Veth7" stored by the 16-byte case
        // would still be there when the 15-byte case checks that nothing was stored.
        memset(entry(50)->ifname, 0, sizeof(entry(50)->ifname));
        memset(entry(50)->vm_uuid, 0, sizeof(entry(50)->vm_uuid));
        // Zero-filled and as large as the longest length in the table, so the text is terminated
        // and a length of 17 or 47 still lies inside the buffer.
        uint8_t in[48] = {};
        const char *text = c.uuid ? "4210e7c4-1111-2222-3333-444455556666" : "Veth7";
        memcpy(in, text, strlen(text));
        uint32_t len = c.len;
        int rc = c.uuid ? kr_set_port_vm_uuid(c.arg, in, &len) : kr_set_port_ifname(c.arg, in, &len);
        EXPECT_EQ(rc, c.rc);
        // Port 50 is read back even when the case addresses 52 or sets a view bit, so a refused
        // call must not have reached 50 either.
        const char *stored = c.uuid ? entry(50)->vm_uuid : entry(50)->ifname;
        EXPECT_STREQ(stored, c.rc == 0 ? text : "");
    }
    uint32_t len = 16;
    EXPECT_EQ(kr_set_port_ifname(50, nullptr, &len), 2);
    EXPECT_EQ(kr_set_port_vm_uuid(50, "x", nullptr), 2);
}

TEST_F(PortTable, IfnameFillingTheFieldStaysTerminated)
{
    uint8_t in[16];
    // Sixteen characters with no terminator among them. A length of 15 afterwards means that the
    // last byte was given up for the terminating zero.
    memset(in, 'e', sizeof(in));
    uint32_t len = 16;
    ASSERT_EQ(kr_set_port_ifname(50, in, &len), 0);
    EXPECT_EQ(strnlen(entry(50)->ifname, sizeof(entry(50)->ifname)), 15u);
}

TEST_F(PortTable, CountsValidPortsByActualType)
{
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    ASSERT_EQ(create(60, KR_PORT_TYPE_VIRT, true), 0);
    ASSERT_EQ(create(561, KR_PORT_TYPE_CHAN), 0);
    struct Case {
        uint32_t type;
        uint32_t count;
    };
    // The four ports are 17 (physical), 50 and 60 (virtual) and 561 (port channel). 255 counts
    // them all, while 256 matches no type and still returns status 0 with a count of 0.
    const Case cases[] = {{255, 4}, {KR_PORT_TYPE_VIRT, 2}, {KR_PORT_TYPE_PHYS, 1}, {KR_PORT_TYPE_CHAN, 1}, {256, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(read_u32(kr_get_number_of_valid_ports, c.type), std::make_pair(0, c.count));
    }
    EXPECT_EQ(kr_get_number_of_valid_ports(255, nullptr), 2);
    // 648 counts only virtual ports that have a host port.
    EXPECT_EQ(read_u32(kr_get_num_virt_ports, 0), std::make_pair(0, 0u));
    // The fixture's own address is used as the host port, because the tests only compare this
    // pointer. 50 stays without one, hence the count of 1 below.
    ASSERT_EQ(kr_set_port_platform_device(60, this), 0);
    EXPECT_EQ(read_u32(kr_get_num_virt_ports, 0), std::make_pair(0, 1u));
}

TEST_F(PortTable, EnumerationListsHostPortsAndPortChannels)
{
    // 50 has no host port: it is not listed.
    ASSERT_EQ(create(20, KR_PORT_TYPE_PHYS, true), 0);
    ASSERT_EQ(kr_set_port_platform_device(20, this), 0);
    ASSERT_EQ(create(568, KR_PORT_TYPE_CHAN), 0);
    struct Case {
        uint32_t prev;
        int rc;
        uint32_t next;
    };
    // The search is for the next LTL strictly above 'prev', which need not be a port itself: 19
    // gives 20, and 20 gives 568. Only 0xFFFFFFFF starts a walk; 0xFFFFFFFE is treated as past the
    // end. At the end the status is 3 and the output is not written.
    const Case cases[] = {
        {0xFFFFFFFF, 0, 20}, {19, 0, 20},   {20, 0, 568},       {567, 0, 568},
        {568, 3, 0xDEADBEEF}, {0xFFFFFFFE, 3, 0xDEADBEEF}, {569, 3, 0xDEADBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prev);
        EXPECT_EQ(read_u32(kr_get_next_valid_port, c.prev), std::make_pair(c.rc, c.next));
    }
}

TEST_F(PortTable, MatchWalkStopsWithStatusZeroAndLeavesTheAnswer)
{
    ASSERT_EQ(create(60, KR_PORT_TYPE_VIRT, true), 0);
    entry(60)->port_state = KR_PORT_STATE_UP;
    uint8_t rec[KR_PORT_MATCH_REC_SIZE] = {};
    rec[KR_PORT_MATCH_TYPE_OFF] = KR_PORT_TYPE_VIRT;
    rec[KR_PORT_MATCH_MODE_OFF] = 255;
    rec[KR_PORT_MATCH_STATE_OFF] = KR_PORT_STATE_UP;
    rec[KR_PORT_MATCH_ADMIN_OFF] = KR_PORT_STATE_DOWN;   // not up: 50's 2 and 60's 0 both match
    kr_put_le16(rec + KR_PORT_MATCH_VLAN_OFF, 65535);
    uint8_t out[4];
    kr_put_le32(out, 0xDEADBEEF);
    EXPECT_EQ(kr_match_next_valid_port(0xFFFFFFFF, rec, out), 0);
    EXPECT_EQ(kr_get_le32(out), 60u);   // 50's link state is not up
    // The marker has to be restored, since the buffer still holds 60 from the first call. The end
    // of this walk returns 0 just like a match, so a caller can recognise it only by an output
    // that did not change.
    kr_put_le32(out, 0xDEADBEEF);
    EXPECT_EQ(kr_match_next_valid_port(60, rec, out), 0);
    EXPECT_EQ(kr_get_le32(out), 0xDEADBEEFu);
    EXPECT_EQ(kr_match_next_valid_port(0, rec, nullptr), 2);
}

TEST_F(PortTable, HelpersForTheDataPath)
{
    // 568 is the highest LTL with an entry.
    EXPECT_NE(kr_get_ltl_port_entry(568), nullptr);
    EXPECT_EQ(kr_get_ltl_port_entry(569), nullptr);
    // A bit above the low byte is set as well, yet the stored mark has to be exactly 1.
    uint32_t one = 0x101;
    EXPECT_EQ(kr_set_port_connect_reuse(50, &one), 0);
    EXPECT_EQ(entry(50)->connect_reuse, 1);
    // A null value gives 4 here, where the interface index and name setters answer 2.
    EXPECT_EQ(kr_set_port_connect_reuse(50, nullptr), 4);
    EXPECT_EQ(kr_set_port_connect_reuse(51, &one), 4);
    EXPECT_EQ(kr_get_port_platform_device(50 | P), nullptr);
    EXPECT_EQ(kr_set_port_platform_device(50 | P, this), 4);
    ASSERT_EQ(kr_set_port_platform_device(50, this), 0);
    // Reading the device ignores the private bit, although setting it with that bit was refused
    // just above. The null read before came from no device being set yet.
    EXPECT_EQ(kr_get_port_platform_device(50 | P), this);
    kr_port_settings_t view{};
    EXPECT_EQ(kr_get_port_priv_info(50, 1, &view), 0);
    EXPECT_EQ(view.port_type, KR_PORT_TYPE_VIRT);
    // The second argument selects the view: 1 gave the private settings, 0 gives the control-plane
    // ones, which creation left without a type.
    EXPECT_EQ(kr_get_port_priv_info(50, 0, &view), 0);
    EXPECT_EQ(view.port_type, KR_PORT_TYPE_NONE);
    EXPECT_EQ(kr_get_port_priv_info(51, 1, &view), 4);
    uint32_t state = 0;
    entry(50)->admin_state = KR_PORT_STATE_UP;
    EXPECT_EQ(kr_get_port_admin_state_internal(50, &state), 0);
    EXPECT_EQ(state, 1u);
    // Anything other than up is reported as 2, so a stored 0 does not come back as 0.
    entry(50)->admin_state = 0;
    kr_get_port_admin_state_internal(50, &state);
    EXPECT_EQ(state, 2u);
    EXPECT_NE(kr_get_port_admin_state_internal(51, &state), 0);
    // The failed call for the free entry must leave the earlier 2 in place.
    EXPECT_EQ(state, 2u);
}

TEST_F(PortTable, StopLeavesEveryEntryFreeAndTheUplinkRowsEmpty)
{
    ASSERT_EQ(create(17, KR_PORT_TYPE_PHYS, true), 0);
    ASSERT_EQ(kr_set_port_platform_device(17, this), 0);
    // Gives the stop a bit to clear; without it the rows would be empty anyway and the last loop
    // would prove nothing.
    bitset_set_bit(reinterpret_cast<bitset_t *>(&kr_uplink_table[0]), 100);
    // A reuse mark and a pending re-creation do not survive the stop.
    uint32_t one = 1;
    kr_set_port_connect_reuse(50, &one);
    ASSERT_EQ(create(60, KR_PORT_TYPE_VIRT), 0);
    // Creating a port that already exists succeeds and leaves the re-creation pending.
    ASSERT_EQ(create(60, KR_PORT_TYPE_VIRT), 0);
    // Frees the entries but keeps the table itself, which is why the loop can still read every
    // entry up to KR_MAX_LTL.
    kr_porttable_exit();
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        EXPECT_EQ(entry(ltl)->valid, 0) << ltl;
        EXPECT_EQ(entry(ltl)->platform_device, nullptr) << ltl;
        EXPECT_EQ(entry(ltl)->port_lock_made, 0) << ltl;
    }
    for (const kr_vlan_set_t &row : kr_uplink_table)
        EXPECT_EQ(bitset_bitcount(reinterpret_cast<const bitset_t *>(&row)), 0u);
    ASSERT_EQ(kr_porttable_init(), 0);   // for the fixture's stop
}

// Does not use the fixture, because it needs a heap too small for a normal start. It therefore
// brings up the platform, the log buffers and the infrastructure itself, and takes them down again
// at the end.
TEST(PortTableAlloc, FailedAllocationLeavesNoTable)
{
    ASSERT_EQ(platform_module_init(), 0);
    std::vector<uint8_t> log_buf(KR_KLOG_BUFFER_SIZE, 0);
    kr_log_set_buffer_ptr(log_buf.data(), KR_KLOG_RING_SIZE);
    std::vector<uint8_t> pktlog_buf(KR_PKTLOG_BUFFER_SIZE, 0);
    kr_pktlog_set_buffer_ptr(pktlog_buf.data(), KR_PKTLOG_RING_SIZE);
    ASSERT_EQ(infra_module_init(), 0);
    // Room for the port table only.
    kr_datapath_heap = kr_heap_create("datapath", 4096, KR_PORT_TABLE_SIZE * sizeof(kr_port_entry_t) + 4096);
    ASSERT_NE(kr_datapath_heap, nullptr);
    EXPECT_EQ(kr_table_init(), -1);
    // The port table's own allocation fits and a later one fails, so a null pointer here and an
    // object count of 0 below show that the first one was given back.
    EXPECT_EQ(kr_port_table_p, nullptr);
    EXPECT_EQ(kr_qos_port_table, nullptr);
    EXPECT_EQ(kr_nf_port_policy_table, nullptr);
    EXPECT_EQ(kr_datapath_heap->objects, 0u);
    // Without a table every accessor answers as for no port.
    EXPECT_EQ(kr_get_ltl_port_entry(0), nullptr);
    uint8_t buf[4];
    EXPECT_EQ(kr_get_port_if_index(1, buf), 4);
    // Without a table the enumeration answers 2, not the 3 that marks the end of a walk.
    EXPECT_EQ(kr_get_next_valid_port(0xFFFFFFFF, buf), 2);
    // Start and stop are both run with no table present, and neither may depend on one.
    kr_porttable_init();
    kr_porttable_exit();
    kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = nullptr;
    infra_module_exit();
    // The rings are detached before the vectors behind them are destroyed at the end of the test,
    // so that no log pointer is left to freed memory.
    kr_log_set_buffer_ptr(nullptr, 0);
    kr_pktlog_set_buffer_ptr(nullptr, 0);
    platform_module_exit();
}

}  // namespace
