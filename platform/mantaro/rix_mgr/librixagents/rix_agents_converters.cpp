// Hand-written converters of the agent message family (contracts in
// rix_agents_converters.h).
#include "rix_agents_converters.h"

#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krheap.h"
#include "kr_wqs_sxp_codecs.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "tlv_utils.h"

namespace {

constexpr uint32_t E_INVALID = TLVU_E_INVALID;

// ---- Bridge-domain names ----------------------------------------------------

uint32_t name_length(const uint8_t *field)
{
    // A field whose last byte is not 0 still ends at the field.
    return static_cast<uint32_t>(
        strnlen(reinterpret_cast<const char *>(field), RIX_AGENTS_BD_NAME_SIZE - 1));
}

uint32_t name_size(const void *record, uint32_t offset)
{
    if (record == nullptr) return 0;
    uint32_t n = name_length(static_cast<const uint8_t *>(record) + offset);
    return n == 0 ? 0 : n + 1;
}

uint32_t name_to_tlv(const char *who, const void *record, uint32_t offset, void **value,
                     uint32_t *length, uint32_t *must_free)
{
    if (length == nullptr || record == nullptr || must_free == nullptr || value == nullptr)
        return E_INVALID;
    const uint8_t *name = static_cast<const uint8_t *>(record) + offset;
    uint32_t n = name_length(name);
    if (n == 0) {
        *value = nullptr;
        *length = 0;
        *must_free = 0;
        return 0;
    }
    uint8_t *copy = static_cast<uint8_t *>(kr_heap_alloc_internal(kr_agent_heap, n + 1, who, __LINE__));
    if (copy == nullptr) return RIX_AGENTS_NAME_E_NOMEM;
    std::memcpy(copy, name, n);
    copy[n] = 0;
    *value = copy;
    *length = n + 1;
    *must_free = 1;
    return 0;
}

uint32_t name_to_struct(void *record, uint32_t offset, const void *value, uint32_t length)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    if (length == 0) return 0;
    uint8_t *name = static_cast<uint8_t *>(record) + offset;
    // A value longer than the field is cut; the name always ends in the field.
    std::memcpy(name, value, std::min(length, RIX_AGENTS_BD_NAME_SIZE));
    name[RIX_AGENTS_BD_NAME_SIZE - 1] = 0;
    return 0;
}

// Each converter reaches its own field of its record.
constexpr uint32_t BD_INFO_NAME = offsetof(rix_agents_bd_info_t, bd_name);
constexpr uint32_t FLUSH_MAC_NAME = offsetof(rix_agents_flush_mac_req_msg_t, bd_name);
constexpr uint32_t GET_MAC_NAME = offsetof(rix_agents_get_mac_req_msg_t, bd_name);
constexpr uint32_t VLAN_VXLAN_NAME = offsetof(rix_agents_vlan_vxlan_mapping_config_t, bd_name);
static_assert(BD_INFO_NAME == 28 && FLUSH_MAC_NAME == 22 && GET_MAC_NAME == 73 && VLAN_VXLAN_NAME == 0);
static_assert(sizeof(rix_agents_bd_info_t::bd_name) == RIX_AGENTS_BD_NAME_SIZE);

// ---- MAC addresses ------------------------------------------------------------

constexpr uint32_t MAC_ENTRY_MAC = offsetof(rix_agents_mac_entry_t, mac);
constexpr uint32_t MAC_ENTRY_RSP_MAC = offsetof(rix_agents_mac_entry_rsp_t, mac);
constexpr uint32_t RIX_COOKIE_MAC = offsetof(rix_agents_rix_mac_cookie_t, mac);
constexpr uint32_t DOV_COOKIE_MAC = offsetof(rix_agents_dov_mac_cookie_t, mac);
static_assert(MAC_ENTRY_MAC == 8 && MAC_ENTRY_RSP_MAC == 4 && RIX_COOKIE_MAC == 8 && DOV_COOKIE_MAC == 4);

#define RIX_ASSERT(cond) ((cond) ? true : (rix_agents_assert_record(__FILE__, __func__, __LINE__), false))

uint32_t mac_to(const void *record, uint32_t offset, uint32_t convert, void **value, uint32_t *length,
                uint32_t *must_free)
{
    const void *mac = record != nullptr ? static_cast<const uint8_t *>(record) + offset : nullptr;
    return static_cast<uint32_t>(rix_agents_mac_addr_to_data_buf(mac, convert, value, length, must_free));
}

