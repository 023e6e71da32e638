// Port-channel load balancing: the hash, the BEM table, the field selection
// of the algorithms, the RBH of a frame and of a described flow.
#include "krpc_loadbal.h"

#include <array>
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_hash_value.h"
#include "krbd.h"
#include "krlog.h"
#include "krporttable.h"

uint32_t pc_load_balance_algo = KR_LOAD_BAL_DEFAULT;
uint32_t rbh_bndl_sel = 0;
uint32_t rbh_bndl_hash = 2;
uint32_t kr_bd_include = 0;
uint32_t kr_src_ltl_include = 0;

#define PC_TRACE(...) KR_LOG(kr_debug_print_krportchannel, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PC_ERR(...) KR_LOG(kr_debug_print_krportchannel, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

// ---- The hash ----------------------------------------------------------------------------------

// The shared register hash (kr_hash_value.h), which the agent's VTEP choice uses too.
constexpr uint32_t table_hash(uint64_t key) { return kr_hash_value_of(key); }

// A zero key is not hashed.
inline uint32_t key_hash(uint64_t key) { return key != 0 ? table_hash(key) : 0; }

// ---- The BEM table ----------------------------------------------------------------------------------

// Row n - 1, entry h: h mod m with m = n x floor(8 / n), the largest multiple
// of n up to 8, so that each member owns m / n of the slots the row yields.
constexpr void fill_bem(uint8_t (&t)[KR_BEM_ROWS][KR_BEM_ENTRIES])
{
    for (uint32_t n = 1; n <= KR_BEM_ROWS; n++) {
        uint32_t m = n * (KR_BEM_ROWS / n);
        for (uint32_t h = 0; h < KR_BEM_ENTRIES; h++) t[n - 1][h] = (uint8_t)(h % m);
    }
}

struct bem_t {
    uint8_t t[KR_BEM_ROWS][KR_BEM_ENTRIES];
};
constexpr bem_t make_bem()
{
    bem_t b{};
    fill_bem(b.t);
    return b;
}

// ---- The selection ---------------------------------------------------------------------------------

struct algo_row_t {
    const char *text;
    uint8_t sel;
    uint8_t dir;
    bool bd;
    bool src_ltl;
};

// Indexed by algorithm; row 0 stands for every invalid value (as 18).
constexpr algo_row_t kAlgos[] = {
    {nullptr, 1, 3, false, false},
    {"KR_LOAD_BAL_DST_MAC \n", 0, 1, false, false},
    {"KR_LOAD_BAL_SRC_MAC \n", 0, 2, false, false},
    {"KR_LOAD_BAL_SRC_DST_MAC \n", 0, 3, false, false},
    {"KR_LOAD_BAL_DST_IP_VLAN\n", 1, 1, true, false},
    {"KR_LOAD_BAL_SRC_IP_VLAN\n", 1, 2, true, false},
    {"KR_LOAD_BAL_SRC_DST__IP_VLAN \n", 1, 3, true, false},
    {"KR_LOAD_BAL_DST_PORT \n", 2, 1, false, false},
    {"KR_LOAD_BAL_SRC_PORT \n", 2, 2, false, false},
    {"KR_LOAD_BAL_SRC_DST_PORT \n", 2, 3, false, false},
    {"KR_LOAD_BAL_DST_IP_PORT \n", 3, 1, false, false},
    {"KR_LOAD_BAL_SRC_IP_PORT \n", 3, 2, false, false},
    {"KR_LOAD_BAL_SRC_DST_IP_PORT \n", 3, 3, false, false},
    {"KR_LOAD_BAL_DST_IP_PORT_VLAN \n", 3, 1, true, false},
    {"KR_LOAD_BAL_SRC_IP_PORT_VLAN \n", 3, 2, true, false},
    {"KR_LOAD_BAL_SRC_DST_IP_PORT_VLAN \n", 3, 3, true, false},
    {"KR_LOAD_BAL_DST_IP \n", 1, 1, false, false},
    {"KR_LOAD_BAL_SRC_IP \n", 1, 2, false, false},
    {"KR_LOAD_BAL_SRC_DST_IP \n", 1, 3, false, false},
    {"KR_LOAD_BAL_VLAN_ONLY \n", 0, 0, true, false},
    {"KR_LOAD_BAL_SRC_LTL_VIRT \n", 0, 0, false, true},
};
constexpr uint32_t kAlgoCount = sizeof(kAlgos) / sizeof(kAlgos[0]);
static_assert(kAlgoCount == 21);

