// The bridge-domain table: records by hwbd, the VLAN, swbd and segment maps,
// the lists of live domains and VLANs, the record lock protocol, the getters
// the agent reads them with, and the start and stop of the whole layer.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krheap.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpixmtable.h"

// Keeps the bridge domains in one fixed array of records and finds them by number, VLAN, swbd,
// segment id or name. Creation and destruction change the array, the hash maps and the two lists
// under kr_bd_tables_lock. Number 0 means "no domain" in the maps and lists alike, so record 0 is
// never handed out. kr_bd_init has to run before a domain is created, and kr_bd_exit takes the
// parts down in order of dependence. Getters fill a little-endian buffer and use 0 for success, 2
// for a bad argument, 3 for nothing found and 4 for a domain that is not live.
uint32_t kr_debug_print_krbd = KR_DEBUG_DEFAULT;

kr_bd_t kr_bd_table[KR_MAX_HWBDS];

// Goes from the VLAN to its primary, then through the VLAN map to a record, and gives 0 as soon as
// one step fails. The live test at the end matters because creation writes the map entry before it
// sets the domain live, and destruction clears the live state before the entry.
uint32_t kr_vlan_live_hwbd(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094) return 0;
    uint32_t primary = kr_pvlan_primary(vlan);
    if (primary < 1 || primary > 4094) return 0;
    uint32_t bd = kr_vlan_to_hwbd(primary);
    if (bd == 0) return 0;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS && "hwbd < KR_MAX_HWBDS")) return 0;
    return kr_bd_is_live(&kr_bd_table[bd]) ? bd : 0;
}
// Indexed by VLAN; 0 means the VLAN has no domain. Creation and destruction write the entries
// under the tables write lock.
uint16_t kr_vlan_hwbd_table[KR_VLAN_HWBD_ENTRIES];
// Both maps hold a hwbd as a two-byte value. The pointers are null before kr_bd_init and after
// kr_bd_exit, and the map helpers treat a null table as a failed lookup or change.
kr_int32hash_tbl_t *kr_swbd_table = nullptr;
kr_int32hash_tbl_t *kr_segment_table = nullptr;
kr_mempool_t *kr_swbd_pool = nullptr;
kr_mempool_t *kr_segment_pool = nullptr;
kr_int32_list_t kr_hwbd_list;
kr_int32_list_t kr_bd_vlan_list;
// Creation, update and destruction hold the write side while they change records, maps and lists,
// and drop it before they call into IGMP snooping, ARP or the VTEP list.
vmk_Lock kr_bd_tables_lock = nullptr;
// Owned here: allocated and zeroed by kr_bd_init, freed and set to null by kr_bd_exit.
uint8_t *bridge_vxlan_macd_flags = nullptr;

#define BD_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define BD_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)

// Rank of the lock in each record. It shares a lock domain with the tables lock, so the two ranks
// order them against each other; the creation and destruction paths let go of one before they take
// the other.
static constexpr uint32_t BD_RECORD_RANK = 2;
static constexpr uint32_t BD_TABLES_RANK = 4;
// A hwbd is stored in 16 bits, so KR_MAX_HWBDS must not grow past 65536.
static constexpr uint32_t BD_MAP_DATA_SIZE = 2;
static constexpr uint32_t BD_POOL_DATA_SIZE = 4;

// ---- Locks ------------------------------------------------------------------------------

int kr_bd_lock_create(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    *lock = nullptr;
    // The caller's lock was set to null first, so that kr_bd_exit can tell by a null test which
    // locks there are to destroy.
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    // snprintf cuts the name to 29 characters and a terminator; "kr_bd_init" gives
    // "rix_kr_bd_init".
    snprintf(name, sizeof name, "rix_%s", fn);
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = kr_dp_lock_class;
    props.rank = rank;
    return vmk_SpinlockCreate(&props, lock) == VMK_OK ? 0 : -1;
}

// Bounds check in front of kr_bd_ft_lock_ptr. For a number out of range no lock is taken, *held
// becomes 0 if there is a held pointer, and the result is 0.
int kr_bd_ft_lock(uint32_t bd, uint32_t *held)
{
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        if (held != nullptr) *held = 0;
        return 0;
    }
    return kr_bd_ft_lock_ptr(&kr_bd_table[bd], held);
}

