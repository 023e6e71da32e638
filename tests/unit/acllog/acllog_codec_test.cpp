// The ACL-logging codec family against the supervisor peer's own encoding:
// the address union's byte vectors, the peer's requests decoded, the reply
// read back by the peer, and the records' defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_acllog_codecs.h"
#include "kr_bytes.h"
#include "krheap.h"
#include "sup_acllog.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each test runs on a fresh agent heap, and TearDown expects no bytes in use before it gives the
// heap up. An encoder or decoder result that a test does not hand back to kr_heap_free therefore
// fails that test.
class AcllogCodec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kr_agent_heap_init(), 0); }
    void TearDown() override
    {
        EXPECT_EQ(kr_agent_heap->bytes, 0u);
        kr_agent_heap_exit();
    }
    static const tlv_array_t *arr(const bytes &b) { return reinterpret_cast<const tlv_array_t *>(b.data()); }
};

TEST_F(AcllogCodec, TheAddressUnion)
{
    // Stored IPv4 addresses are little-endian and go out high octet first: 01 00 00 0a becomes 0a
    // 00 00 01. IPv6 bytes keep their order. Types 0 and 1 share TLV type 9, only type 2 uses 10.
    struct Case {
        uint32_t type;
        bytes addr;   // the union's bytes as stored
        bytes tlv;
    } cases[] = {
        {1, {0x01, 0x00, 0x00, 0x0a}, {0x00, 0x09, 0x00, 0x04, 0x0a, 0x00, 0x00, 0x01}},
        {0, {0x04, 0x03, 0x02, 0x01}, {0x00, 0x09, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}},
        {2, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
         {0x00, 0x0a, 0x00, 0x10, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        uint8_t rec[KR_ACLLOG_IPADDR_SIZE] = {};
        kr_put_le32(rec, c.type);
        memcpy(rec + 4, c.addr.data(), c.addr.size());
        EXPECT_EQ(kr_acllog_ipaddr_u_get_tlv_sz(rec), c.tlv.size());
        void *value = nullptr;
        uint32_t len = 0, must_free = 0;
        ASSERT_EQ(kr_acllog_ipaddr_u_to_tlv(rec, 1, &value, &len, &must_free), 0u);
        EXPECT_EQ(bytes((uint8_t *)value, (uint8_t *)value + len), c.tlv);
        // A must_free of 1 makes the value the caller's to free, which the next line does.
        EXPECT_EQ(must_free, 1u);
        kr_heap_free(kr_agent_heap, value);

        uint8_t back[KR_ACLLOG_IPADDR_SIZE] = {};
        // The type is set before decoding because TLV type 9 stands for both 0 and 1, and the
        // comparison below covers the type field too.
        kr_put_le32(back, c.type);
        ASSERT_EQ(kr_acllog_ipaddr_u_to_struct(back, c.tlv.data(), (uint32_t)c.tlv.size(), 1), 0u);
        EXPECT_EQ(memcmp(back, rec, sizeof rec), 0);
    }
    uint8_t v4[KR_ACLLOG_IPADDR_SIZE] = {};
    kr_put_le32(v4 + 4, 0x0a000001);
    EXPECT_EQ(kr_get_le32(v4 + 4), 0x0a000001u) << "host order, first octet high";

    // A TLV longer than what is left, an unknown type, an address type above 2.
    uint8_t rec[KR_ACLLOG_IPADDR_SIZE] = {};
    // This header claims 8 bytes where only 4 follow. The next vector has a correct length, but
    // its type 0x0b is neither 9 nor 10.
    bytes over = {0x00, 0x09, 0x00, 0x08, 1, 2, 3, 4};
    bytes other = {0x00, 0x0b, 0x00, 0x04, 1, 2, 3, 4};
    EXPECT_EQ(kr_acllog_ipaddr_u_to_struct(rec, over.data(), (uint32_t)over.size(), 1), 73u);
    EXPECT_EQ(kr_acllog_ipaddr_u_to_struct(rec, other.data(), (uint32_t)other.size(), 1), 73u);
    // For an unknown address type the size comes back as -1 along with status 73, and a null size
    // pointer still gets the same status.
    kr_put_le32(rec, 3);
    int32_t size = 0;
    EXPECT_EQ(kr_acllog_ipaddr_u_build(rec, &size, nullptr), 73u);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(kr_acllog_ipaddr_u_build(rec, nullptr, nullptr), 73u);

    // The whole address record by its own codec set, through the union.
    kr_acllog_ipaddr_t a{};
    a.addr_type = 1;
    kr_put_le32(a.addr, 0x0a000001);
    uint8_t *tlv = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_acllog_ipaddr_to_tlv(&a, &tlv, &alloc, 0, &used, 0), 0u);
    bytes enc(tlv, tlv + used);
    kr_heap_free(kr_agent_heap, tlv);
    EXPECT_EQ(enc, (bytes{0, 0, 0, 2, 0, 7, 0, 4, 0, 0, 0, 1, 0, 8, 0, 8, 0, 9, 0, 4, 0x0a, 0, 0, 1}));
    kr_acllog_ipaddr_t *d = nullptr;
    // With flags 0 the decoder allocates the record itself, so d starts null and is freed below.
    ASSERT_EQ(kr_acllog_ipaddr_to_struct(&d, arr(enc), (int32_t)enc.size(), 0), 0u);
    EXPECT_EQ(memcmp(d, &a, sizeof a), 0);
    kr_heap_free(kr_agent_heap, d);
}

TEST_F(AcllogCodec, ThePeersRequestsAndTheReply)
{
    sup_acllog::config c;
    c.timeout = 77;
    c.servers[1] = {1, 0x0a000002, 1514, 5};
    bytes m = sup_acllog::build_config(1, 0xdeadbeef, c);
    // 110 is 2 bytes of flags, 4 of request id and the 104-byte configuration block.
    ASSERT_EQ(kr_acllog_config_msg_get_struct_sz(arr(m), (int32_t)m.size()), 110);
    kr_acllog_config_msg_t rec{};
    // TLVU_CALLER_RECORD makes the decoder fill the record p already points at, so there is
    // nothing to free afterwards.
    kr_acllog_config_msg_t *p = &rec;
    ASSERT_EQ(kr_acllog_config_msg_to_struct(&p, arr(m), (int32_t)m.size(), TLVU_CALLER_RECORD), 0u);
    // The unary plus makes a temporary copy, since the macro takes its arguments by reference and
    // a field of a packed record cannot be bound to one.
    EXPECT_EQ(+rec.req_flags, 1);
    EXPECT_EQ(+rec.req_id, 0xdeadbeefu);
    EXPECT_EQ(memcmp(&rec.config, sup_acllog::config_block(c).data(), 104), 0) << "carried raw";

    bytes cm = sup_acllog::build_cmd(3, 2, 99);
    kr_acllog_cmd_msg_t cr{};
    kr_acllog_cmd_msg_t *cp = &cr;
    ASSERT_EQ(kr_acllog_cmd_msg_to_struct(&cp, arr(cm), (int32_t)cm.size(), TLVU_CALLER_RECORD), 0u);
    EXPECT_EQ(+cr.req_flags, 3);
    EXPECT_EQ(+cr.cmd, 2);
    EXPECT_EQ(+cr.req_id, 99u);
    // Cut short: the decoder reads nothing past the length it was given.
    EXPECT_LT(kr_acllog_cmd_msg_get_struct_sz(arr(cm), (int32_t)cm.size() - 1), 0);

    // Every non-zero field has a different value, so two fields swapped by either side would show.
    kr_acllog_resp_msg_t r{7, 2, 0x01020304, 0, 12, 34};
    // The buffer is exactly as long as the sizing call says. The encoder must then report the same
    // number used, which keeps the two functions in step.
    uint32_t n = kr_acllog_resp_msg_get_tlv_sz(&r);
    bytes out(n);
    uint8_t *buf = out.data();
    uint32_t alloc = n, used = 0;
    ASSERT_EQ(kr_acllog_resp_msg_to_tlv(&r, &buf, &alloc, 0, &used, TLVU_CALLER_BUFFER), 0u);
    EXPECT_EQ(used, n);
    sup_acllog::reply pr;
    ASSERT_TRUE(sup_acllog::parse_reply(out, &pr));
    EXPECT_EQ(pr.req_flags, 7);
    EXPECT_EQ(pr.cmd, 2);
    EXPECT_EQ(pr.req_id, 0x01020304u);
    EXPECT_EQ(pr.deny_flows, 12);
    EXPECT_EQ(pr.allow_flows, 34);
}

TEST_F(AcllogCodec, Defaults)
{
    uint8_t c[KR_ACLLOG_C_SIZE];
    // The 0xee fill exposes any byte the initialiser leaves unwritten. The same is done for the
    // two records below.
    memset(c, 0xee, sizeof c);
    kr_acllog_config_default_init(c, sizeof c);
    EXPECT_EQ(bytes(c, c + sizeof c), sup_acllog::config_block(sup_acllog::config{}));
    uint8_t m[110];
    memset(m, 0xee, sizeof m);
    kr_acllog_config_msg_default_init(m, sizeof m);
    EXPECT_EQ(kr_get_le16(m), 0);
    EXPECT_EQ(kr_get_le32(m + 2), 0u);
    // The configuration block starts at offset 6, after the flags and the request id, and must
    // equal the stand-alone default block.
    EXPECT_EQ(bytes(m + 6, m + 110), sup_acllog::config_block(sup_acllog::config{}));
    uint8_t s[KR_ACLLOG_SRVR_SIZE];
    memset(s, 0xee, sizeof s);
    kr_acllog_srvr_default_init(s, sizeof s);
    EXPECT_EQ(bytes(s, s + sizeof s), bytes(sizeof s, 0)) << "a server entry alone has port 0";
}

}  // namespace
