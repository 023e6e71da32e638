// The SPAN agent against a running host's data path: its start and staged
// exit read back from the mirroring port, and the supervisor peer's session,
// filter and interface messages read back through the mirroring operations,
// each reply read field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krint32list.h"
#include "krspanagent.h"
#include "l2_env.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2_test;

constexpr uint32_t kVlan = 77;

struct ssn_info {
    uint32_t id = 0, dst = 0, md = 0, type = 0, erspan_id = 0, hdr = 0;
};

bool session(uint32_t ssn, ssn_info *out)
{
    bytes b(KR_SPAN_ALL_INFO_SIZE, 0);
    uint32_t count = (uint32_t)b.size();
    if (kr_dpa_call_indirect1(KR_OP_SPAN_GET_ALL_SESSIONS_INFO, 0, 5, b.data(), 0, &count) != 0) return false;
    const uint8_t *e = b.data() + 4 + ssn * 24;
    *out = {kr_get_le32(e), kr_get_le32(e + 4), kr_get_le32(e + 8), kr_get_le32(e + 12), kr_get_le32(e + 16),
            kr_get_le32(e + 20)};
    return out->id == ssn;
}

bytes listing(uint32_t op, uint32_t arg, uint32_t size)
{
    bytes b(size, 0);
    uint32_t count = size;
    EXPECT_EQ(kr_dpa_call_indirect1(op, arg, 5, b.data(), 0, &count), 0) << "operation " << op;
    return b;
}

std::vector<uint32_t> ltls(uint32_t op, uint32_t arg, uint32_t size)
{
    bytes b = listing(op, arg, size);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t l = kr_get_le32(b.data() + i);
        if (l == 0xFFFFFFFF) break;
        out.push_back(l);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint32_t> rx_sources(uint32_t ssn) { return ltls(KR_OP_GET_SPAN_SSN_RX_SOURCES, ssn, 512); }
std::vector<uint32_t> tx_sources(uint32_t ssn) { return ltls(KR_OP_GET_SPAN_SSN_TX_SOURCES, ssn, 512); }
std::vector<uint32_t> dests(uint32_t ssn)
{
    ssn_info s;
    if (!session(ssn, &s)) return {};
    return ltls(KR_OP_GET_SPAN_SSN_DESTS, s.md, 128);
}

std::vector<uint16_t> vlans_in(const uint8_t *bits)
{
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < 4096; i++)
        if ((bits[i >> 3] & (1u << (i & 7))) != 0) v.push_back((uint16_t)i);
    return v;
}

size_t mirror_calls()
{
    size_t n = 0;
    for (uint32_t op : {99u, 100u, 158u, 159u, 160u, 161u, 168u, 246u, 448u, 671u}) n += count_calls(op);
    return n;
}

uint32_t list_count(kr_int32_list_t &l) { return l.pool != nullptr ? kr_int32_list_count(&l) : 0; }

