// Appends for writers that keep the end of their array themselves (the
// table-driven encoder), so that building an array of n TLVs costs no walk.
#pragma once

#include <cstdint>

#include "tlv_array.h"

// Appends one TLV at 'end' (bytes from the array's start, count word
// included, as the writer has kept it) if it fits within 'capacity' bytes,
// then stores count + 1. Same refusals as tlv_array_add_tlv; an 'end' inside
// the count word is refused too.
uint32_t tlv_array_add_tlv_at(tlv_array_t *array, uint32_t capacity, uint32_t end, uint16_t type,
                              uint16_t length, const void *value, uint32_t netorder);
