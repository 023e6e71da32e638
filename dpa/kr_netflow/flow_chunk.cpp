/*
 * Hands out zero-filled blocks of one recorded size from the agent heap. Each element is an
 * allocation of its own with no link back to the descriptor, which is why freeing an element
 * ignores the chunk argument.
 */
#include "flow_chunk.h"

#include <cstring>

#include "krheap.h"

chunk_st *chunk_create(uint32_t, uint32_t element_size, uint32_t p1, uint32_t p2, uint32_t p3, const char *name)
{
    auto *c = static_cast<chunk_st *>(kr_heap_alloc(kr_agent_heap, sizeof(chunk_st)));
    if (c == nullptr) return nullptr;
    c->element_size = element_size;
    c->p1 = p1;
    c->p2 = p2;
    c->p3 = p3;
    // Only the pointer is kept, so the string must outlive the descriptor.
    c->name = name;
    return c;
}

void *chunk_malloc(chunk_st *chunk)
{
    if (chunk == nullptr) return nullptr;
    void *e = kr_heap_alloc(kr_agent_heap, chunk->element_size);
    if (e != nullptr) memset(e, 0, chunk->element_size);
    return e;
}

int chunk_free(chunk_st *, void *element)
{
    if (element == nullptr) return 0;
    kr_heap_free(kr_agent_heap, element);
    return 1;
}

int chunk_destroy(chunk_st *chunk)
{
    if (chunk == nullptr) return 0;
    kr_heap_free(kr_agent_heap, chunk);
    return 1;
}
