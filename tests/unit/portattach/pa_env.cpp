/*
 * Builds attach records byte by byte and brings the port agent's tables, clock and caches to a
 * known start for each test. SetUp needs the host and the data path's device before it initialises
 * the caches and the attach tables, then discards what was already sent so that a test sees only
 * its own traffic. deliver() passes a message through the agent's transport before a handler runs
 * on it. TearDown empties the attach list, checks that it is empty and then releases the tables
 * and the agent.
 */
#include "pa_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpa_platform.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdemux_api.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "krport_link.h"
#include "krportagent.h"
#include "mts.h"

// The interface row of the configuration cache (krintf_cache.cpp).
int kr_intf_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item);

namespace pa_test {

// Only the operation, kind and LS port vary; the DS port and the last MAC byte follow from the LS
// port. LS port 5 gives DS port 105 and last MAC byte 5, and LS ports equal modulo 256 share a
// MAC.
notify_rec::notify_rec(uint8_t op, uint8_t kind, uint32_t ls_port)
{
    b[KR_ATT_OFF_OP] = op;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_ALIAS_TYPE] = 2;
    b[KR_ATT_OFF_PORT_TYPE] = 1;
    b[KR_ATT_OFF_PORT_ATTR] = 3;
    b[KR_ATT_OFF_PORT_KIND] = kind;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b + KR_ATT_OFF_LS_PORT, ls_port);
    kr_put_le32(b + KR_ATT_OFF_DS_PORT, 100 + ls_port);
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x99, 0x00, 0x00};
    memcpy(b + KR_ATT_OFF_MAC, mac, 6);
    b[KR_ATT_OFF_MAC + 5] = (uint8_t)ls_port;
}

notify_rec &notify_rec::text(uint32_t off, uint32_t width, const std::string &s)
{
    // The whole field is cleared first so that a shorter second text leaves no tail of the first.
    // Longer text is cut at the width, and text that fills the field has no terminating zero.
    memset(b + off, 0, width);
    memcpy(b + off, s.data(), std::min<size_t>(s.size(), width));
    return *this;
}

notify_rec &notify_rec::u32(uint32_t off, uint32_t v)
{
    kr_put_le32(b + off, v);
    return *this;
}

notify_rec &notify_rec::u8(uint32_t off, uint8_t v)
{
    b[off] = v;
    return *this;
}

namespace {

[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "portattach";
    c.uplinks = 4;
    c.vnics = 3;
    return c;
}());

}  // namespace

void Agent::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    agent_env::record_agent();
    kr_debug_print_krportagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    ASSERT_NO_FATAL_FAILURE(agent_env::attach_tables_init());
    memset(linkup_last_time, 0, sizeof linkup_last_time);
    sup_switched_last_time = {0, 0};
    for (uint32_t ltl = 17; ltl <= 48; ltl++) kr_platform_set_speed_timer_state(ltl, 2);
    // Whatever the setup queued is pushed out and taken by both peers before the records are
    // cleared, so the order of these calls matters.
    agent_env::pump();
    take(kA);
    take(kB);
    agent_env::clear_records();
    agent_env::clear_answers();
}

void Agent::TearDown()
{
    kr_attach_rix_reset();
    EXPECT_EQ(attach_list, nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(veth_attach_num, 0u);
    for (kr_timer_handle_t &t : timer_table) {
        if (t == nullptr) continue;
        // The argument is freed while the handle is still valid, and the slot is then nulled so
        // that no later pass frees it again.
        free(static_cast<dpa_timer_t *>(t)->argument);
        kr_platform_timer_cancel(t);
        t = nullptr;
    }
    agent_env::attach_tables_exit();
    kr_dov_api_exit();
    agent_env::release_agent();
}

std::vector<sent_msg> Agent::take(const mac6 &sup) { return agent_env::take(sup); }

std::vector<sent_msg> Agent::take(const mac6 &sup, uint32_t opcode)
{
    std::vector<sent_msg> out;
    for (sent_msg &m : agent_env::take(sup))
        if (m.opcode == opcode) out.push_back(std::move(m));
    return out;
}

void Agent::cache_admin(dov_info *sup, uint32_t ltl, uint16_t state)
{
    // Any interface item makes the port's node; the state is set on it.
    uint32_t v = state;
    kr_cfg_spec_t item{};
    item.cfg_type = 14;
    item.sub_type = 8;
    item.ltl_or_vlan = ltl;
    item.value = &v;
    kr_intf_update_cache(&sup->cache, &item);
    // A failed assertion leaves only this helper, so the caller carries on unless it checks for a
    // fatal failure.
    ASSERT_NE(sup->cache.intf[ltl], nullptr);
    sup->cache.intf[ltl]->port_state = state;
}

int Agent::deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                   int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t), uint32_t token)
{
    agent_env::send_from(sup, 403, opcode, payload, token);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    if (pak == nullptr) return -2;
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    int rc = handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    // The drop waits until the handler has returned, because the handler's payload pointer comes
    // from this message.
    mts_drop(0, &h);
    return rc;
}

}  // namespace pa_test
