// A VSI made as the VDP agent makes one when a virtual port on a segment
// comes up (its LTL, segment, MAC, name and instance identifier; INIT, VSI
// state 4), linked at the head of its bucket, for the tests, the fuzz target
// and the benchmark until the VDP agent exists.
#pragma once

#include <cstring>

#include "kr_bytes.h"
#include "krvdp_api.h"

namespace vdp_test {

inline vdp_vsi_t *make_vsi(vdp_store_t *store, uint32_t ltl, uint32_t segment, const uint8_t *mac,
                           const char *name = "", const uint8_t *instance = nullptr)
{
    auto *v = static_cast<vdp_vsi_t *>(kr_heap_alloc(vdp_heap, sizeof(vdp_vsi_t)));
    if (v == nullptr) return nullptr;
    *v = vdp_vsi_t{};
    v->store = store;
    kr_put_be32(v->vsi_id + 6, segment);
    memcpy(v->vsi_id + 10, mac, 6);
    if (instance != nullptr) memcpy(v->instance_id, instance, 16);
    snprintf(v->name, sizeof v->name, "%s", name);
    v->ltl = ltl;
    v->segment_id = segment;
    memcpy(v->mac, mac, 6);
    v->state = VDP_STATION_INIT;
    v->vsi_state = VDP_TLV_DEASSOC;
    vdp_vsi_t *&head = store->vsi_table[segment % VDP_VSI_BUCKETS];
    v->next = head;
    head = v;
    return v;
}

}  // namespace vdp_test
