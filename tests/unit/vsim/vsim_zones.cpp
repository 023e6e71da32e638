// The zone helpers of the virtual-zone tests: the zone table's own start and
// stop, and zones made, replaced and deleted through operations 338 and 340
// as the agent sends them.
#include "vsim_zones.h"

#include <gtest/gtest.h>

#include <vector>

#include "kr_bytes.h"
#include "krvsim.h"

namespace vsim_test {

void zones_start() { ASSERT_EQ(kr_vsim_init(), 0); }

void zones_stop()
{
    zones_clear();
    kr_vsim_exit();
}

void zone_set(const ZoneDef &zone)
{
    std::vector<uint8_t> rec(KR_VZONE_REC_SIZE, 0);
    kr_put_le16(&rec[KR_VZONE_OFF_ID], zone.id);
    kr_put_le32(&rec[KR_VZONE_OFF_INSIDE], zone.inside);
    kr_put_le32(&rec[KR_VZONE_OFF_OUTSIDE], zone.outside);
    rec[KR_VZONE_OFF_ACTION] = zone.action;
    rec[KR_VZONE_OFF_COUNT] = (uint8_t)zone.members.size();
    for (size_t i = 0; i < zone.members.size(); i++) {
        kr_put_le32(&rec[KR_VZONE_OFF_MEMBERS + 4 * i], zone.members[i]);
        kr_put_le32(&rec[KR_VZONE_OFF_MEMBER_STATUS + 4 * i], 1);
    }
    kr_put_le32(&rec[KR_VZONE_OFF_INSIDE_STATUS], 1);
    kr_put_le32(&rec[KR_VZONE_OFF_OUTSIDE_STATUS], 1);
    ASSERT_EQ(kr_vsim_insert_vzone_entry(0, rec.data()), 0u) << "zone " << zone.id;
}

void zone_delete(uint16_t id)
{
    uint8_t rec[KR_VZONE_DELETE_REC_SIZE];
    kr_put_le16(rec, id);
    ASSERT_EQ(kr_vsim_delete_vzone_entry(0, rec), 0u) << "zone " << id;
}

void zones_clear()
{
    for (uint16_t id = 1; id <= KR_VZONE_LAST_ID; id++)
        if (vzone_table[id] != nullptr && vzone_table[id]->vzone_id != 0) zone_delete(id);
}

}  // namespace vsim_test
