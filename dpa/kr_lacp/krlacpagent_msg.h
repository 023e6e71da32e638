// How the LACP agent encodes its answers: a record's own encoder into a new
// array of the agent heap, which the caller frees.
#pragma once

#include <cstdint>

#include "kragent.h"
#include "krheap.h"

// *tlv and *len get the array and its length (null and 0 after a failure);
// the encoder's result.
template <typename T>
uint32_t kr_lacp_encode(uint32_t (*to_tlv)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
                        const T *record, uint8_t **tlv, uint32_t *len)
{
    uint8_t *array = nullptr;
    uint32_t allocated = 0, used = 0;
    uint32_t rc = to_tlv(record, &array, &allocated, 0, &used, 0);
    if (rc != 0 && array != nullptr) {
        kr_heap_free(kr_agent_heap, array);
        array = nullptr;
    }
    *tlv = array;
    *len = rc == 0 ? allocated : 0;
    return rc;
}
