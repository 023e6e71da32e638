// Port-channel bundles in the data path: a claimed table entry set up as a
// channel port, members added to and removed from its sub-groups, the member
// record normalised and written, and the channel torn down when its last
// member leaves.
#include <cstring>

#include "aipc.h"
#include "krdov_cache.h"
#include "krport_attach.h"
#include "krport_cfg_rec.h"
#include "krportagent.h"

namespace {

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int dp_set(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return dp(op, arg, 2, w, sizeof w);
}

int dp_get(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = dp(op, arg, 1, w, sizeof w);
    *value = rc == 0 ? kr_get_le32(w) : 0;
    return rc;
}

// Frees a table entry: its channel number back to "free" and its port LTL cleared.
void free_entry(uint32_t index)
{
    dp_set(254, index, KR_PC_CHANNEL_FREE);
    dp_set(125, index, 0);
}

// Operation 527 takes the name as its counted part, the whole 16-byte field.
int set_ifname(uint32_t ltl, const char *name)
{
    uint8_t buf[16] = {};
    strncpy(reinterpret_cast<char *>(buf), name, sizeof buf - 1);
    uint32_t count = sizeof buf;
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(527, ltl, 6, buf, 0, &count);
}

int write_counts(uint32_t index, const kr_pc_members_t *m)
{
    int rc = 0;
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        uint8_t rec[8];
        kr_put_le32(rec, sg);
        kr_put_le32(rec + 4, m->count[sg]);
        rc = dp(135, index, 2, rec, sizeof rec);
    }
    return rc;
}

}  // namespace

// ---- The member record -------------------------------------------------------------

void kr_pc_members_decode(const uint8_t *rec, kr_pc_members_t *m)
{
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        m->count[sg] = kr_get_le32(rec + KR_PCM_COUNT + 4 * sg);
        m->pinned[sg] = kr_get_le32(rec + KR_PCM_PINNED + 4 * sg);
        for (uint32_t k = 0; k < KR_PC_SLOTS; k++)
            m->slot[sg][k] = kr_get_le32(rec + KR_PCM_SLOTS + 4 * (KR_PC_SLOTS * sg + k));
    }
}

void kr_pc_members_encode(const kr_pc_members_t *m, uint8_t *rec)
{
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        kr_put_le32(rec + KR_PCM_COUNT + 4 * sg, m->count[sg]);
        kr_put_le32(rec + KR_PCM_PINNED + 4 * sg, m->pinned[sg]);
        for (uint32_t k = 0; k < KR_PC_SLOTS; k++)
            kr_put_le32(rec + KR_PCM_SLOTS + 4 * (KR_PC_SLOTS * sg + k), m->slot[sg][k]);
    }
}

int kr_pc_members_read(uint32_t index, kr_pc_members_t *m)
{
    memset(m, 0, sizeof *m);
    uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
    int rc = dp(120, index, 1, rec, sizeof rec);
    if (rc == 0) kr_pc_members_decode(rec, m);
    return rc;
}

void create_unique_bundle_list(kr_pc_members_t *pc)
{
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
        if (pc->count[sg] == 0) continue;
        PIXM_LOG(KR_LVL_DEBUG, "subgrp %d\n", (int)sg);
        uint32_t sg_lltls[KR_PC_SLOTS] = {};
        uint32_t n = 0;
        for (uint32_t k = 0; k < KR_PC_SLOTS; k++) {
            uint32_t ltl = pc->slot[sg][k];
            if (ltl == 0) continue;
            PIXM_LOG(KR_LVL_DEBUG, "pc->mem_lltl[%d][%d] is %d\n", (int)sg, (int)k, (int)ltl);
            for (uint32_t i = 0; i < KR_PC_SLOTS; i++) {
                if (sg_lltls[i] == 0) {
                    PIXM_LOG(KR_LVL_DEBUG, "sg_lltls[%d] is empty:setting to ltl %d\n", (int)i, (int)ltl);
                    sg_lltls[i] = ltl;
                    n++;
                    break;
                }
                if (sg_lltls[i] == ltl) {
                    PIXM_LOG(KR_LVL_DEBUG, "member %d already in sg_lltls at idx %d\n", (int)ltl, (int)i);
                    break;
                }
                PIXM_LOG(KR_LVL_DEBUG, "Skipping to sg_lltls[%d]\n", (int)(i + 1));
            }
        }
        if (n != pc->count[sg]) {
            PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN pc count is off - correcting %d %d\n", (int)n, (int)pc->count[sg]);
            pc->count[sg] = n;
        }
        if (n == 0) continue;
        for (uint32_t k = 0; k < KR_PC_SLOTS; k++) {
            pc->slot[sg][k] = sg_lltls[k % n];
            PIXM_LOG(KR_LVL_DEBUG, "pc->mem_lltl[%d][%d] = %d\n", (int)sg, (int)k, (int)pc->slot[sg][k]);
        }
    }
}

