// The port-index agent: interface index to local LTL, the map of virtual
// ports from their global to their local interface index, the data path's
// global-to-local LTL mappings of attaching ports, and the clearing of the
// data path's port-index state on module insertion and reset.
#include <cstring>

#include "aipc.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krheap.h"
#include "krmempool.h"
#include "krportagent.h"

// Resolves interface indexes to LTLs, with a hash from global to local index behind the lookups of
// virtual ports. Init registers the message handlers, then builds the pool before the table that
// draws on it; exit drops the table before the pool. Attaching a virtual port fills the hash and
// then the data path, and detaching undoes both, so a global index resolves only while its hash
// entry exists. An LTL of 0 means "none", both as an answer and as the value written to clear a
// mapping. Data-path traffic passes through one call helper and a few 32-bit wrappers.
kr_int32hash_tbl_t *kr_pixm_veth_table;
kr_mempool_t *kr_pixm_veth_pool;

static const kr_agent_handler_entry_t pixm_handlers[] = {
    {MTS_OPC_PIXM_SET_CBL, kr_pixm_set_cbl},
    {MTS_OPC_PIXM_PC_MEMB, kr_pixm_upd_pc_memb},
    {MTS_OPC_PVLAN_TRUNK_MAPPING, kr_pvlan_trunk_mapping},
    {0, nullptr},
};

// Until the call pointer is set this answers 2, the code the wrappers also give for a null
// argument. In the flags, bit 0 asks for the buffer to be read back and bit 1 marks it as input.
static int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

static int dpa_call_u32_in(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t b[4];
    kr_put_le32(b, value);
    return dpa_call(op, arg, 2, b, sizeof b);
}

int kr_pixm_agent_init(void)
{
    PIXM_LOG(KR_LVL_DEBUG, "%s\n", "kr_pixm_agent_init");
    // One leftover global is enough to run the whole teardown, so the old table and pool are not
    // overwritten while still allocated.
    if (kr_pixm_veth_table != nullptr || kr_pixm_veth_pool != nullptr) kr_pixm_agent_exit();   // a restart starts afresh
    for (const kr_agent_handler_entry_t *h = pixm_handlers; h->opcode != 0; h++) {
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_OPCODE_ERR PIXM: Failed to register opcode %d\n", (int)h->opcode);
            return -1;
        }
    }
    kr_pixm_veth_pool = kr_int32hash_mempool_create("kr_pixm_agent", 4);
    if (kr_pixm_veth_pool == nullptr) return -1;
    kr_pixm_veth_table = kr_int32hash_tbl_create(kr_agent_heap, KR_PIXM_VETH_BUCKETS, nullptr, 4, kr_pixm_veth_pool);
    if (kr_pixm_veth_table == nullptr) {
        // Releasing and nulling the pool here leaves both globals null after this failure, so the
        // next init skips the teardown above.
        kr_mempool_destroy(kr_pixm_veth_pool);
        kr_pixm_veth_pool = nullptr;
        return -1;
    }
    return 0;
}

int kr_pixm_agent_exit(void)
{
    PIXM_LOG(KR_LVL_DEBUG, "%s\n", "kr_pixm_agent_exit");
    for (const kr_agent_handler_entry_t *h = pixm_handlers; h->opcode != 0; h++) kr_uninstall_agent_handler(h->opcode);
    // The table goes first: it was created on top of the pool, which has to outlive it.
    kr_int32hash_tbl_destroy(kr_pixm_veth_table);
    kr_pixm_veth_table = nullptr;
    int rc = 0;
    if (kr_pixm_veth_pool != nullptr) rc = kr_mempool_destroy(kr_pixm_veth_pool);
    kr_pixm_veth_pool = nullptr;
    return rc;
}

static uint32_t lveth_to_ltl(if_index_t ifindex, uint32_t card)
{
    uint8_t slot = 0;
    if (if_index_get_slot(ifindex, &slot) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_SLOT_ERR %s(pixm failed to get slot for if_index %8.8x\n", "kr_ifindex_to_lltl",
                 (unsigned)ifindex);
        return 0;
    }
    // A port of another card has no LTL here: with card 4, an index in slot 5 gives 0 before its
    // port is looked at.
    if (slot != card) return 0;
    uint16_t port = 0;
    if (if_index_lveth_get_port(ifindex, &port) != 0 || port >= KR_VETH_PORTS) return 0;
    return KR_LTL_VETH_FIRST + port;
}