uint32_t mac_from(void *record, uint32_t offset, const void *value, uint32_t length)
{
    void *mac = record != nullptr ? static_cast<uint8_t *>(record) + offset : nullptr;
    return static_cast<uint32_t>(rix_agents_mac_addr_from_data_buf(mac, value, length));
}

// ---- Inner TLVs of the unions -----------------------------------------------------

constexpr uint32_t INNER_HDR = 4;

void put_inner_header(uint8_t *buf, uint16_t type, uint16_t length)
{
    kr_put_be16(buf, type);
    kr_put_be16(buf + 2, length);
}

// The to-TLV of both unions: size, allocate, build.
uint32_t union_to_tlv(const char *who, uint32_t (*build)(const void *, int32_t *, uint8_t *),
                      const void *record, void **value, uint32_t *length, uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(record != NULL && value != NULL && length != NULL && must_free != NULL))
        return E_INVALID;
    int32_t size = -1;
    uint32_t rc = build(record, &size, nullptr);
    if (rc != 0) return rc;
    if (size < 0) return E_INVALID;
    uint8_t *buf = static_cast<uint8_t *>(
        kr_heap_alloc_internal(kr_agent_heap, std::max<int32_t>(size, 1), who, __LINE__));
    if (buf == nullptr) return TLVU_E_NOMEM;
    std::memset(buf, 0, std::max<int32_t>(size, 1));
    int32_t built = size;
    (void)build(record, &built, buf);
    *value = buf;
    *length = static_cast<uint32_t>(size);
    *must_free = 1;
    return 0;
}

// The port command's parameter records, by command code.
struct port_cmd_member {
    uint32_t cmd;
    uint16_t inner_type;
    uint32_t (*size)(const void *member);
    uint32_t (*encode)(const void *member, uint8_t *buf, uint32_t capacity);
    uint32_t (*decode)(void *member, const uint8_t *value, uint32_t length);
};

template <class T, uint32_t (*Sz)(const T *),
          uint32_t (*Enc)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
          uint32_t (*Dec)(T **, const tlv_array_t *, int32_t, uint32_t)>
struct member_ops {
    static uint32_t size(const void *m) { return Sz(static_cast<const T *>(m)); }
    static uint32_t encode(const void *m, uint8_t *buf, uint32_t capacity)
    {
        uint8_t *p = buf;
        uint32_t alloc = capacity, used = 0;
        return Enc(static_cast<const T *>(m), &p, &alloc, 0, &used, TLVU_CALLER_BUFFER);
    }
    static uint32_t decode(void *m, const uint8_t *value, uint32_t length)
    {
        // A length of 0 would make the decoder trust the value's own count.
        if (length < 4) return TLVU_E_TRUNCATED;
        T *rec = static_cast<T *>(m);
        return Dec(&rec, value, static_cast<int32_t>(length), TLVU_CALLER_RECORD);
    }
};

using psec_ops = member_ops<rix_agents_psec_aging_time_cfg_t, rix_agents_psec_aging_time_cfg_get_tlv_sz,
                            rix_agents_psec_aging_time_cfg_to_tlv, rix_agents_psec_aging_time_cfg_to_struct>;
using bkup_ops = member_ops<rix_agents_bkup_pin_cfg_t, rix_agents_bkup_pin_cfg_get_tlv_sz,
                            rix_agents_bkup_pin_cfg_to_tlv, rix_agents_bkup_pin_cfg_to_struct>;
using loop_ops = member_ops<rix_agents_loop_dis_cfg_t, rix_agents_loop_dis_cfg_get_tlv_sz,
                            rix_agents_loop_dis_cfg_to_tlv, rix_agents_loop_dis_cfg_to_struct>;
using vxlan_ops = member_ops<rix_agents_vxlan_encap_cfg_t, rix_agents_vxlan_encap_cfg_get_tlv_sz,
                             rix_agents_vxlan_encap_cfg_to_tlv, rix_agents_vxlan_encap_cfg_to_struct>;

constexpr port_cmd_member port_cmd_members[] = {
    {19, 90, psec_ops::size, psec_ops::encode, psec_ops::decode},
    {24, 146, bkup_ops::size, bkup_ops::encode, bkup_ops::decode},
    {30, 159, loop_ops::size, loop_ops::encode, loop_ops::decode},
    {32, 224, vxlan_ops::size, vxlan_ops::encode, vxlan_ops::decode},
};

constexpr uint16_t PORT_CMD_PLAIN = 64;
constexpr uint32_t PORT_CMD_PARAM = offsetof(rix_agents_port_cmd_t, param);
constexpr uint32_t SXP_UNION = offsetof(kr_wqs_sxp_ipaddr_t, addr);

}   // namespace