// The four selection words as one: what a frame reads.
struct selection_t {
    uint32_t sel;
    uint32_t dir;
    bool bd;
    bool src_ltl;
};

constexpr uint32_t pack(const algo_row_t &r)
{
    return r.sel | (uint32_t)r.dir << 8 | (r.bd ? 1u << 16 : 0) | (r.src_ltl ? 1u << 17 : 0);
}

std::atomic<uint32_t> kr_bndl_selection{pack(kAlgos[KR_LOAD_BAL_DEFAULT])};

inline selection_t current_selection()
{
    uint32_t w = kr_bndl_selection.load(std::memory_order_relaxed);
    return {w & 0xFF, (w >> 8) & 0xFF, (w & (1u << 16)) != 0, (w & (1u << 17)) != 0};
}

// ---- Keys ----------------------------------------------------------------------------------------------

// What the key cases read of a frame or of a described flow.
struct flow_t {
    bool group;     // group destination, broadcast excluded
    bool ipv4;      // the frame's Ethernet class
    bool l3;        // IPv4 header parsed
    bool l4;        // transport header present and not a non-first fragment
    uint32_t src_ip, dst_ip;
    uint16_t src_port, dst_port;
    const uint8_t *src_mac, *dst_mac;
    uint16_t bd;
    bool bd_on;     // mix the bridge domain in where the algorithm puts it
    uint32_t src_ltl;
    bool src_ltl_on;
};

inline uint64_t mac_key(const uint8_t *mac)
{
    uint64_t k = 0;
    for (int i = 0; i < 6; i++) k |= (uint64_t)mac[i] << (8 * (2 + i));
    return k;
}
inline uint64_t port_addr_key(uint16_t port, uint32_t addr) { return (uint64_t)port | (uint64_t)addr << 32; }

// Consulted-field bits: destination only, source only, both.
constexpr uint32_t consulted(uint32_t dir, uint32_t d, uint32_t s, uint32_t both)
{
    return dir == 1 ? d : dir == 2 ? s : dir == 3 ? both : 0;
}