int program_pc(uint32_t index, kr_pc_members_t *members)
{
    create_unique_bundle_list(members);
    uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
    kr_pc_members_encode(members, rec);
    if (dp(121, index, 2, rec, sizeof rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Set members failed for %d\n", "program_pc", (int)index);
        return 1;
    }
    write_counts(index, members);
    return 0;
}

// ---- Bundles -----------------------------------------------------------------------

int alloc_new_bundle(uint32_t gltl, uint32_t pc_ltl, uint32_t channel, uint32_t member_ltl, uint32_t pc_ifindex)
{
    const char *fn = "alloc_new_bundle";
    (void)member_ltl;
    uint32_t index = 0;
    if (dp_get(255, channel & 0xffff, &index) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: dpa_kr_get_pce_index_from_channel failed %d\n", fn, (int)channel);
        return 1;
    }
    if (index >= KR_PC_ENTRIES) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: PCE not found for %d\n", fn, (int)channel);
        return 1;
    }
    PIXM_LOG(KR_LVL_DEBUG, "%s: Setting port_ind in PCE %d as %d\n", fn, (int)index, (int)pc_ltl);
    if (dp_set(125, index, pc_ltl) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTINDX_ERR %s: Setting port_ind %d failed for %d\n", fn, (int)pc_ltl, (int)index);
        dp_set(254, index, KR_PC_CHANNEL_FREE);
        return 1;
    }
    if (dp_set(94, pc_ltl, 3) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: create port %d failed \n", fn, (int)pc_ltl);
        free_entry(index);
        return 1;
    }
    PIXM_LOG(KR_LVL_DEBUG, "created new PC port_entry %d with pc_entry_ind %d\n", (int)pc_ltl, (int)index);
    if (dp_set(30, pc_ltl, 1) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: Error setting admin/port state for %d\n", fn, (int)pc_ltl);
    else
        PIXM_LOG(KR_LVL_DEBUG, "%s: Setting admin/port state for %d success\n", fn, (int)pc_ltl);
    if (dp_set(144, gltl, pc_ltl) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_LTL_ERR %s: pixm_gltl_set_lltl failed gltl %x lltl %d\n", fn, (unsigned)gltl,
                 (int)pc_ltl);
        free_entry(index);
        dp_set(95, pc_ltl, 0);
        return 1;
    }
    if (dp_set(123, pc_ltl, index) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Setting PCE Ind failed for %d pce_ind %d\n", fn, (int)pc_ltl,
                 (int)index);
        free_entry(index);
        // The data path drops a mapping only while its port exists.
        dp_set(144, gltl, 0);
        dp_set(95, pc_ltl, 0);
        return 1;
    }
    if (dp_set(28, pc_ltl, pc_ifindex) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s: Setting if_index %x failed for %d \n", fn, (unsigned)pc_ifindex,
                 (int)pc_ltl);
        return 0;
    }
    char name[16] = {};
    snprintf_if_index_short(name, sizeof name, pc_ifindex);
    PIXM_LOG(KR_LVL_DEBUG, "%s: Setting ifname %s on if_index %x, ltl %d\n", fn, name, (unsigned)pc_ifindex,
             (int)pc_ltl);
    if (set_ifname(pc_ltl, name) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Setting ifname %s failed for %d \n", name, (int)pc_ltl);
    return 0;
}

