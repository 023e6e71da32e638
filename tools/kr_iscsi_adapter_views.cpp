// Adapter marks and iSCSI pinning commands of the inspection table: the
// morrin-wadu and hardware-iSCSI NIC lists, the iSCSI-capable uplinks, every
// virtual port's iSCSI pinning and its manual setting.
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {


constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
constexpr uint32_t KR_FLAGS_IN_COUNTED = 0x06;
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;
constexpr uint32_t KR_WALK_START = 0xFFFFFFFF;

bool is_uplink_ltl(uint32_t ltl) { return ltl >= 17 && ltl <= 48; }
bool is_virtual_ltl(uint32_t ltl) { return ltl >= 49 && ltl <= 560; }

// The NIC name request: 64 bytes, NUL-terminated and NUL-padded.
constexpr size_t NIC_NAME_SIZE = 64;
// The pinning request (op 491): u32 uplink LTL, u8 source 3, two zero bytes.
constexpr uint8_t PIN_SOURCE_MANUAL = 3;

// Port information record (op 44): the fields these views read.
static_assert(KR_PI_DEVICE_NAME + NIC_NAME_SIZE <= KR_PORT_INFO_SIZE);

// Host port record (op 428): the fields of the morrin-wadu view.
static_assert(KR_DPI_NAME + NIC_NAME_SIZE + 81 == KR_DPI_DV_PORT_ID && KR_DPI_MORRIN_WADU + 4 <= KR_DRAVIK_PORT_INFO_SIZE);
constexpr uint32_t PORT_KIND_PHYSICAL = 1;

int call_out(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    memset(rec, 0, size);
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

bool next_port(uint32_t prev, uint32_t *ltl)
{
    uint8_t word[4];
    if (call_out(KR_OP_GET_NEXT_VALID_PORT, prev, word, sizeof word) != KR_DPA_STATUS_OK) return false;
    *ltl = kr_get_le32(word);
    return true;
}

// A text field of 'size' bytes as a terminated string ('out' has size + 1 bytes).
void field_text(const uint8_t *field, size_t size, char *out)
{
    memcpy(out, field, size);
    out[size] = '\0';
}

// The device name (and hardware-iSCSI mark) of a port's record; false when unreadable.
bool read_port(uint32_t ltl, char name[NIC_NAME_SIZE + 1], uint8_t *hw_iscsi = nullptr)
{
    uint8_t rec[KR_PORT_INFO_SIZE];
    name[0] = '\0';
    if (call_out(KR_OP_GET_PORT_INFO, KR_VIEW_RESOLVED | ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) return false;
    field_text(rec + KR_PI_DEVICE_NAME, NIC_NAME_SIZE, name);
    if (hw_iscsi != nullptr) *hw_iscsi = rec[KR_PI_HW_ISCSI];
    return true;
}

// The argument as a NIC name of at most 63 characters; false after the message.
bool nic_argument(const char *args)
{
    if (args == nullptr || *args == '\0' || strnlen(args, NIC_NAME_SIZE) >= NIC_NAME_SIZE) {
        kr_rcli_print("vmnic argument missing or incorrect\n");
        return false;
    }
    return true;
}

int send_name(uint32_t op, const char *name)
{
    uint8_t area[NIC_NAME_SIZE] = {};
    memcpy(area, name, strnlen(name, NIC_NAME_SIZE - 1));
    uint32_t count = NIC_NAME_SIZE;
    return rix_dpa_call1(op, 0, KR_FLAGS_IN_COUNTED, area, 0, &count);
}

int morrin_wadu(const char *args, bool set)
{
    if (!nic_argument(args)) return -1;
    if (send_name(set ? KR_OP_SET_PORT_MORRIN_WADU : KR_OP_CLEAR_PORT_MORRIN_WADU, args) != KR_DPA_STATUS_OK) {
        if (set)
            kr_rcli_print("Set morrin-wadu on %s failed\n", args);
        else
            kr_rcli_print("Clear morrin-wadu on %s failed\n", args);
    }
    return 1;
}

int iscsi_nic(const char *args, bool set)
{
    if (!nic_argument(args)) return -1;
    if (send_name(set ? KR_OP_SET_PORT_HW_ISCSI : KR_OP_CLEAR_PORT_HW_ISCSI, args) != KR_DPA_STATUS_OK) {
        if (set)
            KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DEFAULT, KR_LVL_INFO, "Set iscsi nics %s failed\n", args);
        else
            KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DEFAULT, KR_LVL_INFO, "Clear iscsi nics %s failed\n", args);
    }
    return 1;
}

// The uplink the virtual port is pinned to; false when the data path has none.
bool pinned_uplink(uint32_t ltl, uint32_t *uplink)
{
    uint8_t word[4];
    if (call_out(KR_OP_GET_PORT_VETH_TO_PHYS_PINNING, ltl, word, sizeof word) != KR_DPA_STATUS_OK) return false;
    *uplink = kr_get_le32(word);
    return true;
}

}  // namespace