// Takes the same number and the same held word that kr_bd_ft_lock filled in. A number out of range
// is ignored, which matches the lock call having taken nothing for it.
void kr_bd_ft_unlock(uint32_t bd, uint32_t *held)
{
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return;
    kr_bd_ft_unlock_ptr(&kr_bd_table[bd], held);
}

// ---- Records and maps -----------------------------------------------------------------------

kr_bd_t *kr_hwbd_to_bd(uint32_t hwbd)
{
    // Null means out of range or not live. The pointer leads into the static array, so its memory
    // stays valid, but no lock is held and the domain can be destroyed after the test.
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? bd : nullptr;
}

// Finds the lowest free number from 1 up, or 0 when the table is full. It reserves nothing: the
// caller must hold the tables write lock until it has set the record live, or a second caller
// would get the same number.
uint32_t kr_get_new_hwbd(void)
{
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        // A number whose MAC entries still wait for the shared flush of kr_destroy_bd_list counts
        // as taken. With 1 and 2 live and 3 waiting, the answer is 4.
        if (!kr_bd_is_live(&kr_bd_table[h]) && kr_word_get(kr_bd_table[h].flush_pending) == 0) return h;
    }
    return 0;
}

bool kr_is_user_created_bd(uint32_t number)
{
    // Two closed ranges: 3967 and 4048 are inside, while 0, 3968 to 4047 and 4094 upwards are not.
    return (number >= 1 && number <= 3967) || (number >= 4048 && number <= 4093);
}

// Gives 0 for a missing table as well as for an unknown key. That is unambiguous because 0 is
// never allocated as a hwbd.
static uint32_t bd_map_read(kr_int32hash_tbl_t *table, uint32_t key)
{
    uint8_t data[BD_MAP_DATA_SIZE] = {0, 0};
    if (table == nullptr || kr_int32hash_tbl_read(table, key, data) != 0) return 0;
    return kr_get_le16(data);
}

static int bd_map_add(kr_int32hash_tbl_t *table, uint32_t key, uint32_t hwbd)
{
    uint8_t data[BD_MAP_DATA_SIZE];
    kr_put_le16(data, (uint16_t)hwbd);
    return table != nullptr ? kr_int32hash_tbl_add(table, key, data) : -1;
}

void kr_add_swbd_to_hwbd(uint32_t swbd, uint32_t hwbd)
{
    if (bd_map_add(kr_swbd_table, swbd, hwbd) != 0) {
        BD_ERR("BD_SWBD_MAP %s: Could not add mapping of SWBD %d to HWBD %d", __func__, swbd, hwbd);
    }
}

void kr_del_swbd_to_hwbd(uint32_t swbd)
{
    if (kr_swbd_table == nullptr || kr_int32hash_tbl_remove(kr_swbd_table, swbd) != 0) {
        BD_ERR("BD_SWBD_MAP %s: Could not remove mapping of SWBD %d", __func__, swbd);
    }
}

void kr_add_seg_to_hwbd_map(uint32_t segment_id, uint32_t hwbd)
{
    if (bd_map_add(kr_segment_table, segment_id, hwbd) != 0) {
        BD_ERR("BD_SEGID_MAP %s: Could not add mapping of segid %d to hwbd %d", __func__, segment_id, hwbd);
    }
}

void kr_del_seg_to_hwbd_map(uint32_t segment_id)
{
    if (kr_segment_table == nullptr || kr_int32hash_tbl_remove(kr_segment_table, segment_id) != 0) {
        BD_ERR("BD_SEGID_MAP %s: Could not remove mapping of segid %d", __func__, segment_id);
    }
}

