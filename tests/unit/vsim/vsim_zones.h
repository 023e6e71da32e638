// Zones for the virtual-zone tests: the zone table and stages 10 and 17 as
// the data path's start makes them, and zones created, replaced and deleted
// as the agent does it.
#pragma once

#include <cstdint>
#include <vector>

namespace vsim_test {

struct ZoneDef {
    uint16_t id;
    uint32_t inside, outside;   // the service VM's ports, 0 none
    uint8_t action;             // default action, 1 deny
    std::vector<uint32_t> members;
};

// The zone table with stages 10 and 17, as the data path starts it; its stop.
void zones_start();
void zones_stop();
// Creates or replaces the zone (operation 338); its ports are marked.
void zone_set(const ZoneDef &zone);
// Deletes the zone (operation 340); its ports are unmarked.
void zone_delete(uint16_t id);
// No zone left, every port unmarked.
void zones_clear();

}  // namespace vsim_test
