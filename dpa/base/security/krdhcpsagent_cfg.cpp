// The DHCP snooping agent's configuration items at commit: each decoded,
// its interface indexes turned into LTLs, recorded in the sender's cache
// where the item is cached, and programmed when the cache (or, for the items
// without a cache row, the sender's right to configure) says so; and the two
// counter requests answered to the supervisors (krdhcpsagent.h).
#include <cstring>

#include "aipc.h"
#include "bitset.h"
#include "kr_bytes.h"
#include "kr_dhcps_codecs.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krport_sec_cache.h"
#include "krportagent.h"

// Carries commit items down to the data path and brings counters back up. An item's payload is
// decoded into a record, on the stack for fixed ones and on the agent heap for those with lists,
// and dhcps_dpa is the one way from here to the data path. port_list and vlan_item hold the shared
// course of the cached items: the cache is asked first, and its answer decides whether the
// operation is issued at all. Uncached items ask kr_dhcps_sender_configures instead. The counter
// requests run the other way: read a raw buffer, encode it as TLVs, send a notification. No state
// is kept here between calls.
#define DHCPS_ERR(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_LOG, __VA_ARGS__)
#define DHCPS_DBG(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Sub-types of a KR_CFG_TYPE_INTF cache request. Trust and rate of one feature share a sub-type,
// so the value they pass starts with a kind word that tells the two apart.
constexpr uint32_t kSubDhcps = 19, kSubDai = 20, kSubIpsg = 21;
// Bytes in a bmp4096_t, which vlan_item checks at build time; the VLAN sets inside the records are
// copied and sent with this length.
constexpr uint32_t kVlanSet = 516;
// Two header words, the count and the start, then 124 bytes a VLAN: 120 of counters and the VLAN
// number. 1248 bytes is 8 + 10 * 124, so a page holds ten VLANs.
constexpr uint32_t kDaiPage = 8 + KR_DHCPS_DAI_STATS_MAX_VLANS * 124;   // 1248
constexpr uint32_t kDhcpStatsSize = 32;

int dhcps_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    // The data path is reached through a function pointer that may not be set; the item then fails
    // with KR_DPA_BAD_ARG instead of calling through null.
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// For records of a fixed size: the length goes in the size argument and no count is passed.
int fixed_call(uint32_t op, void *buf, uint32_t size) { return dhcps_dpa(op, 0, KR_DPA_COPY_IN, buf, size, nullptr); }

int counted_call(uint32_t op, void *buf, uint32_t bytes)
{
    // For records that end in a list the size argument is 0 and the byte length travels through
    // the count pointer. The count is a local copy, so nothing written back through it reaches the
    // caller.
    uint32_t count = bytes;
    return dhcps_dpa(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, 0, &count);
}

// One cache request; 0 program now, 1 stored only, KR_CACHE_REFUSED.
int ask_cache(mts_msg_t *msg, uint32_t ltl_or_vlan, uint32_t type, uint32_t sub, const void *value,
              uint32_t bitmap_op = 0)
{
    kr_cfg_spec_t item;
    // Cleared first so that the fields not set below are zero and not stack contents.
    memset(&item, 0, sizeof item);
    item.msg = msg;
    item.ltl_or_vlan = ltl_or_vlan;
    item.cfg_type = type;
    item.sub_type = sub;
    item.value = value;
    item.bitmap_op = bitmap_op;
    return kr_dov_cache_update(&item);
}

// The elements of a counted array that the decode placed: a count field
// that promises more is cut to them, so nothing past the record is read.
uint32_t held(const uint8_t *payload, uint32_t length, int32_t (*struct_sz)(const tlv_array_t *, int32_t),
              uint32_t fixed, uint32_t count)
{
    // Example with 8 fixed bytes: a decoded size of 20 leaves room for (20 - 8) / 4 = 3 elements,
    // so a count of 5 becomes 3 and a count of 2 stays 2. The comparison is signed, so a negative
    // size, or one no larger than the fixed part, gives 0.
    const int32_t size = struct_sz(payload, static_cast<int32_t>(length));
    const uint32_t room = size > static_cast<int32_t>(fixed) ? (static_cast<uint32_t>(size) - fixed) / 4 : 0;
    return count < room ? count : room;
}

// The data path takes any non-zero trust as trusted; the cache holds it as
// 1, where its low byte would keep 256 as untrusted for a replay.
uint32_t trust_of(uint32_t v) { return v != 0 ? 1 : 0; }

// The records are packed: their port words may sit at any address.
void to_ltls(void *ports, uint32_t n)
{
    // Rewrites the words in place and has no bound but n, so the caller must have cut n with
    // held() beforehand.
    uint8_t *p = static_cast<uint8_t *>(ports);
    for (uint32_t i = 0; i < n; i++, p += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = kr_ifindex_to_lltl(v);
        std::memcpy(p, &v, 4);
    }
}

