// Station discovery (VDP) start on virtual ports: a virtual port whose bridge
// domain is a segment carried with encapsulation mode 1 is handed to the EVB
// station, one port when its bridge domain is set, every attached one when
// module insertion ends or the EVB status changes.
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "krevb_api.h"
#include "krlog.h"
#include "krport_attach.h"
#include "krportagent.h"

#define VDP_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)

constexpr size_t KR_PIR_SEGMENT_ID = 744;   // u32 in the port information record
constexpr uint32_t KR_VDP_ENCAP_MODE = 1;

static int dp_read_u32(uint32_t op, uint32_t arg, uint32_t *out)
{
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, 1, w, sizeof w, nullptr) : 2;
    if (rc == 0) *out = kr_get_le32(w);
    return rc;
}

// The record's copy of a text field, ended within its width for the station.
struct vdp_text {
    char s[KR_ATT_VM_NAME_LEN + 1];
    vdp_text(const uint8_t *field, uint32_t width)
    {
        size_t n = strnlen(reinterpret_cast<const char *>(field), width);
        memcpy(s, field, n);
        s[n] = '\0';
    }
};

uint32_t kr_port_start_vdp_if_required(uint32_t ltl)
{
    if (!kr_ltl_is_veth(ltl)) return 0;
    uint8_t info[KR_PORT_INFO_REC_LEN] = {};
    if (dpa_kr_get_port_info(ltl, info) != 0) {
        VDP_LOG(KR_LVL_ERROR, "Error fetching Port information for LTL %d", (int)ltl);
        return 1;
    }
    uint32_t swbd = kr_get_le32(info + KR_PIR_SW_BD);
    uint32_t seg = kr_get_le32(info + KR_PIR_SEGMENT_ID);
    uint32_t mode = 0;
    if (seg != 0) {
        int rc = dp_read_u32(764, swbd, &mode);
        if (rc != 0) {
            VDP_LOG(KR_LVL_ERROR, "Get encap mode for ltl %d swbd %d segId %d err %d\n", (int)ltl, (int)swbd, (int)seg,
                    rc);
            return 1;
        }
    }
    if (mode != KR_VDP_ENCAP_MODE) return 0;

    const kr_attach_info *record = nullptr;
    uint32_t ifindex = 0;
    if (dp_read_u32(27, ltl, &ifindex) == 0) record = kr_find_attach_info(ifindex);
    VDP_LOG(KR_LVL_DEBUG, "Invoking VDP VETH coming up for LTL %d\n", (int)ltl);
    int rc;
    if (record != nullptr) {
        vdp_text uuid(record->notify.vm_uuid(), KR_ATT_UUID_LEN);
        vdp_text name(record->notify.vm_name(), KR_ATT_VM_NAME_LEN);
        rc = kr_vdp_veth_comingup(ltl, uuid.s, name.s);
    } else {
        rc = kr_vdp_veth_comingup(ltl, nullptr, nullptr);
    }
    if (rc < 0) {
        VDP_LOG(KR_LVL_ERROR, "VDP Exchange initiation failed");
        return 1;
    }
    return 0;
}

void kr_port_start_vdp_on_eligible_veths(void)
{
    kr_vdp_URP_init();
    for (kr_attach_info *r = attach_list; r != nullptr; r = r->next) {
        uint8_t type = 0;
        if (if_index_get_type(r->ifindex, &type) != 0 || type != KR_IFTYPE_LVETH) continue;
        uint32_t ltl = kr_ifindex_to_lltl(r->ifindex);
        if (ltl == 0) {
            VDP_LOG(KR_LVL_ERROR, "Error Retrieving the veth_ltl for the ifindex 0x%x", r->ifindex);
            continue;
        }
        if (kr_port_start_vdp_if_required(ltl) == 0)
            VDP_LOG(KR_LVL_DEBUG, "%s : Started VDP on If 0x%x LTL %d\n", "kr_port_start_vdp_on_eligible_veths",
                    r->ifindex, (int)ltl);
    }
}