// Several segment domains may carry the same segment id while the map leads to just one. If the
// map leads to hwbd, the entry is removed and handed to the first other live segment domain with
// that id. With domains 5 and 9 on segment 7000 and the map at 5, releasing 5 leaves 7000 leading
// to 9; releasing 9 changes nothing. Callers hold the tables write lock.
void kr_release_seg_to_hwbd_map(uint32_t segment_id, uint32_t hwbd)
{
    if (kr_segment_to_hwbd(segment_id) != hwbd) return;
    kr_del_seg_to_hwbd_map(segment_id);
    for (uint32_t h = kr_int32_list_next(&kr_hwbd_list, 0); h != 0; h = kr_int32_list_next(&kr_hwbd_list, h)) {
        // The domain being released has to be skipped: during an update it is still live and still
        // carries the old segment id, so it would otherwise get the entry straight back.
        const kr_bd_t *bd = h < KR_MAX_HWBDS && h != hwbd ? &kr_bd_table[h] : nullptr;
        if (bd != nullptr && kr_bd_is_live(bd) && bd->bd_type == KR_BD_TYPE_SEGMENT && bd->segment_id == segment_id) {
            kr_add_seg_to_hwbd_map(segment_id, h);
            return;
        }
    }
}

uint32_t kr_swbd_to_hwbd(uint32_t swbd) { return bd_map_read(kr_swbd_table, swbd); }
uint32_t kr_segment_to_hwbd(uint32_t segment_id) { return bd_map_read(kr_segment_table, segment_id); }

// ---- The information record ---------------------------------------------------------------------

void kr_bd_info_encode(const kr_bd_info_t *info, uint8_t *out)
{
    // Each field goes to a fixed offset in little-endian order, so the buffer does not depend on
    // how the compiler lays out kr_bd_info_t. A change here needs the same change in
    // kr_bd_info_decode.
    kr_put_le32(out + KR_BDI_HWBD, info->hwbd);
    kr_put_le16(out + KR_BDI_VLAN, info->vlan);
    kr_put_le16(out + KR_BDI_VDC, info->vdc);
    kr_put_le32(out + KR_BDI_DR_LTL, info->dr_ltl);
    kr_put_le32(out + KR_BDI_MULTI_UPLINKS, info->multi_uplinks);
    kr_put_le32(out + KR_BDI_SEGMENT_ID, info->segment_id);
    kr_put_le32(out + KR_BDI_GROUP_IP, info->group_ip);
    kr_put_le32(out + KR_BDI_ENCAP_MODE, info->encap_mode);
    kr_put_le32(out + KR_BDI_VFF_MODE, info->vff_mode);
    kr_put_le32(out + KR_BDI_SWBD, info->swbd);
    kr_put_le16(out + KR_BDI_BD_TYPE, info->bd_type);
    out[KR_BDI_SEGMENT_MODE] = info->segment_mode;
    out[KR_BDI_SEGMENT_FEATURE] = info->segment_feature;
    kr_put_text(out + KR_BDI_NAME, KR_BD_NAME_SIZE, info->name);
    out[KR_BDI_VTEP_DSN] = info->vtep_dsn;
    out[KR_BDI_MAC_DSN] = info->mac_dsn;
}

void kr_bd_info_decode(const uint8_t *in, kr_bd_info_t *info)
{
    // Sets the same fields that the encoder writes, so the caller may pass an uninitialised
    // structure. Values are not checked here; bd_request_ok does that for creation requests.
    info->hwbd = kr_get_le32(in + KR_BDI_HWBD);
    info->vlan = kr_get_le16(in + KR_BDI_VLAN);
    info->vdc = kr_get_le16(in + KR_BDI_VDC);
    info->dr_ltl = kr_get_le32(in + KR_BDI_DR_LTL);
    info->multi_uplinks = kr_get_le32(in + KR_BDI_MULTI_UPLINKS);
    info->segment_id = kr_get_le32(in + KR_BDI_SEGMENT_ID);
    info->group_ip = kr_get_le32(in + KR_BDI_GROUP_IP);
    info->encap_mode = kr_get_le32(in + KR_BDI_ENCAP_MODE);
    info->vff_mode = kr_get_le32(in + KR_BDI_VFF_MODE);
    info->swbd = kr_get_le32(in + KR_BDI_SWBD);
    info->bd_type = kr_get_le16(in + KR_BDI_BD_TYPE);
    info->segment_mode = in[KR_BDI_SEGMENT_MODE];
    info->segment_feature = in[KR_BDI_SEGMENT_FEATURE];
    kr_get_text(in + KR_BDI_NAME, KR_BD_NAME_SIZE, info->name);
    info->vtep_dsn = in[KR_BDI_VTEP_DSN];
    info->mac_dsn = in[KR_BDI_MAC_DSN];
}