class SpanAgent : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        kr_debug_print_krspanagent = 0xFF;
        kr_span_send_response = agent_env::keep_reply;
        dp_set32(KR_OP_SPAN_CLEANUP, 0, 0);
        memcpy(kr_rix_rt_info.cfg_owner_mac, agent_env::kA.data(), 6);
        native_vlan = dp_read32(KR_OP_GET_PORT_NATIVE_VLAN, KR_SPAN_AGENT_LTL);
    }
    void TearDown() override
    {
        dp(KR_OP_SPAN_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
        dp_set32(KR_OP_SET_PORT_NATIVE_VLAN, KR_SPAN_AGENT_LTL, native_vlan);
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_span_send_response = kr_agent_send_response;
        kr_debug_print_krspanagent = KR_DEBUG_DEFAULT;
        Env::TearDown();
    }

    uint32_t native_vlan = 1;

    uint32_t status_reply()
    {
        uint32_t r = 0xBAD;
        EXPECT_TRUE(sup_peer::parse_span_result(answer(), &r));
        return r;
    }
    uint32_t ssn_msg(uint32_t action, uint32_t ssn, const mac6 &sup = agent_env::kA)
    {
        EXPECT_EQ(call(kr_span_handle_ssn_hw_prg, MTS_OPC_SPAN_SSN_HW_PRG, sup_peer::build_span_ssn(action, ssn, 0),
                       sup),
                  0);
        return status_reply();
    }
    uint32_t filter_msg(uint32_t action, uint32_t ssn, uint32_t dir, const std::vector<uint16_t> &vlans,
                        const mac6 &sup = agent_env::kA)
    {
        EXPECT_EQ(call(kr_span_handle_ssn_filter_prg, MTS_OPC_SPAN_SSN_FILTER_PRG,
                       sup_peer::build_span_filter(action, ssn, dir, vlans), sup),
                  0);
        return status_reply();
    }
    uint32_t if_msg(uint32_t action, uint32_t mode, uint32_t dir, uint32_t ssn, const std::vector<uint32_t> &ifs,
                    std::vector<sup_peer::span_if_item> *items, const mac6 &sup = agent_env::kA)
    {
        EXPECT_EQ(call(kr_span_handle_ssn_if_hw_prg, MTS_OPC_SPAN_SSN_IF_HW_PRG,
                       sup_peer::build_span_if(action, mode, dir, ssn, ifs), sup),
                  0);
        uint32_t r = 0xBAD;
        items->clear();
        EXPECT_TRUE(sup_peer::parse_span_if_items(answer(), &r, items));
        return r;
    }
};

// ---- Start and exit -------------------------------------------------------------------------------------

TEST_F(SpanAgent, StartPreparesTheMirroringPortAndExitUndoesItsBridgeDomain)
{
    ASSERT_EQ(dp_set32(KR_OP_SET_PORT_NATIVE_VLAN, KR_SPAN_AGENT_LTL, kVlan), 0);
    agent_env::clear_records();
    ASSERT_EQ(kr_span_agent_init(), 0);

    EXPECT_EQ(dp_read32(KR_OP_GET_SPAN_VLAN, 0), kVlan);
    const uint32_t hwbd = hwbd_of(kVlan);
    ASSERT_NE(hwbd, 0u) << "a bridge domain for the mirroring VLAN";
    uint8_t cbl[6] = {};
    kr_put_le16(cbl, kVlan);
    ASSERT_EQ(dp(KR_OP_GET_PORT_CBL_STATE, KR_SPAN_AGENT_LTL, 3, cbl, sizeof cbl), 0);
    EXPECT_EQ(cbl[2], 1) << "LTL 3 forwards in the VLAN";
    EXPECT_EQ(dp_read32(KR_OP_GET_PORT_IF_INDEX, KR_SPAN_AGENT_LTL), 0x15F00020u | (agent_env::kCard << 8));
    uint8_t card_mac[6] = {}, port_mac[6] = {};
    ASSERT_EQ(dp(KR_OP_GET_CARD_MAC_ADDRESS, KR_SPAN_AGENT_LTL, 1, card_mac, 6), 0);
    uint32_t c = 6;
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_PORT_MAC_ADDR, KR_SPAN_AGENT_LTL, 5, port_mac, 0, &c), 0);
    EXPECT_EQ(memcmp(card_mac, port_mac, 6), 0);
    mac6 m;
    memcpy(m.data(), card_mac, 6);
    uint8_t flags = 0;
    uint32_t ltl = 0;
    ASSERT_TRUE(lookup_mac(hwbd, m, &flags, &ltl)) << "the port's MAC is in the mirroring bridge domain";
    EXPECT_EQ(ltl, KR_SPAN_AGENT_LTL);
    EXPECT_NE(flags & KR_FTE_F_STATIC, 0);
    for (uint32_t opcode : {34834u, 34832u, 34833u, 34826u}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, opcode, &h), 0) << opcode;
    }

    // Exit removes the handlers in table order: removed already, each
    // removal's refusal names its opcode.
    for (uint32_t opcode : {34834u, 34832u, 34833u, 34826u}) kr_uninstall_agent_handler(opcode);
    const uint32_t agent_word = kr_debug_print_kragent;
    kr_debug_print_kragent |= KR_LVL_LOG;
    agent_env::clear_records();
    EXPECT_EQ(kr_span_agent_exit(), 0);
    kr_debug_print_kragent = agent_word;
    std::vector<std::string> refused;
    for (const std::string &l : log_lines())
        if (l.find("kr_uninstall_agent_handler failed") != std::string::npos) refused.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(refused, (std::vector<std::string>{"34834", "34832", "34833", "34826"}));
    EXPECT_EQ(hwbd_of(kVlan), 0u) << "the mirroring VLAN's bridge domain is destroyed";
    EXPECT_EQ(count_calls(KR_OP_GET_SPAN_VLAN), 1u);
    EXPECT_EQ(count_calls(KR_OP_DESTROY_HWBD, hwbd), 1u);
}