// The first case of the table that the flow has, under the selection.
// Returns the consulted-field bits.
uint32_t build_keys(const flow_t &f, const selection_t &sel, uint64_t *S, uint64_t *D)
{
    *S = 0;
    *D = 0;
    const bool want_d = sel.dir == 1 || sel.dir == 3;
    const bool want_s = sel.dir == 2 || sel.dir == 3;
    if (f.group) {
        PC_TRACE("%s: Multicast packet \n", "kr_pc_get_rbh");
        if (f.ipv4) {
            PC_TRACE("%s: MC IP packet \n", "kr_pc_get_rbh");
            if (f.l4) {
                *S = port_addr_key(f.src_port, f.src_ip);
                *D = port_addr_key(f.dst_port, f.dst_ip);
                PC_TRACE("%s: MC L4 valid src %x dst %x \n", "kr_pc_get_rbh", f.src_ip, f.dst_ip);
                PC_TRACE("%s: MC IP L4 valid src_port %d dst_port %d \n", "kr_pc_get_rbh", f.src_port, f.dst_port);
                return 0xE60;
            }
            *S = (uint64_t)f.src_ip << 32;
            *D = (uint64_t)f.dst_ip << 32;
            PC_TRACE("%s: MC src %x dst %x \n", "kr_pc_get_rbh", f.src_ip, f.dst_ip);
            return 0x260;
        }
        PC_TRACE("%s: MC NON IP packet \n", "kr_pc_get_rbh");
        *S = mac_key(f.src_mac);
        *D = mac_key(f.dst_mac);
        return 0;
    }
    if (f.ipv4) {
        PC_TRACE("%s: IP unicast packet \n", "kr_pc_get_rbh");
        // The bridge domain of the IP-and-port algorithms sits in the bytes
        // between port and address, so that those algorithms differ from the
        // ones without it.
        const uint64_t bd = f.bd_on ? (uint64_t)f.bd << 16 : 0;
        if (sel.sel == 3 && f.l3 && f.l4) {
            if (want_d) *D = port_addr_key(f.dst_port, f.dst_ip) | bd;
            if (want_s) *S = port_addr_key(f.src_port, f.src_ip) | bd;
            PC_TRACE("%s: IP L3&L4 src %x dst %x\n", "kr_pc_get_rbh", f.src_ip, f.dst_ip);
            return consulted(sel.dir, 0x620, 0xA40, 0xE60);
        }
        if ((sel.sel == 2 || sel.sel == 3) && f.l4) {
            if (want_d) *D = (uint64_t)f.dst_port << 48;
            if (want_s) *S = (uint64_t)f.src_port << 48;
            PC_TRACE("%s: IP L4 src %d dst %d\n", "kr_pc_get_rbh", f.src_port, f.dst_port);
            return consulted(sel.dir, 0x400, 0x800, 0xC00);
        }
        if (sel.sel >= 1 && sel.sel <= 3 && f.l3) {
            if (want_d) *D = (uint64_t)f.dst_ip << 32 | bd;
            if (want_s) *S = (uint64_t)f.src_ip << 32 | bd;
            PC_TRACE("%s: IP L3 src %x dst %x\n", "kr_pc_get_rbh", f.src_ip, f.dst_ip);
            return consulted(sel.dir, 0x20, 0x40, 0x60);
        }
        PC_TRACE("%s: L2 fields only\n", "kr_pc_get_rbh");
    } else {
        PC_TRACE("%s: NON IP unicast packet \n", "kr_pc_get_rbh");
    }
    if (want_d) *D = mac_key(f.dst_mac);
    if (want_s) *S = mac_key(f.src_mac);
    if (sel.dir == 0) {
        if (f.bd_on) *S |= (uint64_t)f.bd << 48;
        if (f.src_ltl_on) *S |= (uint64_t)f.src_ltl << 32;
        PC_TRACE("packet vlan %d \n", f.bd);
    }
    return 0;
}

// The RBH of the two keys for a sub-group of 'n' members.
inline uint32_t keys_rbh(uint64_t S, uint64_t D, uint32_t n, uint32_t *srchash, uint32_t *dsthash,
                         uint32_t *finalhash)
{
    *srchash = key_hash(S);
    *dsthash = key_hash(D);
    if (S != 0) PC_TRACE("srchash %x\n", *srchash);
    if (D != 0) PC_TRACE("dsthash %x\n", *dsthash);
    *finalhash = *srchash ^ *dsthash;
    PC_TRACE("finalhash %x\n", *finalhash);
    return kr_rbh_bem_tbl[(n - 1) & 7][*finalhash];
}

}  // namespace

// Filled when the module is built, so that no frame ever meets an empty table;
// kr_init_bem_tbl fills it again at load.
uint8_t kr_rbh_bem_tbl[KR_BEM_ROWS][KR_BEM_ENTRIES] = {};
static const bool bem_filled = [] {
    constexpr bem_t b = make_bem();
    memcpy(kr_rbh_bem_tbl, b.t, sizeof b.t);
    return true;
}();

int kr_init_bem_tbl(void)
{
    PC_TRACE("Initializing BEM table \n");
    fill_bem(kr_rbh_bem_tbl);
    return 0;
}