// The per-port list items: {setting..., count, interface indexes}.
enum class port_kind { dhcp_trust, dhcp_rate, dai_trust, dai_rate, ipsg };

// Decodes one setting with its list of ports, asks the cache port by port, then programs the whole
// list with a single call. The record itself is what the data path receives: its interface indexes
// are overwritten with LTLs on the way, and the setting in front stays as decoded. R must begin
// with the setting words, because they are read from the start of the record. The record is on the
// agent heap and is freed on each way out.
template <class R>
int32_t port_list(mts_msg_t *msg, const uint8_t *payload, uint32_t length, port_kind kind, const char *name,
                  uint32_t (*decode)(R **, const tlv_array_t *, int32_t, uint32_t),
                  int32_t (*struct_sz)(const tlv_array_t *, int32_t), const char *decode_fail, const char *op_fail,
                  uint32_t op)
{
    R *rec = nullptr;
    const uint32_t rc = decode(&rec, payload, static_cast<int32_t>(length), 0);
    // A failed decode may still have left a record, so it is freed here too. Success without a
    // record has no code of its own and is returned as -1, so that the commit does not take it for
    // done.
    if (rc != 0 || rec == nullptr) {
        DHCPS_ERR(decode_fail, name, (int)rc);
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        return rc != 0 ? static_cast<int32_t>(rc) : -1;
    }
    const uint32_t fixed = sizeof(R);
    // This has to come before the loop and the final call, since both trust num_ports as the
    // number of elements really present.
    rec->num_ports = held(payload, length, struct_sz, fixed, rec->num_ports);
    int answer = 0;
    for (uint32_t i = 0; i < rec->num_ports; i++) {
        const uint32_t ltl = kr_ifindex_to_lltl(rec->ports[i]);
        rec->ports[i] = ltl;
        kr_port_dhcps_cfg_t dv{};
        kr_port_dai_cfg_t av{};
        uint32_t state = 0;
        switch (kind) {
        case port_kind::dhcp_trust:
        case port_kind::dhcp_rate: {
            uint32_t v;
            // The setting is the record's first word. Only the cached copy of a trust is reduced
            // to 0 or 1; the record keeps the value that came.
            memcpy(&v, rec, 4);
            dv = {kind == port_kind::dhcp_trust ? KR_PORT_SNOOP_KIND_TRUST : 2u,
                  kind == port_kind::dhcp_trust ? trust_of(v) : v};
            answer = ask_cache(msg, ltl, KR_CFG_TYPE_INTF, kSubDhcps, &dv);
            break;
        }
        case port_kind::dai_trust:
        case port_kind::dai_rate: {
            // Two words are read for both kinds. In the rate record they are the rate and the
            // burst interval; in the trust record the second is not part of the setting and is
            // left unused.
            uint32_t w[2];
            memcpy(w, rec, sizeof w);
            if (kind == port_kind::dai_trust)
                av = {KR_PORT_SNOOP_KIND_TRUST, trust_of(w[0]), 0};
            else
                av = {2u, w[0], w[1]};
            answer = ask_cache(msg, ltl, KR_CFG_TYPE_INTF, kSubDai, &av);
            break;
        }
        case port_kind::ipsg:
            // Source guard has a single setting under its sub-type, so the cache gets the bare
            // state with no kind word in front.
            memcpy(&state, rec, 4);
            answer = ask_cache(msg, ltl, KR_CFG_TYPE_INTF, kSubIpsg, &state);
            break;
        }
        // The switch has ended, so this leaves the port loop. One refused port stops the list, and
        // none of it is sent to the data path.
        if (answer == KR_CACHE_REFUSED) break;
    }
    if (answer == KR_CACHE_REFUSED) {
        DHCPS_ERR(op_fail, name);
        kr_heap_free(kr_agent_heap, rec);
        return -1;
    }
    // The answer is the one given for the last port, and it decides for the whole list. With no
    // ports the cache was never asked and the answer is still 0, so an empty list goes on to the
    // call below.
    if (rec->num_ports > 0 && answer == 1) {
        DHCPS_DBG("NOT Applying config to DP\n");
        kr_heap_free(kr_agent_heap, rec);
        return 0;
    }
    // The length follows the cut count: with 8 fixed bytes and 3 ports it is 8 + 4 * 3 = 20, which
    // is what the record holds.
    const int st = counted_call(op, rec, fixed + 4 * rec->num_ports);
    if (st != 0) DHCPS_ERR(op_fail, name);
    kr_heap_free(kr_agent_heap, rec);
    return st;
}

// Every VLAN 1 to 4095.
void all_vlans(bmp4096_t *b)
{
    bmp4096_init(b);
    bmp4096_set_range(b, 1, 4095);
}