uint32_t kr_bd_fill_info(uint32_t hwbd, kr_bd_info_t *info)
{
    // On 4 the caller's structure is left untouched. No lock is taken here, so the fields are read
    // one after another and not as one atomic snapshot.
    kr_bd_t *bd = kr_hwbd_to_bd(hwbd);
    if (bd == nullptr) return 4;
    memset(info, 0, sizeof *info);
    info->hwbd = hwbd;
    info->vlan = kr_word_get(bd->vlan);
    info->vdc = bd->vdc;
    info->dr_ltl = kr_word_get(bd->dr_ltl);
    info->multi_uplinks = kr_word_get(bd->multi_uplinks);
    info->segment_id = bd->segment_id;
    info->group_ip = bd->group_ip;
    info->encap_mode = bd->encap_mode;
    info->vff_mode = bd->vff_mode;
    info->swbd = bd->swbd;
    info->bd_type = (uint16_t)bd->bd_type;
    info->segment_mode = kr_word_get(bd->segment_mode);
    info->segment_feature = kr_word_get(bd->segment_feature);
    // Stopping one short of the buffer size leaves room for the terminator, even for a name that
    // fills the record.
    size_t n = strnlen(bd->name, KR_BD_NAME_SIZE - 1);
    memcpy(info->name, bd->name, n);
    info->name[n] = '\0';
    info->vtep_dsn = kr_word_get(bd->vtep_dsn);
    info->mac_dsn = kr_word_get(bd->mac_dsn);
    return 0;
}

// ---- Start and stop -------------------------------------------------------------------------------

int kr_bd_init(void)
{
    BD_TRACE("kr_bd_init");
    // Clears the lock pointers along with everything else, so it must come before the loop that
    // creates the record locks.
    memset(kr_bd_table, 0, sizeof kr_bd_table);
    kr_int32_list_create_data(&kr_bd_vlan_list, 0, nullptr);
    kr_int32_list_create_data(&kr_hwbd_list, 0, nullptr);
    // The pools come before the tables, since each table is created on top of its pool.
    kr_segment_pool = kr_int32hash_mempool_create("VNSeg", BD_POOL_DATA_SIZE);
    if (kr_segment_pool == nullptr) {
        BD_ERR("BD_MEM %s: Allocating mempool for VNSeg failed", __func__);
        return -1;
    }
    kr_swbd_pool = kr_int32hash_mempool_create("SWBD", BD_POOL_DATA_SIZE);
    if (kr_swbd_pool == nullptr) {
        BD_ERR("BD_MEM %s: Allocating mempool for SWBD failed", __func__);
        // The first pool is given back so that a return of -1 leaves neither pool behind.
        kr_mempool_destroy(kr_segment_pool);
        kr_segment_pool = nullptr;
        return -1;
    }
    // A domain has one swbd and one segment id, so neither map needs more entries than there are
    // records.
    kr_mempool_set_max(kr_segment_pool, KR_MAX_HWBDS);
    kr_mempool_set_max(kr_swbd_pool, KR_MAX_HWBDS);
    kr_segment_table =
        kr_int32hash_tbl_create(kr_datapath_heap, KR_BD_MAP_BUCKETS, nullptr, BD_MAP_DATA_SIZE, kr_segment_pool);
    kr_swbd_table = kr_int32hash_tbl_create(kr_datapath_heap, KR_BD_MAP_BUCKETS, nullptr, BD_MAP_DATA_SIZE, kr_swbd_pool);
    // Record 0 gets its defaults and a lock like the others, although it is never handed out.
    for (uint32_t h = 0; h < KR_MAX_HWBDS; h++) {
        kr_bd_t *bd = &kr_bd_table[h];
        bd->ft_entry_max = KR_FT_BD_MAX_ENTRIES;
        bd->ft_entry_count = 0;
        bd->ft_timeout = KR_FT_DEFAULT_AGING_TIME;
        bd->in_use = 0;
        kr_bd_lock_create(&bd->lock, "kr_bd_init", VMK_SPINLOCK, BD_RECORD_RANK);
    }
    memset(kr_vlan_hwbd_table, 0, sizeof kr_vlan_hwbd_table);
    kr_bd_lock_create(&kr_bd_tables_lock, "kr_bd_init", VMK_SPINLOCK_RW, BD_TABLES_RANK);
    // One aging time for all domains; kr_get_bd_ft_timeout reports this counter and not the
    // ft_timeout of a record.
    kr_word_set(kr_global_aging_counter, KR_FT_DEFAULT_AGING_TIME);
    bridge_vxlan_macd_flags = kr_datapath_heap != KR_HEAP_NULL
                                  ? static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_BD_MACD_FLAGS_SIZE))
                                  : nullptr;
    // From here on a failure returns 1 and leaves the pools, maps and locks made so far in place.
    if (bridge_vxlan_macd_flags == nullptr) return 1;
    memset(bridge_vxlan_macd_flags, 0, KR_BD_MACD_FLAGS_SIZE);
    kr_multi_mac_vmotion_l2walker_thread_init();
    if (bridge_rtable_init(&ft, 0, KR_FT_NSLOTS) != 0) return 1;
    kr_word_set(kr_request_dynamic_secured_entries, 0);
    return 0;
}