TEST_F(SpanAgent, WithoutTheNativeVlanTheBridgeDomainIsMadeForVlanOne)
{
    failing_ops().insert(KR_OP_GET_PORT_NATIVE_VLAN);
    ASSERT_EQ(kr_span_agent_init(), 0);
    EXPECT_TRUE(logged("SPAN_AGENT_INIT_ERROR (kr_span_agent_init) Error getting SPAN port native VLAN"));
    EXPECT_EQ(count_calls(KR_OP_SET_SPAN_VLAN), 0u);
    auto bd = calls_of(KR_OP_CREATE_BD);
    ASSERT_EQ(bd.size(), 1u);
    ASSERT_EQ(bd[0].sent.size(), (size_t)KR_BD_INFO_SIZE);
    EXPECT_EQ(kr_get_le16(bd[0].sent.data() + KR_BDI_VLAN), 1u);
    EXPECT_EQ(kr_get_le16(bd[0].sent.data() + KR_BDI_VDC), 1u);
    EXPECT_EQ(kr_get_le32(bd[0].sent.data() + KR_BDI_SWBD), 1u);
    auto fte = calls_of(KR_OP_ADD_BD_FT_ENTRY);
    ASSERT_EQ(fte.size(), 1u);
    EXPECT_EQ(fte[0].arg, 1u);
    failing_ops().clear();
    EXPECT_EQ(kr_span_agent_exit(), 0);
}

// Each failing step runs the staged exit from its stage: stages 1 to 4
// read the VLAN back and destroy its bridge domain, 5 and 6 do nothing.
TEST_F(SpanAgent, AFailedStartUnwindsFromItsStage)
{
    struct Case {
        uint32_t op;
        const char *text;
        bool bd_destroyed;
    } cases[] = {
        {KR_OP_SET_SPAN_VLAN, "Error setting SPAN VLAN", false},
        {KR_OP_CREATE_BD, "Failed creating SPAN BD", false},
        {KR_OP_GET_CARD_NUMBER, "Cannot get card number", true},
        {KR_OP_SET_PORT_IF_INDEX, "Failed to set SPAN LTL if_index", true},
        {KR_OP_GET_CARD_MAC_ADDRESS, "Cannot get SPAN MAC address", true},
        {KR_OP_SET_PORT_MAC_ADDR, "Failed to set port mac addr", true},
    };
    ASSERT_EQ(dp_set32(KR_OP_SET_PORT_NATIVE_VLAN, KR_SPAN_AGENT_LTL, kVlan), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        agent_env::clear_records();
        failing_ops() = {c.op};
        // The port-index agent reads the card number too: only the start's own call fails.
        EXPECT_EQ(kr_span_agent_init(), 1);
        failing_ops().clear();
        EXPECT_TRUE(logged(std::string("SPAN_AGENT_INIT_ERROR (kr_span_agent_init) ") + c.text));
        EXPECT_EQ(count_calls(KR_OP_GET_SPAN_VLAN), c.bd_destroyed ? 1u : 0u);
        EXPECT_EQ(count_calls(KR_OP_VLAN_LOOKUP_HWBD), c.bd_destroyed ? 1u : 0u);
        if (c.bd_destroyed) {
            EXPECT_EQ(count_calls(KR_OP_DESTROY_HWBD), 1u);
            EXPECT_EQ(hwbd_of(kVlan), 0u);
        }
        kr_agent_handler_t h = nullptr;
        EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, 34832, &h), 0) << "no handler installed";
        destroy_bds();
    }
    EXPECT_EQ(kr_span_agent_do_exit(9), 1);
    EXPECT_TRUE(logged("SPAN_AGENT_EXIT_CODE_ERROR Invalid failure code 9 given to kr_span_agent_do_exit"));
}