// Items 7 and 10.
template <class R>
int32_t vlan_item(mts_msg_t *msg, const uint8_t *payload, uint32_t length, uint32_t type, uint32_t op,
                  uint32_t (*init)(void *, uint32_t), uint32_t (*decode)(R **, const tlv_array_t *, int32_t, uint32_t),
                  const char *decode_fail, const char *op_fail, const char *name)
{
    // The cache is updated from a copy of the VLAN set while the record stays as decoded, because
    // the data path is later given the whole record, action included. The record is on the stack
    // and TLVU_CALLER_RECORD has the decoder fill it through p, so there is nothing to free on any
    // return.
    R rec;
    init(&rec, sizeof rec);
    R *p = &rec;
    const uint32_t rc = decode(&p, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD);
    if (rc != 0) {
        DHCPS_ERR(decode_fail, (int)rc);
        return static_cast<int32_t>(rc);
    }
    bmp4096_t listed;
    static_assert(sizeof listed == kVlanSet);
    memcpy(&listed, rec.vlans, kVlanSet);
    int answer;
    if (rec.action == KR_DHCPS_VLAN_EXACT) {
        // Exactly these: the cache forgets every VLAN not listed, then adds
        // the listed ones, so that a replay brings back only these.
        bmp4096_t others;
        all_vlans(&others);
        // Listing VLANs 10 and 20 leaves the other 4093 of the 4095 in this set. The bitmap's size
        // field came with the message, so the subtraction runs only when it matches the real bit
        // array.
        if (listed.size == sizeof listed.bits) bitset_subtract(KR_BMP_BS(&others), KR_BMP_CBS(&listed));
        // The answer to the removal is not kept; the request for the listed VLANs decides whether
        // the data path is programmed.
        ask_cache(msg, 0, type, 0, &others, 2);
        answer = ask_cache(msg, 0, type, 0, &listed, 1);
    } else {
        // The cache's bitmap operation: 1 adds the listed VLANs, 2 takes them out. An action that
        // is none of the three named ones is passed as 0.
        const uint32_t bop = rec.action == KR_DHCPS_VLAN_ENABLE ? 1 : rec.action == KR_DHCPS_VLAN_DISABLE ? 2 : 0;
        answer = ask_cache(msg, 0, type, 0, &listed, bop);
    }
    if (answer == KR_CACHE_REFUSED) {
        DHCPS_ERR(op_fail, name);
        return -1;
    }
    if (answer == 1) {
        DHCPS_DBG("NOT Applying config to DP\n");
        return 0;
    }
    // One call is enough even for the exact action, which took two cache requests: the action is
    // in the record and the data path acts on it.
    const int st = fixed_call(op, &rec, sizeof rec);
    if (st != 0) DHCPS_ERR(op_fail, name);
    return st;
}

// The items programmed without a cache: one fixed record decoded into the
// handler's own storage.
template <class R>
uint32_t decode_local(R *rec, uint32_t (*init)(void *, uint32_t),
                      uint32_t (*decode)(R **, const tlv_array_t *, int32_t, uint32_t), const uint8_t *payload,
                      uint32_t length)
{
    // The decoder wants the address of a record pointer, hence p. As the storage is the caller's,
    // handlers that use this can return at any point without freeing a record.
    init(rec, sizeof *rec);
    R *p = rec;
    return decode(&p, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD);
}

}  // namespace

// ---- Per-port lists -----------------------------------------------------------------------------------

int32_t kr_dhcps_trust_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    // port_list formats both texts: the decode failure with a name and a code, the operation
    // failure with a name alone. A changed text must keep those arguments. __func__ is passed from
    // here so that the log names the handler and not the shared template.
    return port_list<kr_dhcp_snoop_trust_state_t>(
        msg, payload, length, port_kind::dhcp_trust, __func__, kr_dhcp_snoop_trust_state_to_struct,
        kr_dhcp_snoop_trust_state_get_struct_sz, "DHCPS_TRUST_FAIL %s: Failed in TLV to struct %d\n",
        "DHCPS_TRUST_FAIL %s: DHCPS Trust Config Failed\n", KR_OP_DHCPS_SET_DHCP_TRUST_STATE);
}

int32_t kr_dhcps_rate_limit_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return port_list<kr_dhcp_snoop_limit_rate_t>(
        msg, payload, length, port_kind::dhcp_rate, __func__, kr_dhcp_snoop_limit_rate_to_struct,
        kr_dhcp_snoop_limit_rate_get_struct_sz, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n",
        "DHCPS_RATE_LIMIT_FAIL %s: Rate Limit Config Failed\n", KR_OP_DHCPS_SET_DHCP_RATE_LIMIT);
}

int32_t kr_dai_trust_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return port_list<kr_dai_trust_state_t>(msg, payload, length, port_kind::dai_trust, __func__,
                                           kr_dai_trust_state_to_struct, kr_dai_trust_state_get_struct_sz,
                                           "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n",
                                           "DHCPS_TRUST_FAIL %s: DAI Trust Config Failed\n",
                                           KR_OP_DHCPS_SET_DAI_TRUST_STATE);
}

