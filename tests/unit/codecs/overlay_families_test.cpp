// The virtual-zone, LISP and security-group records against arrays written
// by hand (the peer's own writer), and the byte images their agents hand on.
#include "codec_test_util.h"
#include "kr_lisp_codecs.h"
#include "kr_wqs_sxp_codecs.h"
#include "sup_tlv.h"
#include "vsim_codecs.h"

#include <cstring>
#include <memory>

namespace {

using sup_peer::tlv_writer;

class OverlayFamilies : public CodecTest {};

sup_peer::tlv_writer intf(uint32_t if_index, uint8_t type, uint32_t status)
{
    tlv_writer w;
    w.u32(1, if_index).u8(2, type).u32(3, status);
    return w;
}

TEST_F(OverlayFamilies, VirtualZoneAddRecordGrowsByItsInterfaces)
{
    struct Case {
        const char *name;
        uint32_t count;
        int32_t size;
    } cases[] = {{"no interfaces, no TLV 10", 0, 13}, {"three interfaces", 3, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tlv_writer w;
        w.u16(4, 0x1234).u8(5, 9).u8(6, 1).u8(7, 2).u32(8, 0xA1B2C3D4).u32(9, c.count);
        for (uint32_t i = 0; i < c.count; i++) w.nested(10, intf(0x1a000010 + i, uint8_t(i), 0x01020300 + i));
        bytes a = w.finish();
        EXPECT_EQ(c.size, vsim_vzone_dov_dpa_shared_get_struct_sz(a.data(), int32_t(a.size())));
        vsim_vzone_dov_dpa_shared_t *z = own(decode_with(vsim_vzone_dov_dpa_shared_to_struct, a));
        ASSERT_NE(nullptr, z);
        EXPECT_EQ(0x1234, z->zone_id);
        EXPECT_EQ(1, z->enabled);
        EXPECT_EQ(2, z->default_action);
        EXPECT_EQ(0xA1B2C3D4u, z->value_8);
        ASSERT_EQ(c.count, vsim_intf_info_get_sz(z));
        for (uint32_t i = 0; i < c.count; i++) {
            vsim_intf_info_t e;
            std::memcpy(&e, reinterpret_cast<const uint8_t *>(z) + 13 + 9 * i, sizeof e);
            EXPECT_EQ(0x1a000010 + i, e.if_index);
            EXPECT_EQ(i, e.if_type);
            EXPECT_EQ(0x01020300 + i, e.status);
        }
    }
}

TEST_F(OverlayFamilies, VirtualZoneDeleteAndItsReplyAreOneArray)
{
    const bytes wire = {0x00, 0x00, 0x00, 0x02, 0x00, 0x0b, 0x00, 0x02, 0x00, 0x07,
                        0x00, 0x0c, 0x00, 0x04, 0x00, 0x00, 0x00, 0x09};
    EXPECT_EQ(6, vsim_vzone_delete_get_struct_sz(wire.data(), int32_t(wire.size())));
    vsim_vzone_delete_t *d = own(decode_with(vsim_vzone_delete_to_struct, wire));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(7, d->zone_id);
    EXPECT_EQ(9u, d->value_12);
    EXPECT_EQ(18u, vsim_vzone_delete_get_tlv_sz(d));
    EXPECT_EQ(wire, encode_with(vsim_vzone_delete_to_tlv, *d));
}

TEST_F(OverlayFamilies, LispPortConfigurationWithTwoInterfaces)
{
    bytes a = tlv_writer().u32(1, 1).u32(2, 0x0A000001).u32(3, 0xFFFFFF00).u32(4, 2).u32(5, 0x1a000001).u32(5, 0x1a000002).finish();
    EXPECT_EQ(24, kr_lisp_port_ipv4_config_get_struct_sz(a.data(), int32_t(a.size())));
    kr_lisp_port_ipv4_config_t *p = own(decode_with(kr_lisp_port_ipv4_config_to_struct, a));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(2u, kr_lisp_port_ipv4_config_get_sz(p));
    EXPECT_EQ(0x0A000001u, p->gateway);
    EXPECT_EQ(0x1a000002u, p->if_index[1]);
}

TEST_F(OverlayFamilies, LispStatisticsOfTwoThousandEntriesTravelWhole)
{
    constexpr uint32_t n = 2000;
    constexpr size_t size = 4 + n * 18;
    static_assert(size == 36004);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    auto *m = reinterpret_cast<kr_lisp_eid_stats_msg_t *>(buf.get());
    ASSERT_EQ(0u, kr_lisp_eid_stats_msg_init(m, size));
    m->num_entries = n;
    for (uint32_t i = 0; i < n; i++) {
        kr_lisp_eid_stats_t e{0x0A000000 + i, uint16_t(8 + i % 25), i * 3, i * 5 + 1, i * 7 + 2};
        std::memcpy(buf.get() + 4 + 18 * i, &e, sizeof e);
    }
    bytes a = encode_with(kr_lisp_eid_stats_msg_to_tlv, *m);
    // Count and TLV 1, then per entry TLV 2 over an inner array of five TLVs.
    EXPECT_EQ(4u + 8 + n * (4 + 4 + 8 + 6 + 8 + 8 + 8), a.size());
    EXPECT_EQ(int32_t(size), kr_lisp_eid_stats_msg_get_struct_sz(a.data(), int32_t(a.size())));
    kr_lisp_eid_stats_msg_t *back = own(decode_with(kr_lisp_eid_stats_msg_to_struct, a));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, std::memcmp(buf.get(), back, size));
}

TEST_F(OverlayFamilies, SxpSettingsTravelAsOneWordDeviceTrackingFirst)
{
    struct Case {
        uint8_t sxp, tracking;
        bytes value;
    } cases[] = {{1, 0, {0x00, 0x01}}, {1, 1, {0x01, 0x01}}, {0, 1, {0x01, 0x00}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.sxp) * 10 + c.tracking);
        kr_wqs_sxp_global_config_msg_t m{};
        kr_wqs_sxp_global_config_t s{c.sxp, c.tracking};
        std::memcpy(reinterpret_cast<uint8_t *>(&m) + 6, &s, sizeof s);
        bytes a = encode_with(kr_wqs_sxp_global_config_msg_to_tlv, m);
        EXPECT_EQ(c.value, tlv_value(a, 8));
        kr_wqs_sxp_global_config_msg_t *d = own(decode_with(kr_wqs_sxp_global_config_msg_to_struct, a));
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(0, std::memcmp(&s, reinterpret_cast<const uint8_t *>(d) + 6, 2)) << "the bytes as they lay";
    }
}