// ---- Bridge-domain names --------------------------------------------------------

uint32_t bd_name_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                               uint32_t *must_free)
{
    return name_to_tlv(__func__, record, BD_INFO_NAME, value, length, must_free);
}

uint32_t bd_name_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    return name_to_struct(record, BD_INFO_NAME, value, length);
}

uint32_t bd_name_get_tlv_data_sz(const void *record)
{
    return name_size(record, BD_INFO_NAME);
}

uint32_t fwm_flush_mac_bd_name_struct_to_tlv(const void *record, uint32_t, void **value,
                                             uint32_t *length, uint32_t *must_free)
{
    return name_to_tlv(__func__, record, FLUSH_MAC_NAME, value, length, must_free);
}

uint32_t fwm_flush_mac_bd_name_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    return name_to_struct(record, FLUSH_MAC_NAME, value, length);
}

uint32_t fwm_flush_mac_bd_name_get_tlv_data_sz(const void *record)
{
    return name_size(record, FLUSH_MAC_NAME);
}

uint32_t fwm_get_mac_bd_name_struct_to_tlv(const void *record, uint32_t, void **value,
                                           uint32_t *length, uint32_t *must_free)
{
    return name_to_tlv(__func__, record, GET_MAC_NAME, value, length, must_free);
}

uint32_t fwm_get_mac_bd_name_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    return name_to_struct(record, GET_MAC_NAME, value, length);
}

uint32_t fwm_get_mac_bd_name_get_tlv_data_sz(const void *record)
{
    return name_size(record, GET_MAC_NAME);
}

uint32_t vlan_vxlan_mapping_config_bd_name_struct_to_tlv(const void *record, uint32_t, void **value,
                                                         uint32_t *length, uint32_t *must_free)
{
    return name_to_tlv(__func__, record, VLAN_VXLAN_NAME, value, length, must_free);
}

uint32_t vlan_vxlan_mapping_config_bd_name_tlv_to_struct(void *record, const void *value,
                                                         uint32_t length, uint32_t)
{
    return name_to_struct(record, VLAN_VXLAN_NAME, value, length);
}

uint32_t vlan_vxlan_mapping_config_bd_name_get_tlv_data_sz(const void *record)
{
    return name_size(record, VLAN_VXLAN_NAME);
}

// ---- MAC addresses ------------------------------------------------------------------

int rix_agents_mac_addr_to_data_buf(const void *mac, uint32_t, void **value, uint32_t *length,
                                    uint32_t *must_free)
{
    bool ok = RIX_ASSERT(mac != nullptr);
    ok = RIX_ASSERT(value != nullptr) && ok;
    ok = RIX_ASSERT(length != nullptr) && ok;
    ok = RIX_ASSERT(must_free != nullptr) && ok;
    if (!ok) return -1;
    _rix_agents_debug_log(__func__, __LINE__, "mac to data buf\n");
    // The record's own bytes: the engine copies them into its TLV at once,
    // and a heap block for each of a list's MACs was most of its encoding.
    *length = 6;
    *value = const_cast<void *>(mac);
    *must_free = 0;
    return 0;
}

int rix_agents_mac_addr_from_data_buf(void *mac, const void *value, uint32_t length)
{
    bool have_mac = RIX_ASSERT(mac != nullptr);
    if (!RIX_ASSERT(value != nullptr)) return -1;
    if (!have_mac) return -1;
    if (!RIX_ASSERT(length == 6)) return -1;
    std::memcpy(mac, value, 6);
    return 0;
}

uint32_t rix_agents_get_mac_tlv_sz(const void *)
{
    return 6;
}

uint32_t rix_agents_mac_entry_mac_to_data_buf(const void *record, uint32_t convert, void **value,
                                              uint32_t *length, uint32_t *must_free)
{
    return mac_to(record, MAC_ENTRY_MAC, convert, value, length, must_free);
}

uint32_t rix_agents_mac_entry_mac_from_data_buf(void *record, const void *value, uint32_t length, uint32_t)
{
    return mac_from(record, MAC_ENTRY_MAC, value, length);
}

uint32_t rix_agents_mac_entry_rsp_mac_to_data_buf(const void *record, uint32_t convert, void **value,
                                                  uint32_t *length, uint32_t *must_free)
{
    return mac_to(record, MAC_ENTRY_RSP_MAC, convert, value, length, must_free);
}

uint32_t rix_agents_mac_entry_rsp_mac_from_data_buf(void *record, const void *value, uint32_t length,
                                                    uint32_t)
{
    return mac_from(record, MAC_ENTRY_RSP_MAC, value, length);
}