int32_t kr_dai_rate_limit_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return port_list<kr_dai_limit_rate_t>(msg, payload, length, port_kind::dai_rate, __func__,
                                          kr_dai_limit_rate_to_struct, kr_dai_limit_rate_get_struct_sz,
                                          "DHCPS_DAI_TRUST_FAIL %s: Failed in TLV to struct %d\n",
                                          "DHCPS_DAI_RATE_LIMIT_FAIL %s: DAI Rate Limit Config Failed\n",
                                          KR_OP_DHCPS_SET_DAI_RATE_LIMIT);
}

int32_t kr_ipsg_state_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return port_list<kr_ipsg_enabled_t>(msg, payload, length, port_kind::ipsg, __func__, kr_ipsg_enabled_to_struct,
                                        kr_ipsg_enabled_get_struct_sz,
                                        "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n",
                                        "DHCPS_IPSG_FAIL %s: IPSG State Config Failed\n", KR_OP_DHCPS_ENABLE_IPSG_INTF);
}

int32_t kr_dai_err_dis_handler(mts_msg_t *, const uint8_t *payload, uint32_t length)
{
    kr_dai_err_disable_port_t *rec = nullptr;
    const uint32_t rc = kr_dai_err_disable_port_to_struct(&rec, payload, static_cast<int32_t>(length), 0);
    if (rc != 0) DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
    if (rc == 0 && rec != nullptr)
        to_ltls(static_cast<void *>(rec->ports), held(payload, length, kr_dai_err_disable_port_get_struct_sz, sizeof *rec, rec->num_ports));
    if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
    return static_cast<int32_t>(rc);
}

// ---- VLANs and global settings -----------------------------------------------------------------

int32_t kr_dhcps_cfg_vlan_new_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    // Unlike port_list, vlan_item gives the decode failure text only the code, so the handler's
    // name is written into the string; the operation failure text still takes __func__.
    return vlan_item<kr_dhcp_snoop_cfg_vlan_new_t>(
        msg, payload, length, KR_CFG_TYPE_DHCPS_VLAN, KR_OP_DHCPS_ENABLE_DHCP_VLAN_NEW, kr_dhcp_snoop_cfg_vlan_new_init,
        kr_dhcp_snoop_cfg_vlan_new_to_struct,
        "DHCPS_TLV_TO_STRUCT_FAIL kr_dhcps_cfg_vlan_new_handler: Failed in TLV to struct %d\n",
        "DHCPS_SNOOP_VLAN_FAIL %s: Vlan DHCP Snooping Config Failed\n", __func__);
}

int32_t kr_dai_cfg_vlan_new_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    return vlan_item<kr_dai_cfg_vlan_new_t>(msg, payload, length, KR_CFG_TYPE_DAI_VLAN, KR_OP_DHCPS_ENABLE_DAI_VLAN_NEW,
                                            kr_dai_cfg_vlan_new_init, kr_dai_cfg_vlan_new_to_struct,
                                            "DHCPS_TLV_TO_STRUCT_FAIL kr_dai_cfg_vlan_handler: Failed in TLV to struct %d\n",
                                            "DHCPS_DAI_FAIL %s: VLAN DAI Config Failed\n", __func__);
}

int32_t kr_dhcps_state_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_state_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_state_init, kr_dhcp_snoop_state_to_struct, payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL kr_dhcps_state_handler: Failed in TLV to struct %d\n", (int)rc);
        return static_cast<int32_t>(rc);
    }
    // The global state is a single cached value, not tied to a port or VLAN, so the index is 0.
    // kr_dhcps_disable_feature_handler stores 0 under this same type when the feature goes.
    const int answer = ask_cache(msg, 0, KR_CFG_TYPE_DHCPS_GLB, 0, &rec.state);
    if (answer == KR_CACHE_REFUSED) return -1;
    if (answer == 1) return 0;
    const int st = fixed_call(KR_OP_DHCPS_ENABLE_DHCP_SNOOP, &rec.state, 4);
    if (st != 0) DHCPS_ERR("DHCPS_DHCP_STATE_FAIL %s: DHCP state config Failed\n", __func__);
    return st;
}

int32_t kr_dai_validate_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dai_validate_t rec;
    const uint32_t rc = decode_local(&rec, kr_dai_validate_init, kr_dai_validate_to_struct, payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL kr_dai_validate_handler: Failed in TLV to struct %d\n", (int)rc);
        return static_cast<int32_t>(rc);
    }
    // This setting makes no cache request, so from a sender that may not program the data path it
    // is decoded, dropped and answered with 0, and the commit does not fail on it. The other
    // uncached settings below follow the same rule.
    if (!kr_dhcps_sender_configures(msg)) return 0;
    const int st = fixed_call(KR_OP_DHCPS_DAI_SET_VALIDATE_ON, &rec, sizeof rec);
    if (st != 0) DHCPS_ERR("DHCPS_DAI_VALIDATE_FAIL %s: DAI Validate Config Failed\n", __func__);
    return st;
}

