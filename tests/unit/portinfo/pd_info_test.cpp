// The port-information record of operation 428 for an uplink and a virtual
// port, byte by byte, and its refusals; rq9v's refused-packet statistics as
// the 100-byte record of 646 and their clear (647); the sibling modules'
// host-log switch (585, 587). Through the operation table, as the tools call.
#include <cstring>

#include "dravik.h"
#include "dravik_port_info.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "rq9v.h"
#include "plessor.h"
#include "unit/dp_log_reader.h"
#include "unit/portinfo/portinfo_test_util.h"

namespace rq9v {
// rq9v's count of packets the host refused.
void count_drop(bool tx, VMK_ReturnStatus status, uint32_t n);
}

namespace {

using namespace portinfo_test;

// Fixture that fills the host port tables by hand and runs the operations through the operation
// table, so a missing or wrongly wired row fails as well. TearDown resets the host tables because
// the rows are written past the normal attach path.
class PdInfo : public DataPath {
protected:
    void TearDown() override
    {
        kr_host_port_tables_reset();
        DataPath::TearDown();
    }
    // A missing row is reported and answered with 99, a value none of the tests expects, so there
    // is no call through a null pointer.
    static uint32_t call(uint32_t op, uint32_t arg, void *buf)
    {
        const kr_dpa_op_t *row = kr_dpa_op_table_lookup(op);
        EXPECT_NE(row, nullptr) << op;
        return row != nullptr ? row->handler(arg, buf, nullptr) : 99;
    }
    static std::string text(const uint8_t *rec, size_t off) { return reinterpret_cast<const char *>(rec + off); }
    // Uplink LTL 17 in physical slot 0 with host port 0x1234.
    static void uplink()
    {
        create(17, KR_PORT_TYPE_PHYS)->uplink_offload_flags = 0x3;
        kr_phys_port_entry_t &p = kr_phys_port_table[0];
        // Emptied first, so that fields not set below are zero and the expected record can rely on
        // that.
        p = kr_phys_port_entry_t{};
        p.port_id = 0x1234;
        p.ltl = 17;
        p.in_use = 1;
        p.duplex = 2;
        p.speed = 10000;
        p.link_state = 1;
        p.attach_sent = 1;
        p.morrin_wadu = 1;
        p.dv_port_id = 77;
        p.attach_status = 5;
        strcpy(p.nic_name, "vmnic0");
        strcpy(p.pg_name, "uplinks");
        kr_vlan_set_t *row = kr_uplink_row(17);
        row->size = KR_DPI_VLAN_BITMAP_SIZE;
        memset(row->bits, 0, sizeof row->bits);
        // VLAN v is bit v % 8 of byte v / 8. VLAN 1 is thus bit 1 of byte 0 (0x02), and VLAN 4095
        // is bit 7 of byte 511 (0x80): the two cover the first and last byte of the map.
        row->bits[0] = 0x02;            // VLAN 1
        row->bits[511] = 0x80;          // VLAN 4095
    }
    // Virtual LTL 60 in virtual slot 11 with host port 0x4321.
    static void vport()
    {
        create(60, KR_PORT_TYPE_VIRT);
        kr_veth_port_entry_t &v = kr_veth_port_table[11];
        v.port_id = 0x4321;
        v.ltl = 60;
        v.in_use = 1;
        v.attach_sent = 1;
        v.vm_info_set = 1;
        v.dv_port_id = 300;
        v.attach_status = 0;
        // The value 2 tells this field apart from the flags set to 1 above, so a mix-up in the
        // record would show.
        v.enabled = 2;
        strcpy(v.client_name, "vm1.eth0");
        strcpy(v.pg_name, "web");
    }
};

// The expected record is built from literal offsets and not from a struct, so the test holds the
// layout that the tools read. Many words sit at odd offsets, such as 157.
TEST_F(PdInfo, UplinkRecordByteByByte)
{
    uplink();
    uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
    // The filler makes unwritten bytes visible: the call has to write the zeros too.
    memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(call(428, 17, rec), 0u);
    uint8_t want[KR_DRAVIK_PORT_INFO_SIZE] = {};
    kr_put_le32(want + 0, 1);
    kr_put_le32(want + 4, 0x1234);
    kr_put_le32(want + 8, 17);
    memcpy(want + 12, "vmnic0", 6);
    memcpy(want + 76, "uplinks", 7);
    kr_put_le32(want + 157, 77);
    kr_put_le32(want + 161, 5);
    kr_put_le32(want + 165, 1);
    kr_put_le32(want + 173, 1);
    kr_put_le32(want + 177, 2);
    kr_put_le32(want + 181, 10000);
    kr_put_le32(want + 185, 1);
    kr_put_le32(want + 189, 0x3);
    // The VLAN map starts at byte 193, so its last byte, 511, is at 704.
    want[193] = 0x02;
    want[704] = 0x80;
    // Comparing single bytes makes a failure name the offset.
    for (size_t i = 0; i < sizeof rec; i++) EXPECT_EQ(rec[i], want[i]) << "byte " << i;
}

// A virtual port uses the same layout with kind 2 at the start. Word 169 is filled only here, and
// word 185 carries the enabled state.
TEST_F(PdInfo, VirtualRecordLeavesTheUplinkFieldsZero)
{
    vport();
    uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
    memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(call(428, 60, rec), 0u);
    uint8_t want[KR_DRAVIK_PORT_INFO_SIZE] = {};
    kr_put_le32(want + 0, 2);
    kr_put_le32(want + 4, 0x4321);
    kr_put_le32(want + 8, 60);
    memcpy(want + 12, "vm1.eth0", 8);
    memcpy(want + 76, "web", 3);
    kr_put_le32(want + 157, 300);
    kr_put_le32(want + 165, 1);
    kr_put_le32(want + 169, 1);
    kr_put_le32(want + 185, 2);
    for (size_t i = 0; i < sizeof rec; i++) EXPECT_EQ(rec[i], want[i]) << "byte " << i;
}

TEST_F(PdInfo, Refusals)
{
    uplink();
    vport();
    create(5, KR_PORT_TYPE_VIRT);
    create(18, KR_PORT_TYPE_PHYS);                        // no physical entry holds LTL 18
    create(61, KR_PORT_TYPE_VIRT);                        // nor a virtual one LTL 61
    struct Case {
        const char *name;
        uint32_t ltl;
        const char *line;   // the log line the refusal writes ("" none)
    };
    // LTL 19 was never created and 569 is beyond the table; both are refused without a log line.
    // The other three have a port entry but lack what the record is built from.
    const Case cases[] = {
        {"uplink LTL whose entry is not in use", 19, ""},
        {"LTL above the table", 569, ""},
        {"in use but neither uplink nor virtual", 5, "Not a phy/veth ltl 5"},
        {"uplink without a physical entry", 18, "Error getting local phys port for LTL 18"},
        {"virtual port without a host port", 61, "Error getting local veth port for LTL 61"},
    };
    // The refusals' lines are looked for in the log, so these levels must be on before the loop.
    kr_debug_print_dravik |= KR_LVL_DEBUG | KR_LVL_WARNING;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
        // This is the function's -1 seen through the unsigned result of the handler.
        EXPECT_EQ(call(428, c.ltl, rec), 0xFFFFFFFFu);
        bool seen = false;
        for (const std::string &l : dp_test::log_lines()) seen |= l.find(c.line) != std::string::npos;
        EXPECT_TRUE(seen || *c.line == 0) << c.line;
    }
    EXPECT_EQ(kr_get_dravik_port_info(17, nullptr), -1);
    // A physical entry whose host port id is 0 is refused too.
    kr_phys_port_table[0].port_id = 0;
    uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
    EXPECT_EQ(kr_get_dravik_port_info(17, rec), -1);
}