int dravik_cmd_set_morrin_wadu(const char *args) { return morrin_wadu(args, true); }
int dravik_cmd_clear_morrin_wadu(const char *args) { return morrin_wadu(args, false); }

int dravik_cmd_show_morrin_wadu(const char *args)
{
    uint32_t prev = KR_WALK_START;
    if (rix_rcli_fromdpa == 1 && args != nullptr && strncmp(args, "cookie", 6) == 0) {
        const char *value = kr_find_next_arg(args);
        if (value == nullptr) {
            kr_rcli_print("Error : no cookie param received \n");
            return -1;
        }
        prev = (uint32_t)strtoul(value, nullptr, 0);
    }
    if (prev == KR_WALK_START)
        kr_rcli_print("%-5s %8s %6s %-7s %-s\n", "LTL", "Port", "DVport", "MorrinNic", "Client-Name");
    uint32_t ltl;
    for (; next_port(prev, &ltl); prev = ltl) {
        uint8_t rec[KR_DRAVIK_PORT_INFO_SIZE];
        if (call_out(KR_OP_GET_DRAVIK_PORT_INFO, ltl, rec, sizeof rec) != KR_DPA_STATUS_OK) continue;
        if (kr_get_le32(rec + KR_DPI_PORT_TYPE) != PORT_KIND_PHYSICAL) continue;
        char client[NIC_NAME_SIZE + 1];
        field_text(rec + KR_DPI_NAME, NIC_NAME_SIZE, client);
        kr_rcli_print("%-5d %8d %6d %-7s %-s\n", (int)kr_get_le32(rec + KR_DPI_LTL), (int)kr_get_le32(rec + KR_DPI_PORT_ID),
                      (int)kr_get_le32(rec + KR_DPI_DV_PORT_ID), kr_get_le32(rec + KR_DPI_MORRIN_WADU) != 0 ? "Yes" : "No", client);
        if (rix_rcli_fromdpa == 1) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return 0;
}

int kr_set_iscsi_nics(const char *args) { return iscsi_nic(args, true); }
int kr_clear_iscsi_nics(const char *args) { return iscsi_nic(args, false); }

int kr_show_iscsi_nics(const char *)
{
    kr_rcli_print("%-8s %-8s %-16s\n", "Uplink", "LTL", "HW Offload");
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        if (!is_uplink_ltl(ltl)) continue;
        char name[NIC_NAME_SIZE + 1];
        uint8_t hw = 0;
        if (!read_port(ltl, name, &hw)) continue;
        kr_rcli_print("%-8s %-8d %-16s\n", name, (int)ltl, hw != 0 ? "Yes" : "No");
    }
    return 0;
}

int kr_show_iscsi_pinning(const char *)
{
    kr_rcli_print("%-8s %-8s %-16s %-8s\n", "Vmknic", "LTL", "Pinned_Uplink", "LTL");
    uint32_t ltl;
    for (uint32_t prev = KR_WALK_START; next_port(prev, &ltl); prev = ltl) {
        if (!is_virtual_ltl(ltl)) continue;
        char name[NIC_NAME_SIZE + 1], uplink_name[NIC_NAME_SIZE + 1];
        uint32_t uplink;
        if (!read_port(ltl, name) || !pinned_uplink(ltl, &uplink)) continue;
        read_port(uplink, uplink_name);
        kr_rcli_print("%-8s %-8d %-16s %-8d\n", name, (int)ltl, uplink_name, (int)uplink);
    }
    return 0;
}

int kr_set_iscsi_pinning(const char *args)
{
    if (args == nullptr || *args == '\0') {
        kr_rcli_print("vmknic and vmnic arguments missing\n");
        return -1;
    }
    uint32_t veth = (uint32_t)strtoul(args, nullptr, 0);
    const char *second = kr_find_next_arg(args);
    if (second == nullptr) {
        kr_rcli_print("vmnic argument missing\n");
        return -1;
    }
    uint32_t uplink = (uint32_t)strtoul(second, nullptr, 0);
    uint32_t current;
    if (pinned_uplink(veth, &current))
        kr_rcli_print("WARNING: Vmknic %d was already pinned to Phys port %d, Make sure to manually remove vmknic to "
                      "vmhba binding for Phys port %d\n",
                      (int)veth, (int)current, (int)current);
    uint8_t req[KR_ISCSI_PIN_REQ_SIZE] = {};
    kr_put_le32(req, uplink);
    req[4] = PIN_SOURCE_MANUAL;
    if (rix_dpa_call1(KR_OP_SET_PORT_ISCSI_PINNING, veth, KR_FLAGS_IN, req, sizeof req, nullptr) == KR_DPA_STATUS_OK)
        return 0;
    kr_rcli_print("Manual pinning of %d to %d failed\n", (int)veth, (int)uplink);
    return -1;
}