int kr_bd_exit(uint32_t arg)
{
    BD_TRACE("kr_bd_exit");
    // The walker uses the MAC table: it stops before the table goes.
    int walker = kr_multi_mac_vmotion_l2walker_thread_exit();
    if (bridge_vxlan_macd_flags != nullptr && kr_datapath_heap != KR_HEAP_NULL) {
        kr_heap_free(kr_datapath_heap, bridge_vxlan_macd_flags);
    }
    bridge_vxlan_macd_flags = nullptr;
    // The MAC table goes as a whole before the domains do; kr_bd_destroy tests ft.rt_slots before
    // it flushes.
    bridge_rtable_fini(&ft);
    const uint32_t destroyer = KR_BD_DESTROYER_EXIT;
    for (uint32_t h = 0; h < KR_MAX_HWBDS; h++) {
        kr_bd_t *bd = &kr_bd_table[h];
        if (kr_bd_is_live(bd)) {
            // An exit destroyer clears just the module's owner bit. Wiping all bits first keeps a
            // domain held by the agent from surviving the shutdown.
            bd->flags = 0;
            kr_bd_destroy(h, &destroyer, arg);
        }
        // The record lock may go only after kr_bd_destroy, which can take it for the flush. The
        // tables lock outlives the whole loop, as each destruction takes it.
        if (bd->lock != nullptr) vmk_SpinlockDestroy(bd->lock);
        bd->lock = nullptr;
    }
    if (kr_bd_tables_lock != nullptr) vmk_SpinlockDestroy(kr_bd_tables_lock);
    kr_bd_tables_lock = nullptr;
    // Entries are removed before their table is destroyed, and the tables go before the pools that
    // supply the entries.
    if (kr_swbd_table != nullptr) {
        kr_int32hash_tbl_remove_entries(kr_swbd_table);
        kr_int32hash_tbl_destroy(kr_swbd_table);
    }
    kr_swbd_table = nullptr;
    if (kr_segment_table != nullptr) {
        kr_int32hash_tbl_remove_entries(kr_segment_table);
        kr_int32hash_tbl_destroy(kr_segment_table);
    }
    kr_segment_table = nullptr;
    if (kr_segment_pool != nullptr) kr_mempool_destroy(kr_segment_pool);
    if (kr_swbd_pool != nullptr) kr_mempool_destroy(kr_swbd_pool);
    kr_segment_pool = nullptr;
    kr_swbd_pool = nullptr;
    // The lists come last because destroying the domains above still removes numbers from them.
    kr_int32_list_destroy(&kr_bd_vlan_list);
    kr_int32_list_destroy(&kr_hwbd_list);
    return walker;
}

// ---- Operations ---------------------------------------------------------------------------------------

static uint32_t put_u32(void *buf, uint32_t v)
{
    // The constant 0 lets a getter store its value and report success in one return statement.
    kr_put_le32(static_cast<uint8_t *>(buf), v);
    return 0;
}

// The record of a live domain for a getter: null (and 4 in *rc) otherwise.
static kr_bd_t *bd_for_getter(uint32_t hwbd)
{
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? bd : nullptr;
}

