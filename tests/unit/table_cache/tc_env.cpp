/*
 * Brings the shared host, the cache and the data path's SPAN state to a known start for each test
 * and undoes that afterwards. Items go in through feed, which wraps a value and its sender into a
 * spec for the cache core, and results come back either as recorded agent calls or as SPAN
 * sessions read from the data path. The cache and debug settings are process-wide globals, so what
 * SetUp changes has to be put back by TearDown.
 */
#include "tc_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace tc_test {

namespace {

// Nothing reads this pointer: the initialiser matters for its effect, which has to happen before
// the tests are run.
[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "table_cache";
    c.uplinks = 4;
    c.vnics = 4;
    c.transport = false;
    return c;
}());

// Sizes in bytes: 512 hold 128 LTLs of four bytes or one bit for each of 4096 VLANs, and 128 hold
// 32 LTLs.
constexpr uint32_t kListing = 512, kDests = 128;

std::vector<uint32_t> ltls_of(uint32_t op, uint32_t arg, uint32_t size)
{
    bytes b(size, 0);
    uint32_t n = size;
    std::vector<uint32_t> out;
    // A failed call gives an empty list, which a caller can't tell from a session without ports.
    if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT | KR_DPA_COUNTED, b.data(), 0, &n) != 0) return out;
    for (uint32_t i = 0; i < size / 4; i++) {
        uint32_t v = kr_get_le32(&b[4 * i]);
        // 0xFFFFFFFF ends the list early; a full buffer has no end mark and stops at its size.
        if (v == 0xFFFFFFFF) break;
        out.push_back(v);
    }
    return out;
}

std::set<uint32_t> vlans_of(uint32_t op, uint32_t ssn)
{
    bytes b(kListing, 0);
    uint32_t n = kListing;
    std::set<uint32_t> out;
    if (kr_dpa_call_indirect1(op, ssn, KR_DPA_COPY_OUT | KR_DPA_COUNTED, b.data(), 0, &n) != 0) return out;
    // One bit per VLAN, lowest bit first: VLAN 10 is byte 1, mask 0x04.
    for (uint32_t v = 0; v < 4096; v++)
        if ((b[v / 8] & (1u << (v % 8))) != 0) out.insert(v);
    return out;
}

}  // namespace

dp_session read_dp_session(uint32_t ssn)
{
    dp_session s;
    bytes info(KR_SPAN_ALL_INFO_SIZE, 0);
    uint32_t n = KR_SPAN_ALL_INFO_SIZE;
    if (kr_dpa_call_indirect1(KR_OP_SPAN_GET_ALL_SESSIONS_INFO, 0, KR_DPA_COPY_OUT | KR_DPA_COUNTED, info.data(), 0,
                              &n) != 0)
        return s;
    // The records follow a leading four-byte word and are indexed by session number, so ssn must
    // lie within the listing.
    const uint8_t *e = &info[4 + ssn * KR_SPAN_INFO_WORDS * 4];
    if (kr_get_le32(e) == 0xFFFFFFFF) return s;
    s.used = true;
    s.type = kr_get_le32(e + 12);
    // Destinations are looked up by the word at offset 8 of the record, the sources and filters
    // below by ssn itself. An ERSPAN session leaves dests empty.
    if (s.type != KR_SPAN_ERSPAN)
        for (uint32_t l : ltls_of(KR_OP_GET_SPAN_SSN_DESTS, kr_get_le32(e + 8), kDests)) s.dests.insert(l);
    for (uint32_t l : ltls_of(KR_OP_GET_SPAN_SSN_RX_SOURCES, ssn, kListing)) s.rx.insert(l);
    for (uint32_t l : ltls_of(KR_OP_GET_SPAN_SSN_TX_SOURCES, ssn, kListing)) s.tx.insert(l);
    s.rx_vlans = vlans_of(KR_OP_GET_SPAN_SSN_FILTER_RX, ssn);
    s.tx_vlans = vlans_of(KR_OP_GET_SPAN_SSN_FILTER_TX, ssn);
    return s;
}

std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT=" + agent_env::host_root() + " " + KR_KELTAR + " " + args + " 2>&1");
}

void TcEnv::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    agent_env::dp(KR_OP_SPAN_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
    agent_env::record_agent();
    kr_debug_print_krspan_cfg_cache = 0xFF;
    kr_debug_print_krvsim_cfg_cache = 0xFF;
    kr_debug_print_krvns_cfg_cache = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
    // Drops what the set-up itself recorded, so a test sees its own calls alone.
    agent_env::clear_records();
}

void TcEnv::TearDown()
{
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
    kr_dov_api_exit();
    agent_env::release_agent();
    agent_env::dp(KR_OP_SPAN_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
    kr_debug_print_krspan_cfg_cache = KR_DEBUG_DEFAULT;
    kr_debug_print_krvsim_cfg_cache = KR_DEBUG_DEFAULT;
    kr_debug_print_krvns_cfg_cache = KR_DEBUG_DEFAULT;
}

int TcEnv::feed(const mac6 &who, uint32_t type, uint32_t sub, uint32_t key, const void *value)
{
    agent_env::fake_msg m(who);
    kr_cfg_spec_t s{};
    // The spec points at the local message and at the caller's value, so both need to live just
    // until the update returns.
    s.msg = &m.msg;
    s.ltl_or_vlan = key;
    s.cfg_type = type;
    s.sub_type = sub;
    s.value = value;
    return kr_dov_cache_update(&s);
}

void TcEnv::replay_start(dov_info *d)
{
    d->state = KR_DOV_STATE_MODINS_START;
    kr_dov_cache_temp_cleanup(&d->cache, 0);
}

std::vector<std::string> TcEnv::sequence(const std::set<uint32_t> &ops)
{
    std::vector<std::string> out;
    for (const agent_env::dp_call &c : agent_env::calls())
        if (ops.count(c.op) != 0) out.push_back(std::to_string(c.op) + "/" + std::to_string(c.arg));
    return out;
}

}  // namespace tc_test