// ---- Sessions and filters -----------------------------------------------------------------------------------

TEST_F(SpanAgent, LocalAndRemoteSessionsAreMadeAndRemoved)
{
    ssn_info s;
    EXPECT_EQ(ssn_msg(0, 5), 0u);
    ASSERT_TRUE(session(5, &s));
    EXPECT_EQ(s.type, 0u);
    auto add = calls_of(KR_OP_ADD_SPAN_DATA);
    ASSERT_EQ(add.size(), 1u);
    bytes want(36, 0);
    want[0] = 5;
    EXPECT_EQ(add[0].sent, want) << "session 5, no destination, local";
    EXPECT_EQ(a->cache.span_cfg[5].session, 5u);
    EXPECT_EQ(ssn_msg(1, 5), 0u);
    EXPECT_FALSE(session(5, &s));
    EXPECT_EQ(count_calls(KR_OP_REMOVE_SPAN_DATA, 5), 1u);
    EXPECT_EQ(a->cache.span_cfg[5].session, 0u);

    sup_peer::erspan e;
    e.ssn = 9, e.dst_ip = 0x0a010203, e.ttl = 33, e.erspan_id = 700, e.mtu = 1400;
    e.ip_prec = 5, e.dscp = 46, e.hdr_version = 2;
    agent_env::clear_records();
    ASSERT_EQ(call(kr_span_handle_erspan_src_ssn_hw_prg, MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG, sup_peer::build_erspan(e)),
              0);
    EXPECT_EQ(status_reply(), 0u);
    auto er = calls_of(KR_OP_ADD_ERSPAN_DATA);
    ASSERT_EQ(er.size(), 1u);
    ASSERT_EQ(er[0].sent.size(), 36u);
    const uint32_t words[9] = {9, 0x0a010203, 2, 700, 33, 5, 46, 1400, 2};
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(kr_get_le32(er[0].sent.data() + 4 * i), words[i]) << "word " << i;
    ASSERT_TRUE(session(9, &s));
    EXPECT_EQ(s.type, 2u);
    EXPECT_EQ(s.erspan_id, 700u);
    EXPECT_EQ(s.hdr, 2u);
    e.action = 1;
    ASSERT_EQ(call(kr_span_handle_erspan_src_ssn_hw_prg, MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG, sup_peer::build_erspan(e)),
              0);
    EXPECT_EQ(status_reply(), 0u);
    EXPECT_FALSE(session(9, &s));

    // A data path that refuses the session (id 65 is beyond its table) gives -1.
    EXPECT_EQ(ssn_msg(0, 65), 0xFFFFFFFFu);
    // An unknown action touches nothing; a broken message answers the decoder's code.
    agent_env::clear_records();
    EXPECT_EQ(ssn_msg(7, 5), 0u);
    EXPECT_TRUE(logged("   action:             Unknown"));
    EXPECT_EQ(call(kr_span_handle_ssn_hw_prg, MTS_OPC_SPAN_SSN_HW_PRG, bytes{0, 0, 0, 9, 0, 1}), 0);
    EXPECT_EQ(status_reply(), (uint32_t)TLVU_E_TRUNCATED);
    EXPECT_EQ(call(kr_span_handle_ssn_hw_prg, MTS_OPC_SPAN_SSN_HW_PRG, bytes{}), 0);
    EXPECT_EQ(status_reply(), (uint32_t)TLVU_E_TRUNCATED);
    EXPECT_EQ(mirror_calls(), 0u);
}