int kr_set_bndl_hash_sel(void)
{
    kr_word_set(kr_bd_include, 0);
    kr_word_set(kr_src_ltl_include, 0);
    uint32_t algo = kr_word_get(pc_load_balance_algo);
    uint32_t row = algo;
    if (algo == 0 || algo >= kAlgoCount) {
        PC_ERR("PORTCHANNEL_INTERNAL_MSG %s: Invalid load_bal_algo %d setting to default\n", __func__, algo);
        row = 0;
    } else {
        PC_TRACE("%s", kAlgos[row].text);
    }
    const algo_row_t &r = kAlgos[row];
    kr_word_set(rbh_bndl_sel, r.sel);
    kr_word_set(rbh_bndl_hash, r.dir);
    kr_word_set(kr_bd_include, r.bd ? 1 : 0);
    kr_word_set(kr_src_ltl_include, r.src_ltl ? 1 : 0);
    kr_bndl_selection.store(pack(r), std::memory_order_relaxed);

    const uint32_t parse = r.sel == 0 ? 1 : r.sel == 1 ? 3 : 7;
    for (uint32_t i = 0; i < KR_MAX_PC; i++) {
        uint32_t ltl = kr_word_get(kr_portchannel_table[i].pc_ltl);
        if (ltl < 1 || ltl > KR_MAX_LTL) continue;
        kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
        if (entry == nullptr) continue;
        kr_word_set(entry->egress_parse, (kr_word_get(entry->egress_parse) & ~7u) | parse);
        PC_TRACE("ltl %d egress_parse %x\n", ltl, entry->egress_parse);
    }
    return 0;
}

uint32_t kr_pc_build_frame_keys(kr_packet_ctx_t *ctx, uint64_t *src_key, uint64_t *dst_key)
{
    constexpr uint32_t all = KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4;
    if ((ctx->hdrs_parsed & all) != all) kr_packet_parse_header(ctx, all);
    const selection_t sel = current_selection();
    flow_t f;
    f.group = ctx->mcast != 0;
    f.ipv4 = ctx->rx_type == KR_RX_TYPE_IPV4;
    f.l3 = ctx->l3_valid != 0;
    f.l4 = ctx->l4_valid != 0 && ctx->frag == 0;
    f.src_ip = ctx->ip_sa;
    f.dst_ip = ctx->ip_da;
    // Only TCP and UDP carry ports; ICMP and IGMP frames key on port 0.
    const bool ports = ctx->l4_valid == KR_L4_VALID_TCP_UDP;
    f.src_port = ports ? ctx->l4_sport : 0;
    f.dst_port = ports ? ctx->l4_dport : 0;
    f.src_mac = ctx->smac;
    f.dst_mac = ctx->dmac;
    f.bd = ctx->bd;
    f.bd_on = sel.bd;
    f.src_ltl = ctx->src_ltl;
    f.src_ltl_on = sel.src_ltl;
    const uint32_t consulted_bits = build_keys(f, sel, src_key, dst_key);
    ctx->hdrs_used |= consulted_bits;
    return consulted_bits;
}

uint32_t kr_pc_get_rbh(kr_packet_ctx_t *ctx, uint32_t n)
{
    uint64_t S, D;
    kr_pc_build_frame_keys(ctx, &S, &D);
    uint32_t sh, dh, fh;
    return keys_rbh(S, D, n, &sh, &dh, &fh);
}

// ---- Operations ---------------------------------------------------------------------------------------

int kr_pc_convert_ldbal_input_hash(uint64_t *src_key, uint64_t *dst_key, const uint8_t *params)
{
    *src_key = 0;
    *dst_key = 0;
    const uint32_t flags = kr_get_le32(params + KR_RBH_FLAGS_OFF);
    const selection_t sel = current_selection();
    flow_t f;
    f.group = (flags & KR_RBH_FLAG_MCAST) != 0;
    f.ipv4 = (flags & KR_RBH_FLAG_IPV4) != 0;
    f.l3 = (flags & KR_RBH_FLAG_L3_VALID) != 0;
    f.l4 = (flags & KR_RBH_FLAG_L4_VALID) != 0;
    f.src_ip = kr_get_le32(params + KR_RBH_SRC_IP_OFF);
    f.dst_ip = kr_get_le32(params + KR_RBH_DST_IP_OFF);
    f.src_port = kr_get_le16(params + KR_RBH_SRC_PORT_OFF);
    f.dst_port = kr_get_le16(params + KR_RBH_DST_PORT_OFF);
    f.src_mac = params + KR_RBH_SRC_MAC_OFF;
    f.dst_mac = params + KR_RBH_DST_MAC_OFF;
    f.bd = kr_get_le16(params + KR_RBH_VLAN_OFF);
    f.bd_on = (flags & KR_RBH_FLAG_VLAN) != 0;
    f.src_ltl = 0;
    f.src_ltl_on = false;
    build_keys(f, sel, src_key, dst_key);
    return 0;
}

