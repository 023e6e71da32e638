// What the port-VLAN sources share: their messages, the 4096-bit VLAN sets
// and their bits as the packet path reads them, the private-VLAN lookup and
// the request records.
#pragma once

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krportvlan.h"

// Messages go under the port table's debug word.
#define PV_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PV_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

// The names the sets' size check is reported with.
#define BITSIZE 4096
#define BITBYTES(n) ((n) / 8)

// ---- VLAN sets ---------------------------------------------------------------------------------

// A cleared 4096-bit set from the data-path heap, or null.
static inline bitset_t *pv_set_alloc(void)
{
    bitset_t *set = static_cast<bitset_t *>(kr_heap_alloc(kr_datapath_heap, KR_VLAN_SET_BYTES));
    if (set != nullptr) {
        set->size = KR_VLAN_BM_SIZE;
        memset(set->bits, 0, KR_VLAN_BM_SIZE);
    }
    return set;
}

static inline void pv_set_free(bitset_t **set)
{
    if (*set == nullptr) return;
    kr_heap_free(kr_datapath_heap, *set);
    *set = nullptr;
}

// A row of kr_uplink_table as a set (the same layout).
static inline bitset_t *pv_row_set(kr_vlan_set_t *row) { return reinterpret_cast<bitset_t *>(row); }

static inline bool pv_set_usable(const bitset_t *b, uint32_t vlan)
{
    if (b == nullptr) return false;
    if (KR_ASSERT_FAILS(b->size == BITBYTES(BITSIZE))) return false;
    if (KR_ASSERT_FAILS(vlan < BITSIZE)) return false;
    return true;
}

// Single bits are the unit of change that the packet path sees.
static inline uint32_t pv_bit_get(const bitset_t *b, uint32_t vlan)
{
    if (!pv_set_usable(b, vlan)) return 0;
    uint8_t byte = std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b->bits[vlan / 8])).load(std::memory_order_relaxed);
    return (byte & (0x80u >> (vlan % 8))) != 0 ? 1 : 0;
}

static inline void pv_bit_put(bitset_t *b, uint32_t vlan, bool on)
{
    if (!pv_set_usable(b, vlan)) return;
    std::atomic_ref<uint8_t> byte(b->bits[vlan / 8]);
    uint8_t mask = (uint8_t)(0x80u >> (vlan % 8));
    if (on)
        byte.fetch_or(mask, std::memory_order_relaxed);
    else
        byte.fetch_and((uint8_t)~mask, std::memory_order_relaxed);
}

static inline void pv_set_clear_all(bitset_t *b)
{
    for (uint32_t i = 0; i < KR_VLAN_BM_SIZE; i++)
        std::atomic_ref<uint8_t>(b->bits[i]).store(0, std::memory_order_relaxed);
}

// ---- The 516-byte VLAN bitmaps of the operations ----------------------------------------------------

static inline void pv_bitmap_reset(uint8_t *bm)
{
    kr_put_le32(bm, KR_VLAN_BM_SIZE);
    memset(bm + 4, 0, KR_VLAN_BM_SIZE);
}

static inline void pv_bitmap_set(uint8_t *bm, uint32_t vlan)
{
    if (vlan < KR_VLAN_COUNT) bm[4 + vlan / 8] |= (uint8_t)(0x80u >> (vlan % 8));
}

static inline bool pv_bitmap_has(const uint8_t *bm, uint32_t vlan)
{
    return vlan < KR_VLAN_COUNT && (bm[4 + vlan / 8] & (0x80u >> (vlan % 8))) != 0;
}

// ---- Private-VLAN table ---------------------------------------------------------------------------------

struct pv_pvlan_t {
    uint16_t primary;
    uint32_t type;
};

// The primary VLAN and type of 'vlan' (0 and 0 when the table has none).
static inline pv_pvlan_t pv_lookup(uint32_t vlan)
{
    kr_pvlan_entry_t e{};
    e.vlan = (uint16_t)vlan;
    uint8_t rec[KR_PVLAN_ENTRY_SIZE];
    kr_pvlan_entry_encode(&e, rec);
    pv_pvlan_t out{0, 0};
    if (vlan < KR_VLAN_COUNT && kr_lookup_pvlan_table(0, rec) == 0) {
        kr_pvlan_entry_decode(rec, &e);
        out.primary = e.primary_vlan;
        out.type = e.pvlan_type;
    }
    return out;
}

static inline bool pv_is_secondary(uint32_t vlan) { return kr_pvlan_type_is_secondary(pv_lookup(vlan).type); }

// ---- Records and small calls ---------------------------------------------------------------------------

static inline void pv_cbl_put(uint8_t rec[KR_PORT_CBL_STATE_SIZE], uint16_t vlan, uint8_t state, uint16_t flags)
{
    kr_port_cbl_state_t r{vlan, state, 0, flags};
    kr_port_cbl_state_encode(&r, rec);
}

// kr_set_port_cbl_state with a request built here.
static inline int pv_set_cbl(uint32_t arg, uint16_t vlan, uint8_t state, uint16_t flags = 0)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    pv_cbl_put(rec, vlan, state, flags);
    return kr_set_port_cbl_state(arg, rec);
}

// kr_get_port_cbl_state of one VLAN: its status, the state in '*state'.
static inline int pv_get_cbl(uint32_t arg, uint16_t vlan, uint8_t *state)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    pv_cbl_put(rec, vlan, 0, 0);
    int rc = kr_get_port_cbl_state(arg, rec);
    *state = rec[KR_CBL_REC_STATE_OFF];
    return rc;
}

static inline uint32_t pv_remove_bd_port(uint32_t hwbd, uint32_t ltl_word)
{
    uint8_t buf[4];
    kr_put_le32(buf, ltl_word);
    return kr_remove_bd_port(hwbd, buf);
}

static inline uint32_t pv_add_bd_port(uint32_t hwbd, uint32_t ltl)
{
    uint8_t buf[4];
    kr_put_le32(buf, ltl);
    return kr_add_bd_port(hwbd, buf);
}

// The configured VLAN after 'vlan' (kr_get_next_vlan), or 0 at the end.
static inline uint32_t pv_next_vlan(uint32_t vlan)
{
    uint8_t buf[4];
    if (kr_get_next_vlan(vlan, buf) != 0) return 0;
    uint32_t next = kr_get_le32(buf);
    return next > vlan ? next : 0;
}
