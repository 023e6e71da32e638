#include "l2_env.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "mts.h"
#include "running_host.h"

namespace l2_test {

namespace {

[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "l2agent";
    c.uplinks = kUplinks;
    c.vnics = kVnics;
    c.handlers = true;
    return c;
}());

}  // namespace

uint32_t make_bd(uint32_t vlan, uint32_t swbd)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, swbd != 0 ? swbd : vlan);
    EXPECT_EQ(dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd), 0) << "bridge domain of VLAN " << vlan;
    return kr_get_le32(bd);
}

uint32_t make_segment_bd(uint32_t swbd, const std::string &name, uint32_t segid)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, segid);
    kr_put_le32(bd + KR_BDI_SWBD, swbd);
    kr_put_le16(bd + KR_BDI_BD_TYPE, 1);
    memcpy(bd + KR_BDI_NAME, name.c_str(), name.size());
    EXPECT_EQ(dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd), 0) << "segment bridge domain " << swbd;
    return kr_get_le32(bd);
}

uint32_t make_distributing_bd(uint32_t swbd, uint32_t segid, const std::string &name)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    memcpy(bd + KR_BDI_NAME, name.c_str(), std::min<size_t>(name.size(), KR_BD_NAME_SIZE - 1));
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, segid);
    kr_put_le32(bd + KR_BDI_SWBD, swbd);
    kr_put_le16(bd + KR_BDI_BD_TYPE, 1);
    bd[KR_BDI_SEGMENT_MODE] = 1;
    bd[KR_BDI_SEGMENT_FEATURE] = 1;
    EXPECT_EQ(dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd), 0) << "segment bridge domain " << swbd;
    return kr_get_le32(bd);
}

void install_remote_mac(uint32_t swbd, const mac6 &mac, uint32_t vtep)
{
    uint8_t rec[4 + 68] = {};
    kr_put_le32(rec, 1);
    kr_put_le32(rec + 4, veth_if(900));
    kr_put_le32(rec + 8, 1);
    kr_put_le32(rec + 12, swbd);
    memcpy(rec + 16, mac.data(), 6);
    kr_put_le32(rec + 24, 1);
    kr_put_le32(rec + 28, vtep);
    uint32_t len = 68;
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_UPDATE_BULK_SWINSTALL_MACS, 0, 7, rec, 4, &len), 0);
}

void destroy_bds()
{
    std::vector<uint32_t> all;
    uint32_t prev = 0;
    for (int n = 0; n < 5000; n++) {
        int st = 0;
        uint32_t next = dp_get32(KR_OP_GET_NEXT_HWBD, prev, &st);
        if (st != 0 || next <= prev) break;
        all.push_back(next);
        prev = next;
    }
    // A domain the host keeps (its ports' VLAN 1) is emptied instead.
    for (uint32_t hwbd : all) {
        dp_set32(KR_OP_FLUSH_BD_FT, hwbd, KR_FTE_F_ALL);
        dp_set32(KR_OP_DESTROY_HWBD, hwbd, 0);
    }
}

void add_mac(uint32_t hwbd, const mac6 &mac, uint32_t ltl, uint8_t flags, uint32_t svlan)
{
    uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    kr_put_le32(e + KR_FTE_LTL, ltl);
    kr_put_le32(e + KR_FTE_SEC_VLAN, svlan);
    memcpy(e + KR_FTE_MAC, mac.data(), 6);
    e[KR_FTE_FLAGS] = flags;
    ASSERT_EQ(dp(KR_OP_ADD_BD_FT_ENTRY, hwbd, 2, e, sizeof e), 0);
}

bool lookup_mac(uint32_t hwbd, const mac6 &mac, uint8_t *flags, uint32_t *ltl)
{
    uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    memcpy(key, mac.data(), 6);
    uint32_t c1 = 0, c2 = 0;
    if (kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd, 0x0B, key, 6, &c1, e, sizeof e, &c2) != 0) return false;
    if (flags != nullptr) *flags = e[KR_FTE_FLAGS];
    if (ltl != nullptr) *ltl = kr_get_le32(e + KR_FTE_LTL);
    return true;
}

std::vector<mac6> macs_of(uint32_t hwbd)
{
    std::vector<mac6> out;
    uint8_t cookie[6] = {}, e[KR_BD_FT_ENTRY_BUF_SIZE];
    for (int n = 0; n < 40000; n++) {
        uint32_t c1 = 0, c2 = 0;
        if (kr_dpa_call_indirect2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, 0x0B, cookie, 6, &c1, e, sizeof e, &c2) != 0)
            break;
        memcpy(cookie, e + KR_FTE_MAC, 6);
        mac6 m;
        memcpy(m.data(), cookie, 6);
        out.push_back(m);
    }
    return out;
}