int32_t kr_dhcps_verify_mac_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_verify_mac_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_verify_mac_init, kr_dhcp_snoop_verify_mac_to_struct, payload,
                                     length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL kr_dhcps_verify_mac_handler: Failed in TLV to struct %d\n", (int)rc);
        return static_cast<int32_t>(rc);
    }
    if (!kr_dhcps_sender_configures(msg)) return 0;
    // Any non-zero value is on: 256 must not reach the data path as its low byte 0.
    uint8_t on = rec.verify != 0 ? 1 : 0;
    const int st = fixed_call(KR_OP_DHCPS_SET_MAC_ADDR_VERIFY, &on, 1);
    DHCPS_DBG("kr_dhcps_verify_mac_handler: Call to set verify returned <%d>\n", st);
    return st;
}

int32_t kr_dhcps_log_level_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_log_level_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_log_level_init, kr_dhcp_snoop_log_level_to_struct, payload,
                                     length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
        return static_cast<int32_t>(rc);
    }
    if (!kr_dhcps_sender_configures(msg)) return 0;
    const int st = fixed_call(KR_OP_DHCPS_SET_SYSLOG_LEVEL, &rec.level, 4);
    if (st != 0) DHCPS_ERR("DHCPS_LOG_LEVEL_FAIL %s: DHCPS Log level setting Failed\n", __func__);
    return st;
}

int32_t kr_dhcps_filter_mode_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_filter_mode_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_filter_mode_init, kr_dhcp_snoop_filter_mode_to_struct,
                                     payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_FILTER_FAIL kr_dhcps_filter_mode_handler: Failed in TLV to struct %d\n", (int)rc);
        return static_cast<int32_t>(rc);
    }
    if (!kr_dhcps_sender_configures(msg)) return 0;
    const int st = fixed_call(KR_OP_DHCPS_SET_FILTER_MODE, &rec.mode, 4);
    if (st != 0) DHCPS_ERR("DHCPS_FILTER_FAIL %s: DHCP filter_mode config Failed\n", __func__);
    return st;
}

// ---- Bindings ------------------------------------------------------------------------------------

int32_t kr_dhcps_clear_bt_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_clear_dyn_entry_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_clear_dyn_entry_init, kr_dhcp_snoop_clear_dyn_entry_to_struct,
                                     payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
        return static_cast<int32_t>(rc);
    }
    if (!kr_dhcps_sender_configures(msg)) return 0;
    // Clearing everything needs no entry, so it is an operation without a buffer and returns
    // before anything is allocated.
    if (rec.clear_all != 0) return dhcps_dpa(KR_OP_DHCPS_CLEAR_DYNAMIC_BE, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    // The same layout kr_dhcps_handler sends: a four-byte entry count, here 1, followed by one
    // binding entry.
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, 4 + KR_DHCPS_BE_SIZE));
    if (buf == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: error in alloc from agent heap\n", __func__);
        return -1;
    }
    // The data path forgets the address on the entry's port: an interface
    // index there would leave it learnt on the binding's own.
    rec.entry.port = kr_ifindex_to_lltl(rec.entry.port);
    kr_put_le32(buf, 1);
    // The order matters: the port was translated before this copy so that the buffer gets the LTL,
    // and type and state are written after it because the copy would overwrite them with what the
    // message carried.
    memcpy(buf + 4, &rec.entry, KR_DHCPS_BE_SIZE);
    // Removal goes by MAC and VLAN, as a dynamic binding: a static one of the key stays.
    buf[4 + KR_DHCPS_BE_TYPE] = KR_DHCP_SNOOP_ENTRY_DYNAMIC;
    kr_put_le32(buf + 4 + KR_DHCPS_BE_STATE, KR_DHCP_SNOOP_ENTRY_DEL);
    const int st = counted_call(KR_OP_DHCPS_UPDATE_BIND_ENTRY, buf, 4 + KR_DHCPS_BE_SIZE);
    if (st != 0) DHCPS_ERR("DHCPS_BT_UPDATE_FAIL %s: Clearing the binding table entry Failed\n", __func__);
    kr_heap_free(kr_agent_heap, buf);
    return st;
}

