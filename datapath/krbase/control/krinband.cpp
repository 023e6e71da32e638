// The in-band and control-channel ports and the in-band state: the
// supervisor multiplexer table, the in-band VLAN, the capture counter, the
// supervisor's in-band MAC and the slot MAC list.
#include "krinband.h"

#include <cstring>

#include "kr_bytes.h"
#include "krcontrol_neighbours.h"
#include "krlog.h"
#include "krport_link.h"
#include "krporttable.h"
#include "vmkapi.h"

uint32_t kr_debug_print_krinband = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kraipcinit = KR_DEBUG_DEFAULT;

kr_inb_mux_entry_t kr_inb_mux_tbl[KR_INB_MUX_ENTRIES];
uint32_t inband_vlan = 0;
uint32_t inband_capture = 0;
uint8_t qarn_inb_mac[6];
kr_int32_list_t inb_mac_list;
kr_mempool_t *inb_mac_pool = nullptr;

#define INB_TRACE(...) KR_LOG(kr_debug_print_krinband, KR_LVL_DEBUG, __VA_ARGS__)
#define INB_ERR(...) KR_LOG(kr_debug_print_krinband, KR_LVL_LOG, __VA_ARGS__)
#define AIPC_TRACE(...) KR_LOG(kr_debug_print_kraipcinit, KR_LVL_DEBUG, __VA_ARGS__)
#define AIPC_ERR(...) KR_LOG(kr_debug_print_kraipcinit, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kPortType = 2;

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }
const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }

// An internal port in the private settings, administratively up.
int create_port(kr_ltl_t ltl)
{
    uint8_t type[4];
    kr_put_le32(type, kPortType);
    return kr_create_port(KR_LTL_PRIV_FLAG | ltl, type);
}

int admin_up(kr_ltl_t ltl)
{
    uint8_t up[4];
    kr_put_le32(up, 1);
    return kr_set_port_admin_state(KR_LTL_PRIV_FLAG | ltl, up);
}

void destroy_port(kr_ltl_t ltl, void (*log_failure)(void))
{
    if (kr_destroy_port(ltl, nullptr) != 0) log_failure();
}

void inb_destroy_failed(void) { INB_TRACE("kr_destroy_port() failed (%s/%d)", __FILE__, __LINE__); }
void aipc_destroy_failed(void) { AIPC_TRACE("kr_destroy_port() failed (%s/%d)", __FILE__, __LINE__); }

bool mux_index_ok(uint32_t index) { return index < KR_INB_MUX_ENTRIES; }

}  // namespace

// ---- Operations -----------------------------------------------------------------------------