TEST_F(SpanAgent, AVlanFilterSetsBitVForVlanVAndItsRemovalOnlyUpdatesTheCache)
{
    ASSERT_EQ(ssn_msg(0, 4), 0u);
    const std::vector<uint16_t> vlans = {1, 7, 8, 100, 4095};
    agent_env::clear_records();
    EXPECT_EQ(filter_msg(0, 4, 0, vlans), 0u);
    auto f = calls_of(KR_OP_SET_SPAN_FILTER);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].sent.size(), 520u);
    EXPECT_EQ(kr_get_le32(f[0].sent.data()), 4u);
    EXPECT_EQ(kr_get_le32(f[0].sent.data() + 4), 0u);
    EXPECT_EQ(vlans_in(f[0].sent.data() + 8), vlans);
    EXPECT_EQ(f[0].sent[8], 0x82) << "VLANs 1 and 7: bits 1 and 7 of the first byte";
    EXPECT_EQ(vlans_in(listing(KR_OP_GET_SPAN_SSN_FILTER_RX, 4, 512).data()), vlans);
    EXPECT_EQ(vlans_in(a->cache.span_cfg[4].rx_filter), vlans);

    EXPECT_EQ(filter_msg(0, 4, 1, {300}), 0u);
    EXPECT_EQ(vlans_in(listing(KR_OP_GET_SPAN_SSN_FILTER_TX, 4, 512).data()), (std::vector<uint16_t>{300}));

    agent_env::clear_records();
    EXPECT_EQ(filter_msg(1, 4, 0, {}), 0u);
    EXPECT_EQ(count_calls(KR_OP_SET_SPAN_FILTER), 0u);
    EXPECT_TRUE(vlans_in(a->cache.span_cfg[4].rx_filter).empty()) << "the cache forgets the filter";
    EXPECT_EQ(vlans_in(a->cache.span_cfg[4].tx_filter), (std::vector<uint16_t>{300}));
}

// ---- Interfaces ---------------------------------------------------------------------------------------------