uint32_t kr_get_number_of_bds(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    return put_u32(buf, kr_int32_list_count(&kr_hwbd_list));
}

uint32_t kr_get_bd_port_count(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    if (bd_for_getter(hwbd) == nullptr) return 4;
    uint32_t n = kr_pixm_count_list_entry(KR_BD_FLOOD_LTL(hwbd));
    // A count of 0xFFFFFFFF is reported as 0 ports.
    return put_u32(buf, n == 0xFFFFFFFF ? 0 : n);
}

uint32_t kr_get_bd_ft_entry_count(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    kr_bd_t *bd = bd_for_getter(hwbd);
    if (bd == nullptr) return 4;
    return put_u32(buf, kr_word_get(bd->ft_entry_count));
}

uint32_t kr_get_bd_ft_entry_max(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    kr_bd_t *bd = bd_for_getter(hwbd);
    if (bd == nullptr) return 4;
    return put_u32(buf, kr_word_get(bd->ft_entry_max));
}

uint32_t kr_get_bd_ft_timeout(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    if (bd_for_getter(hwbd) == nullptr) return 4;
    // The number is used just to check that the domain is live; the value is the same for every
    // domain.
    return put_u32(buf, kr_word_get(kr_global_aging_counter));
}

// Nothing is written to the buffer: the result only tells whether the domain is live.
// kr_clear_bd_stats works the same way.
uint32_t kr_get_bd_stats(uint32_t hwbd, const void *buf)
{
    if (buf == nullptr) return 2;
    return bd_for_getter(hwbd) != nullptr ? 0 : 4;
}

uint32_t kr_clear_bd_stats(uint32_t hwbd, const void *buf)
{
    if (buf == nullptr) return 2;
    return bd_for_getter(hwbd) != nullptr ? 0 : 4;
}

uint32_t kr_get_bd_info(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return 4;
    kr_bd_info_t info;
    if (kr_bd_fill_info(hwbd, &info) != 0) return 4;
    kr_bd_info_encode(&info, static_cast<uint8_t *>(buf));
    return 0;
}

uint32_t kr_get_bdinfo_for_hwbd(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    // Differs from kr_get_bd_info in its code alone: a domain that is not live gives 2 here, not
    // 4.
    return kr_get_bd_info(hwbd, buf) == 0 ? 0 : 2;
}

uint32_t kr_bd_check_dr_sanity(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_ERR("BD_INVAL_ARGS %s: Bad arg for dr_sanity", __func__);
        return 2;
    }
    // Stored before the lookup, so the buffer holds 0 when the call ends with 4.
    put_u32(buf, 0);
    kr_bd_info_t info;
    if (hwbd >= KR_MAX_HWBDS || kr_bd_fill_info(hwbd, &info) != 0) {
        BD_ERR("BD_NOBD_FOR_VLAN %s:Failed to get BD Info for VLAN %d", __func__, hwbd);
        return 4;
    }
    // A domain without a dr_ltl counts as not sane and the check is not called. The answer lies in
    // the buffer; the return code is 0 for both outcomes.
    uint32_t sane = info.dr_ltl != 0 && kr_bd_dr_sanity_check(info.dr_ltl, info.vlan) == 1 ? 1 : 0;
    return put_u32(buf, sane);
}

uint32_t kr_get_number_of_vlans(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    return put_u32(buf, kr_int32_list_count(&kr_bd_vlan_list));
}

// Made for stepping: start with 0 and pass each answer back in. For a list of 10 then 20 the
// answers are 10, 20 and then 0 with return code 3.
uint32_t kr_get_next_vlan(uint32_t vlan, void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t next = kr_int32_list_next(&kr_bd_vlan_list, vlan);
    put_u32(buf, next);
    return next != 0 ? 0 : 3;
}

uint32_t kr_get_next_hwbd(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t next = kr_int32_list_next(&kr_hwbd_list, hwbd);
    put_u32(buf, next);
    return next != 0 ? 0 : 3;
}