int kr_get_inb_mac(uint32_t, void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("mac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const kr_port_entry_t *e = kr_get_ltl_port_entry(KR_LTL_INBAND);
    if (e == nullptr || e->valid == 0) {
        INB_ERR("INBAND_INTERNAL_ERR %s: kr_get_inb_mac: port_entry is NULL or invalid", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t n = 6;
    return kr_get_port_mac_addr(KR_LTL_INBAND, buf, &n) == 0 ? KR_DPA_STATUS_OK : KR_DPA_STATUS_BAD_ARG;
}

int kr_set_qarn_inb_mac(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("mac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    memcpy(qarn_inb_mac, buf, sizeof qarn_inb_mac);
    return KR_DPA_STATUS_OK;
}

int kr_set_capture_flag_state(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("flag pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_get_le32(bytes(buf)) != 0)
        inband_capture++;
    else if (inband_capture != 0)
        inband_capture--;
    return KR_DPA_STATUS_OK;
}

int kr_set_inband_vlan(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    inband_vlan = kr_get_le32(bytes(buf));
    INB_TRACE("%s: Setting Inband VLAN to %d", __func__, (int)inband_vlan);
    return KR_DPA_STATUS_OK;
}

int kr_get_inband_vlan(uint32_t, void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_put_le32(bytes(buf), inband_vlan);
    return KR_DPA_STATUS_OK;
}

int kr_get_slot_mac(uint32_t slot, void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("(%s) Slot is NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t data[KR_INB_SLOT_DATA_SIZE];
    if (kr_int32_list_get_data(&inb_mac_list, slot, data) != 0) {
        INB_TRACE("(%s) Failed getting slot/mac mapping for slot %d", __func__, (int)slot);
        return KR_DPA_STATUS_FAIL;
    }
    memcpy(bytes(buf), data, 18);
    kr_put_le32(bytes(buf) + KR_INB_SLOT_NUMBER_OFF, slot);
    return KR_DPA_STATUS_OK;
}

int kr_add_slot_mac(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("slotmac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint8_t data[KR_INB_SLOT_DATA_SIZE] = {};
    memcpy(data, buf, 18);
    uint32_t slot = kr_get_le32(bytes(buf) + KR_INB_SLOT_NUMBER_OFF);
    // A full list still takes new MACs for a slot it holds.
    if (kr_int32_list_find(&inb_mac_list, slot) == 0) {
        if (kr_int32_list_count(&inb_mac_list) >= KR_INB_SLOTS_MAX) {
            INB_ERR("INBAND_INTERNAL_MSG %s: max # of slot/mac mappings reached", __func__);
            return KR_DPA_STATUS_FAIL;
        }
        return kr_int32_list_add_data(&inb_mac_list, slot, data) == 0 ? KR_DPA_STATUS_OK : KR_DPA_STATUS_FAIL;
    }
    INB_TRACE("Overwriting existing slotmac entry for slot %d", (int)slot);
    if (kr_int32_list_set_data(&inb_mac_list, slot, data) != 0) {
        INB_TRACE("%s: Failed setting Inband data for slot %d", __func__, (int)slot);
        return KR_DPA_STATUS_FAIL;
    }
    return KR_DPA_STATUS_OK;
}

int kr_remove_slot_mac(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("slotmac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t slot = kr_get_le32(bytes(buf));
    if (kr_int32_list_remove(&inb_mac_list, slot) != 0) {
        INB_TRACE("Entry %d doesn't exist during remove operation", (int)slot);
        return KR_DPA_STATUS_BAD_ARG;
    }
    return KR_DPA_STATUS_OK;
}

int kr_set_inb_mux_mac(uint32_t index, const void *buf)
{
    if (!mux_index_ok(index) || buf == nullptr) {
        INB_TRACE("Invalid entry (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_inb_mux_entry_t &e = kr_inb_mux_tbl[index];
    e.valid = bytes(buf)[6];
    e.version = bytes(buf)[7];
    memcpy(e.mac, buf, sizeof e.mac);
    // The tunnel module learns the supervisor's in-band MAC; its answer changes nothing here.
    if (index == 0)
        switch_cmd_stun_set_cp_inb_mac(e.mac);
    else
        switch_cmd_stun_set_cp_inb_mac_secondary(e.mac);
    return KR_DPA_STATUS_OK;
}

int kr_clear_inb_mux_mac(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        INB_TRACE("Invalid entry (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t i = 0; i < KR_INB_MUX_ENTRIES; i++) {
        kr_inb_mux_entry_t &e = kr_inb_mux_tbl[i];
        if (memcmp(e.mac, buf, sizeof e.mac) != 0) continue;
        INB_TRACE("Clearing inband entry[%d]", (int)i);
        e.valid = 0;
        memset(e.mac, 0, sizeof e.mac);
    }
    return KR_DPA_STATUS_OK;
}

int kr_get_inb_mux_mac(uint32_t index, void *buf)
{
    if (!mux_index_ok(index) || buf == nullptr) {
        INB_TRACE("Invalid entry (%s/%d)", __FILE__, __LINE__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const kr_inb_mux_entry_t &e = kr_inb_mux_tbl[index];
    memcpy(buf, e.mac, sizeof e.mac);
    bytes(buf)[6] = e.valid;
    bytes(buf)[7] = e.version;
    return KR_DPA_STATUS_OK;
}

// ---- For the data path ------------------------------------------------------------------------

uint8_t kr_inb_mux_version_get(uint32_t index) { return mux_index_ok(index) ? kr_inb_mux_tbl[index].version : 0; }
uint8_t kr_inb_mux_is_valid(uint32_t index) { return mux_index_ok(index) ? kr_inb_mux_tbl[index].valid : 0; }

int kr_inb_mux_is_mac_valid(const uint8_t *mac)
{
    if (mac == nullptr) return 0;
    for (const kr_inb_mux_entry_t &e : kr_inb_mux_tbl)
        if (e.valid != 0 && memcmp(e.mac, mac, sizeof e.mac) == 0) return 1;
    return 0;
}

uint8_t kr_inb_mux_get_version_from_mac(const uint8_t *mac)
{
    if (mac == nullptr) return 0;
    for (const kr_inb_mux_entry_t &e : kr_inb_mux_tbl)
        if (e.valid != 0 && memcmp(e.mac, mac, sizeof e.mac) == 0) return e.version;
    return 0;
}

int kr_inb_mux_mac_get(uint32_t index, uint8_t *mac)
{
    if (!mux_index_ok(index) || mac == nullptr) {
        INB_TRACE("Invalid params (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    if (kr_inb_mux_tbl[index].valid != 1) {
        INB_TRACE("Entry not valid (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    memcpy(mac, kr_inb_mux_tbl[index].mac, 6);
    return 0;
}

int kr_inband_mux_tbl_init(void)
{
    kr_inb_mux_tbl[0].valid = 0;
    return 0;
}

// ---- Start and stop ------------------------------------------------------------------------------

int kr_inband_do_exit(uint32_t stage)
{
    switch (stage) {
    case 0:
    case 1:
        destroy_port(KR_LTL_INBAND_PSEC, inb_destroy_failed);
        [[fallthrough]];
    case 2:
    case 3:
        destroy_port(KR_LTL_INBAND, inb_destroy_failed);
        [[fallthrough]];
    case 4:
        if (inb_mac_pool == nullptr) {
            KR_ASSERT_FAILS(inb_mac_pool != nullptr);
            INB_ERR("INBAND_INTERNAL_MSG %s: krmacpool is NULL!", __func__);
        }
        kr_int32_list_destroy(&inb_mac_list);
        if (inb_mac_pool != nullptr) kr_mempool_destroy(inb_mac_pool);
        inb_mac_pool = nullptr;
        break;
    case 5:
        break;
    default:
        INB_ERR("INBAND_INTERNAL_MSG %s: Invalid failure code %d given to kr_inband_do_exit()", __func__, (int)stage);
        break;
    }
    return stage == 0 ? 0 : 1;
}

int kr_inband_init(void)
{
    inb_mac_pool = kr_mempool_create("Inband", KR_INT32_ENTRY_HDR_SIZE + KR_INB_SLOT_DATA_SIZE);
    if (inb_mac_pool == nullptr) return kr_inband_do_exit(5);
    if (kr_mempool_set_max(inb_mac_pool, KR_INB_SLOTS_MAX) != 0) {
        INB_TRACE("%s: failed (%s/%d)", __func__, __FILE__, __LINE__);
        kr_mempool_destroy(inb_mac_pool);
        inb_mac_pool = nullptr;
        return 1;
    }
    kr_int32_list_create_data(&inb_mac_list, KR_INB_SLOT_DATA_SIZE, inb_mac_pool);
    if (create_port(KR_LTL_INBAND) != 0) {
        INB_TRACE("%s: failed (%s/%d)", __func__, __FILE__, __LINE__);
        return kr_inband_do_exit(4);
    }
    if (admin_up(KR_LTL_INBAND) != 0) {
        INB_TRACE("%s: failed (%s/%d)", __func__, __FILE__, __LINE__);
        return kr_inband_do_exit(3);
    }
    if (create_port(KR_LTL_INBAND_PSEC) != 0) {
        INB_TRACE("%s: failed (%s/%d)", __func__, __FILE__, __LINE__);
        return kr_inband_do_exit(2);
    }
    if (admin_up(KR_LTL_INBAND_PSEC) != 0) {
        INB_TRACE("%s: failed (%s/%d)", __func__, __FILE__, __LINE__);
        return kr_inband_do_exit(1);
    }
    kr_inband_mux_tbl_init();
    return 0;
}

int kr_inband_exit(void) { return kr_inband_do_exit(0); }

int kr_aipc_do_exit(uint32_t stage)
{
    switch (stage) {
    case 0:
    case 1:
        destroy_port(KR_LTL_AIPC, aipc_destroy_failed);
        break;
    case 2:
        break;
    default:
        AIPC_ERR("AIPC_INVAL_INIT_FAIL Invalid failure code %d given to %s", (int)stage, __func__);
        break;
    }
    return stage == 0 ? 0 : 1;
}

int kr_aipcinit_init(void)
{
    if (create_port(KR_LTL_AIPC) != 0) {
        AIPC_TRACE("kr_create_port() failed (%s/%d)", __FILE__, __LINE__);
        return kr_aipc_do_exit(2);
    }
    if (admin_up(KR_LTL_AIPC) != 0) {
        AIPC_TRACE("kr_set_port_admin_state() failed (%s/%d)", __FILE__, __LINE__);
        return kr_aipc_do_exit(1);
    }
    return 0;
}

int kr_aipcinit_exit(void) { return kr_aipc_do_exit(0); }

// ---- The listing ----------------------------------------------------------------------------------

int kr_inband_list_mac_table(void)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Slot  Inband MAC         SPAN MAC           Capture MAC      \n");
    for (uint32_t slot = kr_int32_list_find_next(&inb_mac_list, 0); slot != 0;
         slot = kr_int32_list_find_next(&inb_mac_list, slot)) {
        uint8_t d[KR_INB_SLOT_DATA_SIZE];
        if (kr_int32_list_get_data(&inb_mac_list, slot, d) != 0) continue;
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL,
                       "%4d  %2x:%2x:%2x:%2x:%2x:%2x  %2x:%2x:%2x:%2x:%2x:%2x  %2x:%2x:%2x:%2x:%2x:%2x\n", (int)slot,
                       d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14],
                       d[15], d[16], d[17]);
    }
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "\n");
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Inband capture flag:             %d\n", (int)inband_capture);
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Inband VLAN:                     %d\n", (int)inband_vlan);
    return 0;
}