TEST_F(SpanAgent, InterfacesAddAndRemoveSourcesAndDestinations)
{
    ASSERT_EQ(ssn_msg(0, 2), 0u);
    const uint32_t up17 = uplink_if(17), up18 = uplink_if(18), vm49 = lveth_if(49), vm50 = lveth_if(50);
    const uint32_t elsewhere = agent_env::uplink_ifindex(0, agent_env::kCard + 1);   // another host's uplink
    std::vector<sup_peer::span_if_item> items;

    EXPECT_EQ(if_msg(0, 1, 1, 2, {up17, elsewhere, vm49}, &items), 0u);
    EXPECT_EQ(items, (std::vector<sup_peer::span_if_item>{{up17, 0}, {elsewhere, 0}, {vm49, 0}}));
    EXPECT_TRUE(logged("kr_span_handle_ssn_if_hw_prg: Incorrect ltl 0 for ssn 2."));
    auto src = calls_of(KR_OP_SPAN_ADD_SOURCE);
    ASSERT_EQ(src.size(), 2u);
    EXPECT_EQ(src[0].arg, 2u);
    EXPECT_EQ(src[0].sent, (bytes{0, 0, 0, 0, 17, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(if_msg(0, 1, 2, 2, {vm49}, &items), 0u);
    EXPECT_EQ(rx_sources(2), (std::vector<uint32_t>{17, 49}));
    EXPECT_EQ(tx_sources(2), (std::vector<uint32_t>{49}));
    EXPECT_EQ(list_count(a->cache.span_cfg[2].rx_src), 2u);
    EXPECT_EQ(list_count(a->cache.span_cfg[2].tx_src), 1u);

    agent_env::clear_records();
    EXPECT_EQ(if_msg(0, 2, 0, 2, {vm50, up18}, &items), 0u);
    EXPECT_EQ(items, (std::vector<sup_peer::span_if_item>{{vm50, 0}, {up18, 0}}));
    EXPECT_EQ(dests(2), (std::vector<uint32_t>{18, 50}));
    auto dst = calls_of(KR_OP_SPAN_ADD_DEST);
    ASSERT_EQ(dst.size(), 2u);
    bytes want(24, 0);
    kr_put_le32(want.data() + 8, vm50);
    kr_put_le32(want.data() + 12, 50);
    EXPECT_EQ(dst[0].sent, want);

    EXPECT_EQ(if_msg(1, 1, 1, 2, {vm49}, &items), 0u);
    EXPECT_EQ(rx_sources(2), (std::vector<uint32_t>{17}));
    EXPECT_EQ(tx_sources(2), (std::vector<uint32_t>{49}));
    EXPECT_EQ(if_msg(1, 2, 0, 2, {up18}, &items), 0u);
    EXPECT_EQ(dests(2), (std::vector<uint32_t>{50}));

    // Port mode 3 stops the walk: -1, no items, nothing programmed.
    agent_env::clear_records();
    EXPECT_EQ(if_msg(0, 3, 1, 2, {up18, vm49}, &items), 0xFFFFFFFFu);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(mirror_calls(), 0u);
    // Zero interfaces.
    EXPECT_EQ(if_msg(0, 1, 1, 2, {}, &items), 0xFFFFFFFFu);
    EXPECT_TRUE(logged("SPAN_AGENT_INVALID_PARAM kr_span_handle_ssn_if_hw_prg: Incorrect num_if: 0"));
    EXPECT_TRUE(items.empty());
    // Another action skips every item.
    EXPECT_EQ(if_msg(4, 1, 1, 2, {up18}, &items), 0u);
    EXPECT_EQ(items, (std::vector<sup_peer::span_if_item>{{up18, 0}}));
    EXPECT_EQ(mirror_calls(), 0u);
}

// The data path's refusal of one item reaches the supervisor in that item's
// error word; the reply's status stays 0 and the other items are applied.
TEST_F(SpanAgent, AnItemTheDataPathRefusesCarriesItsStatus)
{
    std::vector<sup_peer::span_if_item> items;
    for (uint32_t ssn = 1; ssn <= 5; ssn++) ASSERT_EQ(ssn_msg(0, ssn), 0u);
    for (uint32_t ssn = 1; ssn <= 4; ssn++) ASSERT_EQ(if_msg(0, 1, 1, ssn, {uplink_if(17)}, &items), 0u);
    EXPECT_EQ(if_msg(0, 1, 1, 5, {uplink_if(17), uplink_if(18)}, &items), 0u);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].error, 0xFFFFFFFDu) << "all four slots of LTL 17 taken";
    EXPECT_EQ(items[1].error, 0u);
    EXPECT_TRUE(logged("Cannot add src 17 for ssn 5. Src has already 4 sessions configured."));
    EXPECT_EQ(rx_sources(5), (std::vector<uint32_t>{18}));
    EXPECT_EQ(if_msg(1, 2, 0, 5, {uplink_if(18)}, &items), 0u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0].error, 0u) << "no such destination";
    EXPECT_TRUE(logged("SPAN_AGENT_PORT_NOT_FOUND kr_span_handle_ssn_if_hw_prg: Can't find 18 in ssn 5."));
}

// ---- A supervisor that does not configure the host ---------------------------------------------------------