int add_port_to_bundle(uint32_t pc_ltl, uint32_t index, uint32_t member_ltl, uint32_t sgid)
{
    const char *fn = "add_port_to_bundle";
    if (sgid >= KR_PC_SUB_GROUPS) return 1;
    kr_pc_members_t pc;
    if (kr_pc_members_read(index, &pc) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Get members failed for %d\n", fn, (int)index);
    uint32_t *slot = pc.slot[sgid];
    if (slot[0] == 0) {
        pc.count[sgid] = 1;
        slot[0] = member_ltl;
    } else {
        uint32_t k = 1;
        while (k < KR_PC_SLOTS && slot[k] != slot[0]) k++;
        if (k == KR_PC_SLOTS) return 1;   // eight distinct members: full
        slot[k] = member_ltl;
    }
    if (program_pc(index, &pc) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Program PC failed pc_lltl %d mbr_lltl %d\n", fn, (int)pc_ltl,
                 (int)member_ltl);
    uint32_t old_pc = 0;
    if (dp_get(126, member_ltl, &old_pc) == 0 && old_pc == 0) kr_port_pc_member_chg(0, pc_ltl, member_ltl);
    if (dp_set(127, member_ltl, pc_ltl) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Setting pc_lltl %d for mbr_lltl %d failed\n", fn, (int)pc_ltl,
                 (int)member_ltl);
    return 0;
}

int remove_port_from_bundle(mts_msg_t *msg, uint32_t member_ltl, uint32_t index)
{
    const char *fn = "remove_port_from_bundle";
    uint32_t pc_ltl = 0;
    dp_get(126, member_ltl, &pc_ltl);
    if (pc_ltl != 0) {
        kr_qos_pc_member_delete_notify_handler(msg, pc_ltl, member_ltl);
        kr_port_pc_member_chg(1, pc_ltl, member_ltl);
        dp_set(127, member_ltl, 0);
        if (msg != nullptr && kr_update_port_sgid_cache(msg, member_ltl, KR_PC_SGID_NONE) == 0)
            dp_set(251, member_ltl, KR_PC_SGID_NONE);
    }
    dp_set(132, member_ltl, KR_PC_BUNDLE_SLOT_NONE);
    dp_set(232, member_ltl, 0);
    kr_pc_members_t pc;
    if (kr_pc_members_read(index, &pc) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: Get members failed for %d\n", fn, (int)index);
    uint32_t found = KR_PC_SUB_GROUPS;
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS && found == KR_PC_SUB_GROUPS; sg++)
        for (uint32_t k = 0; k < KR_PC_SLOTS; k++)
            if (pc.slot[sg][k] == member_ltl) found = sg;
    if (found == KR_PC_SUB_GROUPS) return 1;
    for (uint32_t k = 0; k < KR_PC_SLOTS; k++)
        if (pc.slot[found][k] == member_ltl) pc.slot[found][k] = 0;
    if (pc.count[found] > 0) pc.count[found]--;
    uint32_t total = 0;
    for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) total += pc.count[sg];
    if (total > 0) return program_pc(index, &pc);
    PIXM_LOG(KR_LVL_DEBUG, "%s: calling cleanup for pc ltl %u\n", fn, (unsigned)pc_ltl);
    kr_cleanup_port_channel(pc_ltl);
    return 0;
}

int kr_cleanup_port_channel(uint32_t pc_ltl)
{
    const char *fn = "kr_cleanup_port_channel";
    PIXM_LOG(KR_LVL_DEBUG, "%s: pc_ltl %d\n", fn, (int)pc_ltl);
    uint32_t index = 0;
    int rc = dp_get(122, pc_ltl, &index);
    if (rc != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PCINDX_ERR %s: Get pc_entry_ind failed for %d\n", fn, (int)pc_ltl);
        return rc;
    }
    PIXM_LOG(KR_LVL_DEBUG, "%s: pc_entry_index %d\n", fn, (int)index);
    uint32_t gltl = 0;
    rc = dp_get(163, pc_ltl, &gltl);
    if (rc != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_GLTL_ERR %s: Get gltl failed for %d\n", fn, (int)pc_ltl);
        return rc;
    }
    PIXM_LOG(KR_LVL_DEBUG, "%s: gltl %d\n", fn, (int)gltl);
    kr_qos_remove_pc(pc_ltl);
    kr_vsimagent_remove_pc(pc_ltl);
    kr_span_agent_explicit_src_dest_remove(pc_ltl);
    kr_pc_members_t none{};
    write_counts(index, &none);
    uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
    dp(121, index, 2, rec, sizeof rec);
    kr_cleanup_port_config(pc_ltl);
    if (dp_set(28, pc_ltl, 0) != 0) PIXM_LOG(KR_LVL_LOG, "DPA_IFINDX_ERR %s: Set if_ind failed for %d\n", fn, (int)pc_ltl);
    PIXM_LOG(KR_LVL_DEBUG, "%s\n", fn);
    if (set_ifname(pc_ltl, "") != 0 && (kr_debug_print_krpixmagent & KR_LVL_WARNING) != 0) {
        char text[96];
        snprintf(text, sizeof text, "Setting ifname %s failed for %d \n", "", (int)pc_ltl);
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_WARNING, "%s(%d) : %s", fn, 172, text);
    }
    if (dp_set(144, gltl, 0) != 0) PIXM_LOG(KR_LVL_LOG, "DPA_GLTL_ERR %s: Clear gltl %x failed\n", fn, (unsigned)gltl);
    if (dp(47, pc_ltl, 2, nullptr, 0) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: clear_stats failed for %d\n", fn, (int)pc_ltl);
    if (dp_set(95, pc_ltl, 0) != 0) PIXM_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: Destroy Port failed for %d\n", fn, (int)pc_ltl);
    uint32_t bd = 0;
    for (;;) {
        // The walk goes up; an answer that does not would never end it.
        uint32_t next = 0;
        if (dp_get(619, bd, &next) != 0 || next <= bd) break;
        bd = next;
        uint8_t ft[5];
        kr_put_le32(ft, pc_ltl);
        ft[4] = 2;
        dp(20, bd, 2, ft, sizeof ft);
    }
    if (dp_set(125, index, 0) != 0)
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTINDX_ERR %s: Set port_ind failed for %d\n", fn, (int)index);
    rc = dp_set(254, index, KR_PC_CHANNEL_FREE);
    if (rc != 0) PIXM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Set chan# failed for %d\n", fn, (int)index);
    return rc;
}