// The card number is read before the type is examined, so a failed read answers 0 even for a port
// channel, whose branch does not use it.
uint32_t kr_ifindex_to_lltl(if_index_t if_index)
{
    const char *fn = "kr_ifindex_to_lltl";
    uint8_t type = 0;
    if (if_index_get_type(if_index, &type) != 0) type = 0;
    uint8_t rec[4] = {};
    if (dpa_call(54, 0, 1, rec, sizeof rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s(pixm failed to get card number\n", fn);
        return 0;
    }
    uint32_t card = kr_get_le32(rec);
    switch (type) {
    case KR_IFTYPE_PORT_CHANNEL:
        return kr_get_pc_ifidx_to_lltl_cache(if_index);
    case KR_IFTYPE_RIX_ETH: {
        uint8_t slot = 0;
        if (if_index_get_slot(if_index, &slot) != 0) {
            PIXM_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s(pixm failed to get slot for if_index %8.8x\n", fn,
                     (unsigned)if_index);
            return 0;
        }
        if (slot != card) return 0;
        uint8_t port = 0;
        // Ports count from 0, so KR_UPLINK_PORTS itself is already out of range; port 2 gives
        // KR_LTL_UPLINK_FIRST + 2.
        if (if_index_get_port(if_index, &port) != 0 || port >= KR_UPLINK_PORTS) return 0;
        return KR_LTL_UPLINK_FIRST + port;
    }
    case KR_IFTYPE_LVETH:
        return lveth_to_ltl(if_index, card);
    // Takes two steps: the hash gives the local index, which is then resolved like an LVETH, slot
    // check included. Without a hash entry the answer is 0.
    case KR_IFTYPE_VETH: {
        uint32_t local = 0;
        if (kr_pixm_veth_table == nullptr || kr_int32hash_tbl_read(kr_pixm_veth_table, if_index, &local) != 0) return 0;
        return lveth_to_ltl(local, card);
    }
    default:
        return 0;
    }
}

// Answers 0 when found, 1 when the hash has no entry and 2 for a null output pointer; the output
// is written only on 0.
int kr_veth_to_lveth(uint32_t veth_ifindex, uint32_t *lveth_out)
{
    if (lveth_out == nullptr) return 2;
    uint32_t local = 0;
    if (kr_pixm_veth_table != nullptr && kr_int32hash_tbl_read(kr_pixm_veth_table, veth_ifindex, &local) == 0) {
        *lveth_out = local;
        return 0;
    }
    PIXM_LOG(KR_LVL_DEBUG, "Veth if_index %x not found\n", (unsigned)veth_ifindex);
    return 1;
}

uint32_t kr_port_channel_to_lltl(uint32_t channel)
{
    if (channel > 4095) return 0;
    uint8_t rec[4] = {};
    if (dpa_call(253, channel, 1, rec, sizeof rec) != 0) return 0;
    return kr_get_le32(rec);
}

int kr_attach_veth(uint32_t lveth_ifindex, uint32_t veth_ifindex)
{
    uint16_t port = 0;
    if (if_index_lveth_get_port(lveth_ifindex, &port) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORT_ERR couldn't extract port from if index 0x%08x\n", (unsigned)lveth_ifindex);
        return -1;
    }
    // Unlike kr_ifindex_to_lltl, this does not compare the slot with the card. A port number out
    // of range gives LTL 0 and the attach still goes on.
    uint32_t ltl = port < KR_VETH_PORTS ? KR_LTL_VETH_FIRST + port : 0;
    int rc = kr_pixm_veth_table == nullptr ? -1 : kr_int32hash_tbl_add(kr_pixm_veth_table, veth_ifindex, &lveth_ifindex);
    if (rc != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR couldn't add veth to hash table %d\n", rc);
        return rc;
    }
    rc = dpa_kr_pixm_gltl_set_lltl(veth_ifindex, &ltl);
    if (rc != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR couldn't add veth to datapath %d\n", rc);
        return rc;
    }
    PIXM_LOG(KR_LVL_DEBUG, "installed veth 0x%08x to lltl %d\n", (unsigned)veth_ifindex, (int)ltl);
    return 0;
}

int kr_detach_veth(uint32_t veth_ifindex)
{
    // From here on kr_ifindex_to_lltl gives 0 for this global index; a caller that still needs the
    // LTL has to start from the local index.
    if (kr_pixm_veth_table != nullptr) kr_int32hash_tbl_remove(kr_pixm_veth_table, veth_ifindex);
    uint32_t none = 0;
    return dpa_kr_pixm_gltl_set_lltl(veth_ifindex, &none);
}

// An uplink needs no hash entry, because its slot and port are read straight from its own index;
// only the data path has to be told.
int kr_attach_eth(uint32_t eth_ifindex)
{
    uint8_t port = 0;
    if (if_index_get_port(eth_ifindex, &port) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORT_ERR couldn't extract port from if index 0x%08x\n", (unsigned)eth_ifindex);
        return -1;
    }
    uint32_t ltl = port < KR_UPLINK_PORTS ? KR_LTL_UPLINK_FIRST + port : 0;
    int rc = dpa_kr_pixm_gltl_set_lltl(eth_ifindex, &ltl);
    if (rc != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR couldn't add eth to datapath %d\n", rc);
        return rc;
    }
    PIXM_LOG(KR_LVL_DEBUG, "installed eth 0x%08x to lltl %d\n", (unsigned)eth_ifindex, (int)ltl);
    return 0;
}

int kr_detach_eth(uint32_t eth_ifindex)
{
    uint32_t none = 0;
    return dpa_kr_pixm_gltl_set_lltl(eth_ifindex, &none);
}

int kr_pixm_cleanup(void)
{
    // The hash is emptied only when this query gives 0; otherwise the known global indexes keep
    // resolving. The data path is called in both cases, with 1 when the cache is enabled and 0
    // when it is not.
    if (kr_get_modins_start_dov_connections() == 0 && kr_pixm_veth_table != nullptr)
        kr_int32hash_tbl_remove_entries(kr_pixm_veth_table);
    int rc = dpa_call_u32_in(170, 0, kr_is_cache_enabled() ? 1u : 0u);
    PIXM_LOG(KR_LVL_DEBUG, "%s done\n", "kr_pixm_cleanup");
    return rc;
}

// Depends on neither the connection query nor the cache setting, unlike kr_pixm_cleanup: the hash
// is emptied and the data path gets 0.
int kr_pixm_rix_reset(void)
{
    if (kr_pixm_veth_table != nullptr) kr_int32hash_tbl_remove_entries(kr_pixm_veth_table);
    return dpa_call_u32_in(170, 0, 0);
}

void kr_bd_cleanup(uint32_t flag)
{
    if (flag == 0) {
        PIXM_LOG(KR_LVL_DEBUG, "Skipping BD Cleanup\n");
        return;
    }
    PIXM_LOG(KR_LVL_DEBUG, "%s: bd cleanup \n", "kr_bd_cleanup");
    if (dpa_call_u32_in(427, 0, 0) != 0) PIXM_LOG(KR_LVL_LOG, "DPA_BD_CLEAN_ERR %s Failed  \n", "kr_bd_cleanup");
}

// ---- Single data-path operations ---------------------------------------------------

static int u32_call(uint32_t op, uint32_t arg, uint32_t flags, uint32_t *value)
{
    // The value is put into the buffer whatever the flags say, but is copied back only when bit 0
    // is set and the call succeeded. After a failure the caller's variable is unchanged.
    if (value == nullptr) return 2;
    uint8_t b[4];
    kr_put_le32(b, *value);
    int rc = dpa_call(op, arg, flags, b, sizeof b);
    if ((flags & 1) != 0 && rc == 0) *value = kr_get_le32(b);
    return rc;
}

int dpa_kr_pixm_gltl_set_lltl(uint32_t gltl, uint32_t *lltl) { return u32_call(144, gltl, 2, lltl); }
int dpa_kr_get_port_pc_entry_index(uint32_t ltl, uint32_t *index) { return u32_call(122, ltl, 1, index); }
int dpa_kr_get_port_cbl_state(uint32_t ltl, uint8_t *rec) { return rec == nullptr ? 2 : dpa_call(96, ltl, 3, rec, 6); }
int dpa_kr_set_channel_number(uint32_t index, uint32_t *channel) { return u32_call(254, index, 2, channel); }
int dpa_kr_set_channel_port_index(uint32_t index, uint32_t *pc_ltl) { return u32_call(125, index, 2, pc_ltl); }