uint32_t rix_agents_rix_mac_cookie_to_data_buf(const void *record, uint32_t convert, void **value,
                                               uint32_t *length, uint32_t *must_free)
{
    return mac_to(record, RIX_COOKIE_MAC, convert, value, length, must_free);
}

uint32_t rix_agents_rix_mac_cookie_from_data_buf(void *record, const void *value, uint32_t length, uint32_t)
{
    return mac_from(record, RIX_COOKIE_MAC, value, length);
}

uint32_t rix_agents_dov_mac_cookie_to_data_buf(const void *record, uint32_t convert, void **value,
                                               uint32_t *length, uint32_t *must_free)
{
    return mac_to(record, DOV_COOKIE_MAC, convert, value, length, must_free);
}

uint32_t rix_agents_dov_mac_cookie_from_data_buf(void *record, const void *value, uint32_t length, uint32_t)
{
    return mac_from(record, DOV_COOKIE_MAC, value, length);
}

// ---- inet_addr_t -----------------------------------------------------------------------

namespace {

constexpr uint32_t INET_FAMILY_V4 = 1;
constexpr uint32_t INET_FAMILY_V6 = 2;

uint32_t inet_family(const void *record)
{
    uint32_t family;
    std::memcpy(&family, record, sizeof family);
    return family;
}

}   // namespace

uint32_t rix_agents_inet_addr_a_get_tlv_sz(const void *record)
{
    if (record == nullptr) return 0;
    switch (inet_family(record)) {
    case INET_FAMILY_V4: return 4;
    case INET_FAMILY_V6: return 16;
    default: return 0;
    }
}

uint32_t rix_agents_inet_addr_a_to_data_buf(const void *record, uint32_t convert, void **value,
                                            uint32_t *length, uint32_t *must_free)
{
    bool ok = RIX_ASSERT(record != nullptr);
    ok = RIX_ASSERT(value != nullptr) && ok;
    ok = RIX_ASSERT(length != nullptr) && ok;
    ok = RIX_ASSERT(must_free != nullptr) && ok;
    if (!ok) return static_cast<uint32_t>(-1);
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    const uint8_t *addr = static_cast<const uint8_t *>(record) + offsetof(inet_addr_t, a);
    // The value lives until this thread's next call: the engine copies it
    // into its TLV at once, and a heap block for each address of a list was
    // most of its encoding.
    static thread_local uint8_t bytes[16];
    uint32_t n = rix_agents_inet_addr_a_get_tlv_sz(record);
    if (n == 0) return 0;
    std::memcpy(bytes, addr, n);
    if (n == 4 && convert != 0) {
        uint32_t host;
        std::memcpy(&host, addr, 4);
        kr_put_be32(bytes, host);
    }
    *value = bytes;
    *length = n;
    return 0;
}

uint32_t rix_agents_inet_addr_a_from_data_buf(void *record, const void *value, uint32_t length,
                                              uint32_t convert)
{
    bool have_record = RIX_ASSERT(record != nullptr);
    (void)RIX_ASSERT(value != nullptr);
    if (!have_record) return static_cast<uint32_t>(-1);
    uint32_t family = inet_family(record);
    if (family != INET_FAMILY_V4 && family != INET_FAMILY_V6) return 0;
    uint8_t *addr = static_cast<uint8_t *>(record) + offsetof(inet_addr_t, a);
    if (value != nullptr && length != 0) std::memcpy(addr, value, std::min<uint32_t>(length, 16));
    if (family == INET_FAMILY_V4 && convert != 0) {
        uint32_t host = kr_get_be32(addr);
        std::memcpy(addr, &host, 4);
    }
    return 0;
}

// ---- The port command's parameter ------------------------------------------------------

uint32_t rix_agents_port_cmd_param_build(const void *record, int32_t *size, uint8_t *buf)
{
    if (size != nullptr) *size = -1;
    if (KR_ASSERT_FAILS(record != NULL) || KR_ASSERT_FAILS(size != NULL)) return E_INVALID;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    uint32_t cmd;
    std::memcpy(&cmd, rec + offsetof(rix_agents_port_cmd_t, cmd), sizeof cmd);
    const uint8_t *param = rec + PORT_CMD_PARAM;
    *size = 0;
    for (const port_cmd_member &m : port_cmd_members) {
        if (m.cmd != cmd) continue;
        uint32_t inner = m.size(param);
        if (buf != nullptr) {
            put_inner_header(buf, m.inner_type, static_cast<uint16_t>(inner));
            (void)m.encode(param, buf + INNER_HDR, inner);
        }
        if (inner != 0) *size = static_cast<int32_t>(INNER_HDR + inner);
        return 0;
    }
    if (buf != nullptr) {
        uint32_t word;
        std::memcpy(&word, param, sizeof word);
        put_inner_header(buf, PORT_CMD_PLAIN, 4);
        kr_put_be32(buf + INNER_HDR, word);
    }
    *size = INNER_HDR + 4;
    return 0;
}