mac6 mac_n(uint32_t n, uint8_t tag) { return {0x02, 0x00, tag, 0x00, uint8_t(n >> 8), uint8_t(n)}; }

uint32_t hwbd_of(uint32_t swbd)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le32(bd + KR_BDI_SWBD, swbd);
    if (dp(KR_OP_GET_HWBD_FOR_SWBD, 0, 3, bd, sizeof bd) != 0) return 0;
    return kr_get_le32(bd);
}

std::vector<uint8_t> psec_of(uint32_t ltl)
{
    std::vector<uint8_t> r(KR_PORT_SEC_INFO_SIZE, 0);
    if (dp(KR_OP_GET_PORT_SEC_INFO, ltl, 1, r.data(), (uint32_t)r.size()) != 0) r.clear();
    return r;
}

void psec_on(uint32_t ltl) { ASSERT_EQ(dp_set32(KR_OP_SET_CLEAR_PS_ENABLE, ltl, 1), 0) << "port security on " << ltl; }

void attach_acked(uint32_t ltl, uint32_t veth, bool both)
{
    uint8_t notify[KR_ATTACH_NOTIFY_LEN] = {};
    notify[KR_ATT_OFF_OP] = KR_ATTACH_OP_ATTACH;
    kr_attach_info *r = kr_create_attach_info(lveth_if(ltl), notify);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kr_add_attach_info(r), 0);
    r->veth_ifindex = veth;
    for (uint32_t s = 0; s < (both ? 2u : 1u); s++) {
        memcpy(r->slots[s].dov_mac, s == 0 ? kA.data() : kB.data(), 6);
        r->slots[s].in_use = 1;
        r->slots[s].current_state = KR_ATT_CS_ATTACHED;
    }
}

std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + agent_env::host_root() + " " + KR_KELTAR + " " + args + " 2>&1");
}

void Env::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    destroy_bds();
    dp_set32(KR_OP_PSEC_INIT, 0, 0);
    dp_set32(KR_OP_PVLAN_TABLE_INIT, 0, 0);
    agent_env::record_agent();
    kr_debug_print_krl2agent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    ASSERT_NO_FATAL_FAILURE(agent_env::attach_tables_init());
    ASSERT_NO_FATAL_FAILURE(agent_env::pixm_veth_init());
    supervisors(KR_DOV_STATE_MODINS_END, 0);
    kr_l2_send_response = agent_env::keep_reply;
    agent_env::pump();
    take(kA);
    take(kB);
    agent_env::clear_records();
    replies().clear();
}

void Env::TearDown()
{
    kr_l2_send_response = kr_agent_send_response;
    kr_attach_rix_reset();
    agent_env::attach_tables_exit();
    agent_env::pixm_veth_exit();
    kr_dov_api_exit();
    agent_env::release_agent();
    kr_debug_print_krl2agent = KR_DEBUG_DEFAULT;
}

int Env::call(kr_agent_handler_t handler, uint32_t opcode, const bytes &payload, const mac6 &sup)
{
    agent_env::fake_msg m(sup);
    bytes copy = payload;
    replies().clear();
    // The message being handled, as the agent's dispatcher names it.
    rix_mts_req = &m.msg;
    int rc = handler(&m.msg, opcode, copy.empty() ? nullptr : copy.data(), (uint32_t)copy.size());
    rix_mts_req = nullptr;
    return rc;
}

const bytes &Env::answer()
{
    static const bytes none;
    EXPECT_EQ(replies().size(), 1u);
    return replies().empty() ? none : replies().back();
}

sup_peer::get_mac_rsp Env::get_mac(const sup_peer::get_mac_req &req, bytes *raw)
{
    sup_peer::get_mac_rsp r;
    EXPECT_EQ(call(kr_l2_agent_get_mac, MTS_OPC_RIX_MGR_GET_MAC, sup_peer::build_get_mac_req(req)), 0);
    const bytes &a = answer();
    if (raw != nullptr) *raw = a;
    EXPECT_TRUE(parse_get_mac_rsp(a, &r));
    return r;
}

sup_peer::get_mac_rsp Env::get_mac_vlan(const sup_peer::get_mac_req &req)
{
    sup_peer::get_mac_rsp r;
    EXPECT_EQ(call(kr_l2_agent_get_mac_vlan, MTS_OPC_RIX_MGR_SDB_GET_MAC, sup_peer::build_get_mac_req(req)), 0);
    EXPECT_TRUE(parse_get_mac_rsp(answer(), &r));
    return r;
}

}  // namespace l2_test