int kr_set_port_pc_load_balance_algo(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t algo = kr_get_le32(static_cast<const uint8_t *>(buf));
    kr_word_set(pc_load_balance_algo, algo);
    kr_set_bndl_hash_sel();
    PT_TRACE("Set Port Channel Load Balancing Algorithm to %d\n", algo);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_pc_load_balance_algo(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t algo = kr_word_get(pc_load_balance_algo);
    kr_put_le32(static_cast<uint8_t *>(buf), algo);
    PT_TRACE("Get Port Channel Load Balancing Algorithm to %d\n", algo);
    return KR_DPA_STATUS_OK;
}

int kr_pc_get_rbh_fwd(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint64_t S, D;
    kr_pc_convert_ldbal_input_hash(&S, &D, rec);
    const uint32_t pc_ltl = kr_get_le32(rec + KR_RBH_PC_LTL_OFF);
    const uint32_t sg = kr_get_le32(rec + KR_RBH_SG_ID_OFF);
    kr_port_entry_t *pc = kr_get_valid_port_entry(pc_ltl);
    if (pc == nullptr) {
        PC_ERR("PORTCHANNEL_INTERNAL_ERR %s: pc_port_entry is NULL\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (pc->pc_entry_index >= KR_MAX_PC) {
        PC_ERR("PORTCHANNEL_INTERNAL_ERR %s: pce is NULL\n", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // A sub-group beyond the table has no member count to read.
    if (sg >= KR_PC_MAX_SUB_GROUPS) {
        PC_ERR("PORTCHANNEL_INTERNAL_ERR %s: invalid sg_id %d\n", __func__, sg);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const kr_portchannel_entry_t &pce = kr_portchannel_table[pc->pc_entry_index];
    const uint32_t n = kr_word_get(pce.num_ports[sg]);
    PC_TRACE("%s: pc_ltl: %d sg_id: %d num_ports_in_pc: %d\n", __func__, pc_ltl, sg, n);
    if (n == 0) {
        kr_put_le32(rec + KR_RBH_OUT_LTL_OFF, 0);
        return KR_DPA_STATUS_OK;
    }
    uint32_t sh, dh, fh;
    const uint32_t rbh = keys_rbh(S, D, n, &sh, &dh, &fh);
    const uint32_t out = kr_word_get(pce.mem_lltl[sg][rbh]);
    const kr_port_entry_t *member = kr_get_valid_port_entry(out);
    kr_put_le32(rec + KR_RBH_RBH_OFF, rbh);
    kr_put_le32(rec + KR_RBH_OUT_LTL_OFF, out);
    kr_put_le32(rec + KR_RBH_OUT_MEM_INT_OFF, member != nullptr ? member->if_index : 0);
    PC_TRACE("%s: srchash: %d dsthash: %d final_hash: %d rbh: %d out_ltl: %d\n", __func__, sh, dh, fh, rbh, out);
    return KR_DPA_STATUS_OK;
}

int kr_get_bndl_hash(uint32_t, void *out)
{
    if (out == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(out), kr_word_get(rbh_bndl_hash));
    return KR_DPA_STATUS_OK;
}

int kr_get_bndl_sel(uint32_t, void *out)
{
    if (out == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(out), kr_word_get(rbh_bndl_sel));
    return KR_DPA_STATUS_OK;
}
