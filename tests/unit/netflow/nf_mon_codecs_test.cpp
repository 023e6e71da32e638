// The monitor, timer, binding and show records: the peer's bytes decoded
// into the byte images the data path takes, compared with images written
// here by hand; the binding's interface converter in both directions; and
// the show answer as the peer reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_nf_codecs.h"
#include "netflow_env.h"
#include "sup_pdl_nf.h"
#include "sup_tlv.h"

namespace {

namespace nf = sup_pdl_nf;
using bytes = std::vector<uint8_t>;

void put(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
void put_text(bytes &b, size_t at, const std::string &s) { memcpy(b.data() + at, s.data(), s.size()); }

template <class T> bytes image(const T *rec, size_t n)
{
    const auto *p = reinterpret_cast<const uint8_t *>(rec);
    return bytes(p, p + n);
}

// What the agent's encoder of 'rec' writes, as the peer reads it.
template <class T, class Enc> sup_peer::tlv_view encoded(const T *rec, Enc enc)
{
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    EXPECT_EQ(enc(rec, &arr, &alloc, 0, &used, 0), 0u);
    sup_peer::tlv_view v;
    EXPECT_TRUE(arr != nullptr && v.load(bytes(arr, arr + used)));
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
    return v;
}

class NfMonCodecs : public netflow_test::FlowLib {};

TEST_F(NfMonCodecs, MonitorRecordIsTheHandWrittenImage)
{
    nf::monitor m;
    m.name = std::string(64, 'n');   // no room for a NUL
    m.desc = "five tuple";
    m.id = 0x01020304;
    m.cache_size = 4096;
    m.cache_type = 2;
    m.def_name = "def";
    m.master_name = "master";
    m.template_name = "tmpl";
    m.exporter = "";
    m.sampler = "s";
    m.template_id = 0x0A0B;
    m.exporter_version = 9;
    m.word_m = 0x11223344;
    m.word_n = 0x55667788;
    m.template_timeout = 600;
    const bytes enc = nf::encode_monitor(m);
    kr_nf_flow_mon_t *rec = nullptr;
    ASSERT_EQ(kr_nf_flow_mon_to_struct(&rec, enc.data(), (int32_t)enc.size(), 0), 0u);

    bytes want(475, 0);
    put_text(want, 0, m.name);
    put_text(want, 64, "five tuple");
    put(want, 128, 0x01020304);
    put(want, 132, 4096);
    put(want, 136, 2);
    put_text(want, 140, "def");
    put_text(want, 204, "master");
    put_text(want, 268, "tmpl");
    put_text(want, 396, "s");
    want[460] = 0x0B;
    want[461] = 0x0A;
    want[462] = 9;
    put(want, 463, 0x11223344);   // odd offsets: the record is byte-packed
    put(want, 467, 0x55667788);
    put(want, 471, 600);
    EXPECT_EQ(image(rec, 475), want);

    // Encoded again, the name still travels as its 64 bytes, one TLV each.
    sup_peer::tlv_view v = encoded(rec, kr_nf_flow_mon_to_tlv);
    EXPECT_EQ(v.all(1).size(), 64u);
    kr_heap_free(kr_agent_heap, rec);
}

TEST_F(NfMonCodecs, AttributesAndBindingAreTheHandWrittenImages)
{
    nf::attributes a;
    a.name = "mon-a";
    a.active = 120;
    a.inactive = 30;
    a.permanent = 3600;
    const bytes ae = nf::encode_attributes(a);
    kr_flow_mon_attributes_t *ar = nullptr;
    ASSERT_EQ(kr_flow_mon_attributes_to_struct(&ar, ae.data(), (int32_t)ae.size(), 0), 0u);
    bytes want(76, 0);
    put_text(want, 0, "mon-a");
    put(want, 64, 120);
    put(want, 68, 30);
    put(want, 72, 3600);
    EXPECT_EQ(image(ar, 76), want);
    kr_heap_free(kr_agent_heap, ar);

    nf::binding b;
    b.kind = 0;
    b.value = 0x0A0B0C0D;
    b.direction = 1;
    b.traffic = 1;
    b.name = "mon-a";
    const bytes be = nf::encode_binding(b);
    kr_flow_mon_if_config_t *br = nullptr;
    ASSERT_EQ(kr_flow_mon_if_config_to_struct(&br, be.data(), (int32_t)be.size(), 0), 0u);
    bytes bw(92, 0);
    put(bw, 0, 0x0A0B0C0D);
    bw[4] = 0;
    put(bw, 8, 1);
    put(bw, 12, 1);
    put_text(bw, 16, "mon-a");
    EXPECT_EQ(image(br, 92), bw);
    kr_heap_free(kr_agent_heap, br);
}

TEST_F(NfMonCodecs, BindingInterfaceByKind)
{
    struct Case {
        uint8_t kind;
        uint32_t value;
        bytes wire;
    };
    const Case cases[] = {{2, 100, {0x02, 0x00, 0x64}},
                          {1, 0x31, {0x01, 0x00, 0x00, 0x00, 0x31}},
                          {0, 0x0A0B0C0D, {0x00, 0x0A, 0x0B, 0x0C, 0x0D}},
                          {5, 9, {0x05}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        kr_flow_mon_if_config_t rec{};
        kr_flow_mon_if_config_init(&rec, sizeof rec);
        memcpy(rec.intf_value, &c.value, 4);
        rec.intf_kind = c.kind;
        sup_peer::tlv_view v = encoded(&rec, kr_flow_mon_if_config_to_tlv);
        const bytes *iv = v.get_any(1);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(*iv, c.wire);
        // And back, from the peer's own bytes.
        nf::binding b;
        b.kind = c.kind;
        b.value = c.value;
        const bytes enc = nf::encode_binding(b);
        kr_flow_mon_if_config_t *back = nullptr;
        ASSERT_EQ(kr_flow_mon_if_config_to_struct(&back, enc.data(), (int32_t)enc.size(), 0), 0u);
        uint32_t got = 0;
        memcpy(&got, back->intf_value, 4);
        EXPECT_EQ(back->intf_kind, c.kind);
        EXPECT_EQ(got, c.kind <= 1 ? c.value : c.kind == 2 ? c.value & 0xFFFF : 0u);
        kr_heap_free(kr_agent_heap, back);
    }
}

TEST_F(NfMonCodecs, BindingWithoutInterfaceAndShortInterfaces)
{
    // Neither an interface nor a direction TLV: the defaults.
    sup_peer::tlv_writer w;
    w.u32(3, 1);
    const bytes bare = w.finish();
    kr_flow_mon_if_config_t *rec = nullptr;
    ASSERT_EQ(kr_flow_mon_if_config_to_struct(&rec, bare.data(), (int32_t)bare.size(), 0), 0u);
    uint32_t value = 1;
    memcpy(&value, rec->intf_value, 4);
    EXPECT_EQ(rec->intf_kind, 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(uint32_t{rec->direction}, 2u);
    kr_heap_free(kr_agent_heap, rec);

    // A value shorter than its kind needs fails the decode instead of being
    // read past.
    for (const bytes &v : {bytes{0x00, 1, 2, 3}, bytes{0x01}, bytes{0x02, 0x64}}) {
        sup_peer::tlv_writer s;
        s.raw(1, v.data(), v.size()).u32(2, 0);
        const bytes a = s.finish();
        kr_flow_mon_if_config_t *r = nullptr;
        EXPECT_NE(kr_flow_mon_if_config_to_struct(&r, a.data(), (int32_t)a.size(), 0), 0u) << int(v[0]);
        if (r != nullptr) kr_heap_free(kr_agent_heap, r);
    }
}

TEST_F(NfMonCodecs, ShowAnswerCarriesAThousandTextBytes)
{
    const size_t n = sizeof(kr_nf_show_rsp_t) + 1000;
    auto *rsp = static_cast<kr_nf_show_rsp_t *>(kr_heap_alloc(kr_agent_heap, n));
    memset(rsp, 0, n);
    rsp->cookie.cur_cpu = 2;
    rsp->cookie.more_data = 1;
    rsp->data_size = 1000;
    memcpy(rsp->data, "short\n", 6);
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(kr_nf_show_rsp_to_tlv(rsp, &arr, &alloc, 0, &used, 0), 0u);
    nf::show_reply r;
    ASSERT_TRUE(nf::parse_show_reply(bytes(arr, arr + used), &r));
    EXPECT_EQ(r.data_size, 1000u);
    EXPECT_EQ(r.text_tlvs, 1000u);
    EXPECT_EQ(r.text, "short\n");
    EXPECT_EQ(r.c.cur_cpu, 2u);
    EXPECT_EQ(r.c.more_data, 1u);
    kr_heap_free(kr_agent_heap, arr);
    kr_heap_free(kr_agent_heap, rsp);

    // The request, from the peer.
    nf::cookie c;
    c.entry_key = 77;
    const bytes req = nf::show_request(1, "mon-a", c, 4);
    kr_nf_show_msg_t *m = nullptr;
    ASSERT_EQ(kr_nf_show_msg_to_struct(&m, req.data(), (int32_t)req.size(), 0), 0u);
    EXPECT_EQ(m->msg_type, 1);
    EXPECT_EQ(m->format, 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(m->monitor), "mon-a");
    EXPECT_EQ(uint32_t{m->cookie.entry_key}, 77u);
    kr_heap_free(kr_agent_heap, m);
}

}  // namespace