int32_t kr_dhcps_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    // An empty item is skipped with 0 rather than handed to the decoder, so it does not fail the
    // commit.
    if (length == 0) {
        DHCPS_ERR("DHCPS_OPCODE_ZERO krdhcpsagent: Ignoring opcode as reqlen =0\n");
        return 0;
    }
    kr_dhcps_be_list_t *list = nullptr;
    const uint32_t rc = kr_dhcp_snoop_bt_list_to_struct(&list, payload, static_cast<int32_t>(length), 0);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_STRUCT_TO_TLV_FAIL krdhcpsagent: Failed to convert TLV to struct %d\n", (int)rc);
        if (list != nullptr) kr_heap_free(kr_agent_heap, list);
        return static_cast<int32_t>(rc);
    }
    // The first entry must have come: a list of its count alone holds none.
    const int32_t size = kr_dhcp_snoop_bt_list_get_struct_sz(payload, static_cast<int32_t>(length));
    if (list == nullptr || size < static_cast<int32_t>(4 + KR_DHCPS_BE_SIZE)) {
        if (list != nullptr) kr_heap_free(kr_agent_heap, list);
        return -1;
    }
    int st = 0;
    if (kr_dhcps_sender_configures(msg)) {
        // Only the first entry is translated and covered by the length sent. Its type and state go
        // down as they came, where kr_dhcps_clear_bt_handler forces both to a dynamic deletion.
        list->entries[0].port = kr_ifindex_to_lltl(list->entries[0].port);
        st = counted_call(KR_OP_DHCPS_UPDATE_BIND_ENTRY, list, 4 + KR_DHCPS_BE_SIZE);
        if (st != 0) DHCPS_ERR("DCPS_TLV_TO_STRUCT_FAIL %s: Binding Table Update Failed\n", __func__);
    }
    kr_heap_free(kr_agent_heap, list);
    return st;
}

// ---- Clearing counters, circuit strings, interfaces ------------------------------------------------

int32_t kr_dai_clear_stats_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_snoop_clear_dai_stats_t rec;
    const uint32_t rc = decode_local(&rec, kr_dhcp_snoop_clear_dai_stats_init, kr_dhcp_snoop_clear_dai_stats_to_struct,
                                     payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
        return static_cast<int32_t>(rc);
    }
    if (!kr_dhcps_sender_configures(msg)) return 0;
    // Just the 516-byte VLAN set is passed, not the whole record; it names the VLANs whose
    // counters are to be cleared.
    return fixed_call(KR_OP_DHCPS_CLEAR_DAI_STATS, rec.vlans, kVlanSet);
}

int32_t kr_dhcps_cfg_relay_opt82_str_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    kr_dhcp_relay_opt82_str_t *rec = nullptr;
    const uint32_t rc = kr_dhcp_relay_opt82_str_to_struct(&rec, payload, static_cast<int32_t>(length), 0);
    if (rc != 0 || rec == nullptr) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL kr_dhcps_cfg_relay_opt82_str_handler: Failed in TLV to struct %d\n", (int)rc);
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        return rc != 0 ? static_cast<int32_t>(rc) : -1;
    }
    // The circuit text fills a fixed field and may arrive without a terminator; ending it in the
    // last byte keeps a string read inside the field, at the cost of that byte.
    rec->circuit[sizeof rec->circuit - 1] = 0;
    // The cut count must be stored before the ports are translated and the length computed, since
    // both go by it.
    rec->num_ports = held(payload, length, kr_dhcp_relay_opt82_str_get_struct_sz, sizeof *rec, rec->num_ports);
    to_ltls(static_cast<void *>(rec->ports), rec->num_ports);
    int st = 0;
    if (kr_dhcps_sender_configures(msg)) {
        st = counted_call(KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR, rec, sizeof *rec + 4 * rec->num_ports);
        if (st != 0) DHCPS_ERR("DHCPS_RELAY_OPT82_FAIL %s: DHCPS Relay Option82 String Failed\n", __func__);
    }
    kr_heap_free(kr_agent_heap, rec);
    return st;
}