TEST_F(OverlayFamilies, SgtConfigurationAndItsReply)
{
    bytes a = tlv_writer().u16(6, 5).u32(7, 9).u16(1, 100).u16(2, 50).u32(3, 0).u32(4, 3)
                  .u32(5, 0x1a000001).u32(5, 0x1a000002).u32(5, 0x1a000003).finish();
    EXPECT_EQ(30, kr_wqs_sxp_sgt_config_get_struct_sz(a.data(), int32_t(a.size())));
    kr_wqs_sxp_sgt_config_t *c = own(decode_with(kr_wqs_sxp_sgt_config_to_struct, a));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(3u, kr_wqs_sxp_sgt_config_get_num_entries(c));
    EXPECT_EQ(100, c->sgt);
    EXPECT_EQ(0x1a000003u, c->if_index[2]);

    kr_wqs_sxp_rix_resp_msg_t r{c->req_a, 0x24442, c->req_b, 0};
    bytes out = encode_with(kr_wqs_sxp_rix_resp_msg_to_tlv, r);
    EXPECT_EQ((bytes{0x00, 0x05}), tlv_value(out, 6));
    EXPECT_EQ((bytes{0x00, 0x00, 0x00, 0x09}), tlv_value(out, 7));
    EXPECT_EQ((bytes{0x00, 0x02, 0x44, 0x42}), tlv_value(out, 23));
}

// The requests are sized within the length they came with: never by trust,
// and not when a TLV runs past it.
TEST_F(OverlayFamilies, SxpRequestsAreSizedWithinTheirLength)
{
    bytes sgt = tlv_writer().u16(6, 5).u32(4, 1).u32(5, 0x1a000001).finish();
    bytes cfg = tlv_writer().u16(6, 5).u32(7, 9).u16(8, 1).finish();
    struct Case {
        const char *name;
        int32_t (*size)(const tlv_array_t *, int32_t);
        bytes a;
    } cases[] = {{"SGT configuration", kr_wqs_sxp_sgt_config_get_struct_sz, sgt},
                 {"settings", kr_wqs_sxp_global_config_msg_get_struct_sz, cfg}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.size(c.a.data(), int32_t(c.a.size())), 0);
        EXPECT_EQ(-1, c.size(c.a.data(), 0)) << "no length: not sized";
        bytes cut(c.a.begin(), c.a.end() - 1);
        EXPECT_EQ(-1, c.size(cut.data(), int32_t(cut.size()))) << "last TLV past the payload";
    }
}

TEST_F(OverlayFamilies, BindingAddressIsItsTwentyBytesAsStored)
{
    kr_wqs_sxp_ipsgt_be_list_t head{1};
    uint8_t buf[4 + 44] = {};
    std::memcpy(buf, &head, 4);
    kr_wqs_sxp_ipaddr_t addr{};
    addr.addr_type = 1;
    const uint8_t ip[4] = {0x0A, 0x01, 0x02, 0x03};
    std::memcpy(addr.addr, ip, 4);
    kr_wqs_sxp_ipsgt_be_t be{};
    std::memcpy(be.addr, &addr, sizeof addr);
    be.sgt = 100;
    be.learn_code = 2;
    be.command = 1;
    std::memcpy(buf + 4, &be, sizeof be);
    bytes a = encode_with(kr_wqs_sxp_ipsgt_be_list_to_tlv, *reinterpret_cast<kr_wqs_sxp_ipsgt_be_list_t *>(buf));
    bytes inner = tlv_value(a, 22);
    bytes value = tlv_value(inner, 16);
    ASSERT_EQ(20u, value.size());
    EXPECT_EQ((bytes{0x01, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x02, 0x03}), bytes(value.begin(), value.begin() + 8));
    EXPECT_EQ(bytes(12, 0), bytes(value.begin() + 8, value.end()));
    EXPECT_EQ((bytes{0x00, 0x64}), tlv_value(inner, 1));
}

}   // namespace