uint32_t kr_get_next_seg_hwbd(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t next = hwbd;
    // Steps over VLAN domains, so the caller can walk the segment domains alone. With 2 a VLAN
    // domain and 3 a segment domain next in the list, a call with 1 gives 3.
    for (;;) {
        next = kr_int32_list_next(&kr_hwbd_list, next);
        if (next == 0) break;
        kr_bd_t *bd = next < KR_MAX_HWBDS ? &kr_bd_table[next] : nullptr;
        if (bd != nullptr && kr_bd_is_live(bd) && bd->bd_type == KR_BD_TYPE_SEGMENT) break;
    }
    put_u32(buf, next);
    return next != 0 ? 0 : 3;
}

// hwbd of a VLAN 1 to 4094 from the VLAN map, after an optional primary lookup.
static uint32_t bd_vlan_request(void *buf, bool through_primary, uint32_t max_vlan)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    // The same record carries the request and the answer: VLAN and vdc are read, and only the hwbd
    // field is written. A rejected request leaves the record as it was.
    uint32_t vlan = kr_get_le16(rec + KR_BDI_VLAN);
    uint32_t vdc = kr_get_le16(rec + KR_BDI_VDC);
    if (vdc != 1 || vlan < 1 || vlan > max_vlan) return 2;
    uint32_t hwbd = 0;
    // VLAN 4095 is not looked up. kr_vlan_lookup_hwbd accepts it and answers 3 with hwbd 0,
    // whereas kr_vlan_get_exact_hwbd rejects it with 2.
    if (vlan <= 4094) hwbd = through_primary ? kr_vlan_primary_to_hwbd(vlan) : kr_vlan_to_hwbd(vlan);
    kr_put_le32(rec + KR_BDI_HWBD, hwbd);
    return hwbd != 0 ? 0 : 3;
}

uint32_t kr_vlan_get_exact_hwbd(uint32_t, void *buf) { return bd_vlan_request(buf, false, 4094); }
uint32_t kr_vlan_lookup_hwbd(uint32_t, void *buf) { return bd_vlan_request(buf, true, 4095); }

uint32_t kr_get_hwbd_for_swbd(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t hwbd = kr_swbd_to_hwbd(kr_get_le32(rec + KR_BDI_SWBD));
    kr_put_le32(rec + KR_BDI_HWBD, hwbd);
    return hwbd != 0 ? 0 : 3;
}

uint32_t kr_get_hwbd_for_bdname(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    char name[KR_BD_NAME_SIZE];
    kr_get_text(rec + KR_BDI_NAME, KR_BD_NAME_SIZE, name);
    uint32_t found = 0;
    for (uint32_t h = kr_int32_list_next(&kr_hwbd_list, 0); h != 0; h = kr_int32_list_next(&kr_hwbd_list, h)) {
        kr_bd_t *bd = h < KR_MAX_HWBDS ? &kr_bd_table[h] : nullptr;
        // The walk does not stop at a match, so with equal names the last one in the list wins.
        // The comparison covers as many characters as bd_set_name can store.
        if (bd != nullptr && kr_bd_is_live(bd) && strncmp(bd->name, name, KR_BD_NAME_SIZE - 1) == 0) found = h;
    }
    kr_put_le32(rec + KR_BDI_HWBD, found);
    // The code is 0 even without a match; the caller has to look for hwbd 0 in the record.
    return 0;
}

uint32_t kr_get_hwbd_for_segid(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    uint32_t segid = kr_get_le32(rec + KR_BDI_SEGMENT_ID);
    for (uint32_t h = kr_int32_list_next(&kr_hwbd_list, 0); h != 0; h = kr_int32_list_next(&kr_hwbd_list, h)) {
        kr_bd_t *bd = h < KR_MAX_HWBDS ? &kr_bd_table[h] : nullptr;
        // Walks the list and not the segment map, and compares the segment id whatever the type of
        // the domain.
        if (bd == nullptr || !kr_bd_is_live(bd) || bd->segment_id != segid) continue;
        kr_bd_info_t info;
        // If the domain went down since the test above, the search goes on. A match rewrites the
        // whole record; without one only the hwbd field is set to 0, and the return code is 0
        // either way.
        if (kr_bd_fill_info(h, &info) == 0) {
            kr_bd_info_encode(&info, rec);
            return 0;
        }
    }
    kr_put_le32(rec + KR_BDI_HWBD, 0);
    return 0;
}