int32_t kr_dhcp_intf_cfg_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length)
{
    // One interface's settings are applied as five separate operations, each with its own buffer
    // laid out like a port_list record for a single port. Four are {setting, 1, LTL}, 12 bytes;
    // the DAI rate also has its burst interval, which makes 16.
    uint8_t *buf[5] = {};
    const uint32_t sizes[5] = {12, 12, 12, 12, 16};
    bool got = true;
    // The allocation stands to the left of the &&, so it is tried for each buffer even after one
    // failed. got ends up true only when all five succeeded, and release() passes over the null
    // ones.
    for (int i = 0; i < 5; i++) got = (buf[i] = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, sizes[i]))) && got;
    auto release = [&] {
        for (uint8_t *b : buf)
            if (b != nullptr) kr_heap_free(kr_agent_heap, b);
    };
    if (!got) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Failed to allocate memory\n", __func__);
        release();
        return 0;
    }
    kr_dhcp_snoop_intf_cfg_t rec;
    const uint32_t rc =
        decode_local(&rec, kr_dhcp_snoop_intf_cfg_init, kr_dhcp_snoop_intf_cfg_to_struct, payload, length);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", __func__, (int)rc);
        release();
        return static_cast<int32_t>(rc);
    }
    struct step {
        uint32_t op, sub;
        const void *value;
        const char *fail;
    };
    // Values for the cache only, in the same form port_list builds: a kind word, then the setting.
    // The data path gets the buffers instead.
    const kr_port_dhcps_cfg_t trust{KR_PORT_SNOOP_KIND_TRUST, trust_of(rec.dhcp_trust)}, rate{2, rec.dhcp_rate};
    const kr_port_dai_cfg_t dtrust{KR_PORT_SNOOP_KIND_TRUST, trust_of(rec.dai_trust), 0},
        drate{2, rec.dai_rate, rec.dai_burst_interval};
    // The rows run in step with buf, sizes and firsts, and the loop treats index 4 as the DAI
    // rate. Moving or adding a row means changing all of these together.
    const step steps[5] = {
        {KR_OP_DHCPS_SET_DHCP_TRUST_STATE, kSubDhcps, &trust, "DHCPS_TRUST_FAIL %s: DHCPS Trust Config Failed\n"},
        {KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, kSubDhcps, &rate, "DHCPS_RATE_LIMIT %s: DHCPS Rate Limit Config Failed\n"},
        {KR_OP_DHCPS_ENABLE_IPSG_INTF, kSubIpsg, buf[2], "DHCPS_IPSG_FAIL %s: IPSG State Config Failed\n"},
        {KR_OP_DHCPS_SET_DAI_TRUST_STATE, kSubDai, &dtrust, "DHCPS_DAI_TRUST_FAIL %s: DAI Trust Config Failed\n"},
        {KR_OP_DHCPS_SET_DAI_RATE_LIMIT, kSubDai, &drate, "DHCPS_DAI_RATE_LIMIT_FAIL %s: DAI Rate Limit Config Failed\n"},
    };
    // The values go to the data path as decoded, while the cache holds trust as 0 or 1: a trust of
    // 256 is sent as 256 and cached as 1.
    const uint32_t firsts[5] = {rec.dhcp_trust, rec.dhcp_rate, rec.ipsg_state, rec.dai_trust, rec.dai_rate};
    int result = 0;
    for (int i = 0; i < 5; i++) {
        const uint32_t ltl = kr_ifindex_to_lltl(rec.if_index);
        uint8_t *b = buf[i];
        // The buffer has to be filled before the cache is asked, because the source guard row
        // gives the cache this very buffer, whose first word is the state.
        kr_put_le32(b, firsts[i]);
        if (i == 4) {
            kr_put_le32(b + 4, rec.dai_burst_interval);
            kr_put_le32(b + 8, 1);
            kr_put_le32(b + 12, ltl);
        } else {
            kr_put_le32(b + 4, 1);
            kr_put_le32(b + 8, ltl);
        }
        // Each setting is asked for separately, so one that is not to be programmed now is passed
        // over and the remaining ones still get their turn.
        if (ask_cache(msg, ltl, KR_CFG_TYPE_INTF, steps[i].sub, steps[i].value) != 0) continue;
        result = counted_call(steps[i].op, b, sizes[i]);
        if (result != 0) DHCPS_ERR(steps[i].fail, __func__);
    }
    release();
    return result;
}

// ---- Feature removal ---------------------------------------------------------------------------------

int32_t kr_dhcps_disable_feature_handler(mts_msg_t *msg)
{
    int st = 0;
    // Only this call sets the return value; the answers of the cache requests below are not
    // reported.
    if (kr_dhcps_sender_configures(msg)) st = dhcps_dpa(KR_OP_DHCPS_DISABLE_FEATURE, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    // The sender's own cache forgets the feature whichever supervisor it is.
    const uint32_t off = 0;
    ask_cache(msg, 0, KR_CFG_TYPE_DHCPS_GLB, 0, &off);
    bmp4096_t every;
    all_vlans(&every);
    // Operation 2 with the full set removes all VLANs, so a later replay finds none to bring back
    // for snooping or for ARP inspection.
    ask_cache(msg, 0, KR_CFG_TYPE_DHCPS_VLAN, 0, &every, 2);
    ask_cache(msg, 0, KR_CFG_TYPE_DAI_VLAN, 0, &every, 2);
    // The interface entries go through their own cleanup function, so the request is built by hand
    // here. The index stays 0 from the memset.
    kr_cfg_spec_t item;
    memset(&item, 0, sizeof item);
    item.msg = msg;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = kSubIpsg;
    item.value = &off;
    kr_dhcps_intf_cache_cleanup(&item);
    return st;
}

// ---- Counter requests ------------------------------------------------------------------------------

int32_t kr_dhcp_stats_handler(void)
{
    uint8_t raw[kDhcpStatsSize] = {};
    // When the counters cannot be read no notification is sent and the request still ends with 0.
    if (dhcps_dpa(KR_OP_DHCPS_GET_DHCP_STATS, 1, KR_DPA_COPY_OUT, raw, sizeof raw, nullptr) != 0) return 0;
    kr_dhcp_snoop_dhcp_stats_t st;
    kr_dhcp_snoop_dhcp_stats_init(&st, sizeof st);
    // The raw reply is eight little-endian words, 32 bytes, moved field by field so that the
    // record's own layout need not match it.
    st.processed = kr_get_le32(raw + 0);
    st.forwarded = kr_get_le32(raw + 4);
    st.dropped = kr_get_le32(raw + 8);
    st.untrusted_drops = kr_get_le32(raw + 12);
    st.mac_check_drops = kr_get_le32(raw + 16);
    st.opt82_drops = kr_get_le32(raw + 20);
    st.no_intf_drops = kr_get_le32(raw + 24);
    st.other_drops = kr_get_le32(raw + 28);
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t rc = kr_dhcp_snoop_dhcp_stats_to_tlv(&st, &arr, &alloc, 0, &used, 0);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n", __func__, (int)rc);
        // The encoder allocates the array and may leave one behind on failure, so this path frees
        // it as well.
        if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        return static_cast<int32_t>(rc);
    }
    // The array still belongs to this function after the send and is freed before the result is
    // looked at. Only a negative result counts as failure; anything else is returned as 0.
    int result = kr_agent_send_notification(KR_DHCPS_OPC_DHCP_STATS, KR_DHCPS_SAP, arr, used, 0);
    kr_heap_free(kr_agent_heap, arr);
    if (result < 0) {
        DHCPS_ERR("DHCPS_MTS_SEND_FAIL %s: failed to send response %d\n", __func__, result);
        return result;
    }
    return 0;
}