// The record has eight 64-bit counters in bytes 0 to 63, then nine 32-bit times: the last clear at
// 64 and one for each counter.
TEST_F(PdInfo, PacketStatisticsRecordAndClear)
{
    // The counters belong to the whole process, so they are cleared first to drop what earlier
    // tests left.
    ASSERT_EQ(call(647, 0, nullptr), 0u);
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    uint8_t rec[KR_PD_PKTSTATS_SIZE];
    ASSERT_EQ(call(646, 0, rec), 0u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(kr_get_le64(rec + 8 * i), 0u) << i;
    // The clock is read just after the clear, so two seconds of tolerance cover a tick in between.
    EXPECT_NEAR((double)kr_get_le32(rec + 64), (double)(uint32_t)now.sec, 2.0);
    for (int i = 1; i < 9; i++) EXPECT_EQ(kr_get_le32(rec + 64 + 4 * i), 0u) << "never increased " << i;

    // Each refusal kind a different number of times; the transmit kinds that
    // are not listed count as "Other", as do the injection kinds.
    struct Kind {
        bool tx;
        VMK_ReturnStatus status;
    };
    // The order is that of the counters in the record. Kind i is counted i + 1 times, so a swapped
    // pair would show as wrong numbers.
    const Kind kinds[8] = {{true, VMK_NOT_READY},  {true, VMK_NOT_FOUND},  {true, VMK_NO_RESOURCES},
                           {true, VMK_NOT_SUPPORTED}, {true, VMK_BUSY},    {false, VMK_NOT_READY},
                           {false, VMK_NOT_FOUND}, {false, VMK_NO_RESOURCES}};
    for (int i = 0; i < 8; i++) rq9v::count_drop(kinds[i].tx, kinds[i].status, (uint32_t)(i + 1));
    rq9v::count_drop(true, VMK_FAILURE, 100);   // "Other" again
    memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(call(646, 0, rec), 0u);
    const uint64_t want[8] = {1, 2, 3, 4, 5 + 100, 6, 7, 8};
    for (int i = 0; i < 8; i++) EXPECT_EQ(kr_get_le64(rec + 8 * i), want[i]) << i;
    for (int i = 0; i < 9; i++) EXPECT_NEAR((double)kr_get_le32(rec + 64 + 4 * i), (double)(uint32_t)now.sec, 2.0) << i;
    EXPECT_EQ(call(646, 0, nullptr), 1u);

    EXPECT_EQ(call(647, 0, nullptr), 0u);
    ASSERT_EQ(call(646, 0, rec), 0u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(kr_get_le64(rec + 8 * i), 0u) << i;
    // A clear also removes the times of last increase; word 0 is left out because it holds the
    // time of the clear.
    for (int i = 1; i < 9; i++) EXPECT_EQ(kr_get_le32(rec + 64 + 4 * i), 0u) << i;
}

// One switch drives two modules. Setting it writes both, and reading it gives 1 only when both are
// on.
TEST_F(PdInfo, HostLogSwitchOfBothSiblings)
{
    uint8_t buf[4];
    auto get = [&] {
        // The filler shows that the handler wrote all four bytes of the answer.
        kr_put_le32(buf, 0xDEADBEEF);
        EXPECT_EQ(call(587, 0, buf), 0u);
        return kr_get_le32(buf);
    };
    auto set = [&](uint32_t v) {
        kr_put_le32(buf, v);
        return call(585, 0, buf);
    };
    // Any nonzero value such as 7 is stored as 1 in both modules.
    EXPECT_EQ(set(7), 0u);
    EXPECT_EQ(wyr_l2_log_check(), 1u);
    EXPECT_EQ(wyr_rq9v_log_check(), 1u);
    EXPECT_EQ(get(), 1u);
    wyr_set_rq9v_logging(0);   // only one of the two copies its lines
    EXPECT_EQ(get(), 0u);
    wyr_set_rq9v_logging(1);
    // The same check with the roles exchanged, so the answer cannot come from one module alone.
    wyr_set_l2_logging(0);
    EXPECT_EQ(get(), 0u);
    EXPECT_EQ(set(0), 0u);
    EXPECT_EQ(wyr_l2_log_check(), 0u);
    EXPECT_EQ(wyr_rq9v_log_check(), 0u);
    EXPECT_EQ(get(), 0u);
    EXPECT_EQ(call(585, 0, nullptr), 1u);
    EXPECT_EQ(call(587, 0, nullptr), 1u);
}

}  // namespace
