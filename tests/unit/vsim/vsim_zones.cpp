// The zone helpers of the virtual-zone tests.
#include "vsim_zones.h"

#include <gtest/gtest.h>

#include "krbd.h"
#include "krporttable.h"
#include "krsched.h"
#include "krvsim.h"

namespace vsim_test {

namespace {

// The records: the zone table's when the data path's start made it, else
// these.
kr_vzone_t g_own[KR_VZONE_TABLE_SIZE];
bool g_own_table = false;
bool g_own_stages = false;   // stages 10 and 17 registered here

kr_vzone_t *rec(uint32_t id) { return vzone_table[id]; }

void mark(uint32_t ltl, uint16_t zone, uint8_t side)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return;
    kr_word_set(e->vzone_id, zone);
    kr_word_set(e->vzone_side, side);
}

void clear_record(kr_vzone_t *z)
{
    for (uint32_t ltl : {z->inside_ltl, z->outside_ltl}) mark(ltl, 0, KR_VZONE_REGULAR);
    for (uint32_t i = 0; i < z->num_member_ltls; i++) mark(z->member_ltl[i], 0, KR_VZONE_REGULAR);
    kr_word_set(z->vzone_id, 0);
    kr_word_set(z->enabled, 0);
    kr_word_set(z->inside_ltl, 0);
    kr_word_set(z->outside_ltl, 0);
    kr_word_set(z->default_action, 0);
    kr_word_set(z->num_member_ltls, 0);
}

uint8_t count_zones()
{
    uint8_t n = 0;
    for (uint32_t i = 1; i <= KR_VZONE_LAST_ID; i++) n += rec(i)->vzone_id != 0;
    return n;
}

}  // namespace

void zones_start()
{
    if (vzone_table[1] == nullptr) {
        g_own_table = true;
        for (uint32_t i = 0; i < KR_VZONE_TABLE_SIZE; i++) vzone_table[i] = &g_own[i];
    }
    if (kr_stages[10].func == nullptr) {
        g_own_stages = true;
        kr_sched_register_stage(10, "VSIM Src Redir", kr_vsim_src_redirect_stage, nullptr, nullptr);
        kr_sched_register_stage(17, "VSIM Dst Redir", kr_vsim_dst_redirect_stage, nullptr, nullptr);
    }
}

void zones_stop()
{
    zones_clear();
    if (g_own_stages) {
        kr_sched_deregister_stage(10);
        kr_sched_deregister_stage(17);
    }
    g_own_stages = false;
    if (g_own_table)
        for (kr_vzone_t *&z : vzone_table) z = nullptr;
    g_own_table = false;
}

void zone_set(const ZoneDef &def)
{
    ASSERT_GE(def.id, 1u);
    ASSERT_LE(def.id, KR_VZONE_LAST_ID);
    kr_vzone_t *z = rec(def.id);
    clear_record(z);
    for (uint32_t i = 0; i < def.members.size(); i++) {
        kr_word_set(z->member_ltl[i], def.members[i]);
        mark(def.members[i], def.id, KR_VZONE_REGULAR);
    }
    kr_word_set(z->num_member_ltls, (uint8_t)def.members.size());
    kr_word_set(z->inside_ltl, def.inside);
    kr_word_set(z->outside_ltl, def.outside);
    kr_word_set(z->default_action, def.action);
    if (def.inside != 0) mark(def.inside, def.id, KR_VZONE_INSIDE);
    if (def.outside != 0) mark(def.outside, def.id, KR_VZONE_OUTSIDE);
    kr_word_set(z->enabled, (uint8_t)(def.inside != 0 && def.outside != 0 ? 1 : 0));
    kr_word_set(z->vzone_id, def.id);
    kr_word_set(kr_num_vzones, count_zones());
}

void zone_delete(uint16_t id)
{
    clear_record(rec(id));
    kr_word_set(kr_num_vzones, count_zones());
}

void zones_clear()
{
    for (uint32_t i = 1; i <= KR_VZONE_LAST_ID; i++)
        if (rec(i)->vzone_id != 0) clear_record(rec(i));
    kr_word_set(kr_num_vzones, 0);
}

}  // namespace vsim_test
