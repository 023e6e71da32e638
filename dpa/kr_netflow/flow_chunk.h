// The chunk allocator: fixed-size, zero-filled elements of the agent heap
// under a named descriptor. Elements are not pooled; an element stays valid
// after its chunk is destroyed.
#pragma once

#include <cstdint>

struct chunk_st {
    uint32_t element_size;
    uint32_t p1, p2, p3;   // recorded, not used
    const char *name;      // not copied
};

// A descriptor for elements of 'element_size' bytes; null without memory.
// 'zero' is not read.
chunk_st *chunk_create(uint32_t zero, uint32_t element_size, uint32_t p1, uint32_t p2, uint32_t p3, const char *name);

// A zero-filled element; null for no chunk or no memory.
void *chunk_malloc(chunk_st *chunk);

// Frees an element of the chunk: 1, or 0 for no element.
int chunk_free(chunk_st *chunk, void *element);

// Frees the descriptor only: 1, or 0 for no chunk.
int chunk_destroy(chunk_st *chunk);
