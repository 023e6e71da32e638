// The shared 8-bit hash (kr_hash_value.h), by table: eight lookups a key.
#include "kr_hash_value.h"

uint32_t kr_compute_hash_value(const uint64_t *key) { return key != nullptr ? kr_hash_value_of(*key) : 0; }