TEST_F(SpanAgent, ASupervisorThatDoesNotConfigureTheHostIsAnsweredZeroAndChangesNothing)
{
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    agent_env::clear_records();
    std::vector<sup_peer::span_if_item> items;
    const mac6 &B = agent_env::kB;
    EXPECT_EQ(ssn_msg(0, 6, B), 0u);
    EXPECT_EQ(filter_msg(0, 6, 0, {10}, B), 0u);
    EXPECT_EQ(filter_msg(1, 6, 0, {}, B), 0u);
    EXPECT_EQ(if_msg(0, 1, 1, 6, {uplink_if(17)}, &items, B), 0u);
    EXPECT_EQ(items, (std::vector<sup_peer::span_if_item>{{uplink_if(17), 0}}));
    EXPECT_EQ(if_msg(0, 2, 0, 6, {uplink_if(18)}, &items, B), 0u);
    sup_peer::erspan e;
    e.ssn = 7;
    ASSERT_EQ(call(kr_span_handle_erspan_src_ssn_hw_prg, MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG, sup_peer::build_erspan(e), B),
              0);
    EXPECT_EQ(status_reply(), 0u);
    EXPECT_EQ(ssn_msg(1, 6, B), 0u);
    EXPECT_EQ(mirror_calls(), 0u);
    EXPECT_EQ(count_calls(KR_OP_ADD_ERSPAN_DATA), 0u);
    EXPECT_TRUE(logged("kr_span_handle_ssn_hw_prg: Don't apply config for this DOV."));
    EXPECT_TRUE(logged("We don't need this, ignoring..."));
    ssn_info s;
    EXPECT_FALSE(session(6, &s));
    EXPECT_EQ(b->cache.span_cfg[7].session, 7u) << "B's cache keeps what B sent";
}

// ---- Clean-up and a port that goes --------------------------------------------------------------------------

TEST_F(SpanAgent, CleanupAndExplicitRemoval)
{
    kr_spanagent_cleanup(0);
    EXPECT_EQ(mirror_calls(), 0u);
    EXPECT_TRUE(logged("Skipping SPAN Cleanup"));
    ASSERT_EQ(ssn_msg(0, 3), 0u);
    agent_env::clear_records();
    kr_spanagent_cleanup(1);
    EXPECT_EQ(count_calls(KR_OP_SPAN_CLEANUP), 1u);
    ssn_info s;
    EXPECT_FALSE(session(3, &s));

    // A source of A's session, and a source and destination B sent (stored only).
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    std::vector<sup_peer::span_if_item> items;
    ASSERT_EQ(ssn_msg(0, 3), 0u);
    ASSERT_EQ(if_msg(0, 1, 3, 3, {uplink_if(17)}, &items), 0u);
    ASSERT_EQ(ssn_msg(0, 8, agent_env::kB), 0u);
    ASSERT_EQ(if_msg(0, 1, 1, 8, {uplink_if(17)}, &items, agent_env::kB), 0u);
    ASSERT_EQ(if_msg(0, 2, 0, 8, {uplink_if(17)}, &items, agent_env::kB), 0u);
    ASSERT_EQ(list_count(a->cache.span_cfg[3].rx_src), 1u);
    ASSERT_EQ(list_count(b->cache.span_cfg[8].dest_list), 1u);
    agent_env::clear_records();
    kr_span_agent_explicit_src_dest_remove(17);
    auto is_dest = calls_of(KR_OP_IS_SPAN_DEST_REMOVE);
    ASSERT_EQ(is_dest.size(), 1u);
    EXPECT_EQ(is_dest[0].arg, 17u);
    EXPECT_EQ(list_count(a->cache.span_cfg[3].rx_src) + list_count(a->cache.span_cfg[3].tx_src), 0u);
    EXPECT_EQ(list_count(b->cache.span_cfg[8].rx_src) + list_count(b->cache.span_cfg[8].dest_list), 0u);
    EXPECT_TRUE(logged("(kr_span_agent_explicit_src_dest_remove) Cleared src/dest - 17 from span cache"));
}

}  // namespace