uint32_t rix_agents_port_cmd_param_get_tlv_sz(const void *record)
{
    int32_t size = -1;
    (void)rix_agents_port_cmd_param_build(record, &size, nullptr);
    return static_cast<uint32_t>(size);
}

uint32_t rix_agents_port_cmd_param_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                          uint32_t *must_free)
{
    return union_to_tlv(__func__, rix_agents_port_cmd_param_build, record, value, length, must_free);
}

uint32_t rix_agents_port_cmd_param_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint8_t *param = static_cast<uint8_t *>(record) + PORT_CMD_PARAM;
    uint32_t left = length;
    while (left > INNER_HDR) {
        uint16_t type = kr_get_be16(v);
        uint32_t inner = kr_get_be16(v + 2);
        if (inner > left - INNER_HDR) return E_INVALID;
        const uint8_t *iv = v + INNER_HDR;
        if (type == PORT_CMD_PLAIN) {
            // A shorter value fills only what it holds.
            uint8_t word[4] = {0, 0, 0, 0};
            std::memcpy(word + 4 - std::min<uint32_t>(inner, 4), iv, std::min<uint32_t>(inner, 4));
            uint32_t host = kr_get_be32(word);
            std::memcpy(param, &host, sizeof host);
        } else {
            for (const port_cmd_member &m : port_cmd_members)
                if (m.inner_type == type) (void)m.decode(param, iv, inner);
        }
        v += INNER_HDR + inner;
        left -= INNER_HDR + inner;
    }
    return 0;
}

// ---- The security-group address union --------------------------------------------------

uint32_t kr_wqs_sxp_iaddr_u_build(const void *record, int32_t *size, uint8_t *buf)
{
    if (KR_ASSERT_FAILS(size != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *size = -1;
        return E_INVALID;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    uint32_t type;
    std::memcpy(&type, rec, sizeof type);
    const uint8_t *u = rec + SXP_UNION;
    if (type <= 1) {
        if (buf != nullptr) {
            uint32_t word;
            std::memcpy(&word, u, sizeof word);
            put_inner_header(buf, 14, 4);
            kr_put_be32(buf + INNER_HDR, word);
        }
        *size = INNER_HDR + 4;
        return 0;
    }
    if (type == 2) {
        if (buf != nullptr) {
            put_inner_header(buf, 15, 16);
            std::memcpy(buf + INNER_HDR, u, 16);
        }
        *size = INNER_HDR + 16;
        return 0;
    }
    (void)KR_ASSERT_FAILS(type <= 2);
    *size = -1;
    return E_INVALID;
}

uint32_t kr_wqs_sxp_iaddr_u_get_tlv_sz(const void *record)
{
    int32_t size = -1;
    (void)kr_wqs_sxp_iaddr_u_build(record, &size, nullptr);
    return static_cast<uint32_t>(size);
}

uint32_t kr_wqs_sxp_iaddr_u_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                   uint32_t *must_free)
{
    return union_to_tlv(__func__, kr_wqs_sxp_iaddr_u_build, record, value, length, must_free);
}

uint32_t kr_wqs_sxp_iaddr_u_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint8_t *u = static_cast<uint8_t *>(record) + SXP_UNION;
    uint32_t left = length;
    while (left > INNER_HDR) {
        uint16_t type = kr_get_be16(v);
        uint32_t inner = kr_get_be16(v + 2);
        if (inner > left - INNER_HDR) return E_INVALID;
        const uint8_t *iv = v + INNER_HDR;
        if (type == 14) {
            uint8_t word[4] = {0, 0, 0, 0};
            std::memcpy(word + 4 - std::min<uint32_t>(inner, 4), iv, std::min<uint32_t>(inner, 4));
            uint32_t host = kr_get_be32(word);
            std::memcpy(u, &host, sizeof host);
        } else if (type == 15) {
            std::memcpy(u, iv, std::min<uint32_t>(inner, 16));
        } else {
            return E_INVALID;
        }
        v += INNER_HDR + inner;
        left -= INNER_HDR + inner;
    }
    return 0;
}

void _rix_agents_debug_log(const char *, int, const char *, ...)
{
}