int32_t kr_dai_stats_handler(void)
{
    // Reads the counters page by page and sends one notification for each page. With 25 VLANs the
    // pages hold 10, 10 and 5, and the short third one ends the loop; with 20, a third read that
    // returns no VLANs ends it.
    auto *page = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, kDaiPage));
    if (page == nullptr) return 0;
    auto *out = static_cast<kr_dhcps_get_dai_stats_t *>(kr_heap_alloc(kr_agent_heap, kDaiPage));
    if (out == nullptr) {
        kr_heap_free(kr_agent_heap, page);
        return 0;
    }
    memset(page, 0, kDaiPage);
    // The header words go both ways: the count asks for up to ten VLANs and comes back as the
    // number filled in, and the start comes back as the place to go on from.
    kr_put_le32(page, KR_DHCPS_DAI_STATS_MAX_VLANS);
    kr_put_le32(page + 4, 1);
    int result = 0;
    uint32_t start = 0;
    for (;;) {
        // Set again on each pass, because the call gets its address and may have changed it.
        uint32_t count = kDaiPage;
        // A failed read ends the loop with the result unchanged, and pages sent before it stand.
        if (dhcps_dpa(KR_OP_DHCPS_GET_DAI_STATS, 1, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, page, 0, &count) != 0)
            break;
        uint32_t n = kr_get_le32(page);
        if (n == 0) break;
        // Both buffers have room for ten VLANs, so a larger returned count must not drive the copy
        // below.
        if (n > KR_DHCPS_DAI_STATS_MAX_VLANS) n = KR_DHCPS_DAI_STATS_MAX_VLANS;
        kr_dhcps_get_dai_stats_init(out, kDaiPage);
        out->num_vlans = n;
        for (uint32_t i = 0; i < n; i++) {
            // Entry 2 starts at 8 + 248 = 256, with its VLAN number at 376.
            const uint8_t *e = page + 8 + 124 * i;
            memcpy(out->vlans[i].counters, e, 120);
            out->vlans[i].vlan = kr_get_le32(e + 120);
        }
        uint8_t *arr = nullptr;
        uint32_t alloc = 0, used = 0;
        const uint32_t rc = kr_dhcps_get_dai_stats_to_tlv(out, &arr, &alloc, 0, &used, 0);
        if (rc != 0) {
            DHCPS_ERR("DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n", __func__, (int)rc);
            if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
            result = static_cast<int32_t>(rc);
            break;
        }
        const int sent = kr_agent_send_notification(KR_DHCPS_OPC_DAI_STATS, KR_DHCPS_SAP, arr, used, 0);
        kr_heap_free(kr_agent_heap, arr);
        if (sent < 0) {
            DHCPS_ERR("DHCPS_MTS_SEND_FAIL %s: failed to send response %d\n", __func__, sent);
            result = sent;
            break;
        }
        // A page that is not full is the last one, which saves a further read.
        if (n < KR_DHCPS_DAI_STATS_MAX_VLANS) break;
        // The data path moved the start on; a start that stays would ask forever.
        const uint32_t next = kr_get_le32(page + 4);
        if (next <= start) break;
        start = next;
        // The reply replaced the count with the number returned, so a full page is asked for
        // again. The start word is left as the data path set it.
        kr_put_le32(page, KR_DHCPS_DAI_STATS_MAX_VLANS);
    }
    // Once both buffers exist, the loop is left only by break, so they are freed here whether it
    // finished or failed.
    kr_heap_free(kr_agent_heap, out);
    kr_heap_free(kr_agent_heap, page);
    return result;
}
