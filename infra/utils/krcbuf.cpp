// Circular buffers.
#include "krcbuf.h"

#include <cstring>

#include "kr_platform.h"
#include "krlog.h"

uint32_t kr_debug_print_krcbuf = KR_DEBUG_DEFAULT;

static constexpr auto relaxed = std::memory_order_relaxed;

static uint64_t slot_size(uint32_t element_size)
{
    if (element_size < KR_CBUF_MIN_ELEMENT_SIZE) return 12;
    if ((element_size & 3) == 0) return (uint64_t)element_size + KR_CBUF_SLOT_HEADER_SIZE;
    return (uint64_t)(element_size & ~3U) + 12;
}

uint32_t kr_cbuf_size_needed(uint32_t count, uint32_t element_size)
{
    uint64_t bytes = (uint64_t)count * slot_size(element_size);
    return bytes > UINT32_MAX ? UINT32_MAX : (uint32_t)bytes;
}

int kr_cbuf_create(kr_cbuf_t *cbuf, const char *name, uint32_t max_entries, uint32_t element_size,
                   void *buffer, uint32_t buffer_size)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return -1;
    if (KR_ASSERT_FAILS(name != NULL)) return -1;
    if (KR_ASSERT_FAILS(strlen(name) <= (KR_CBUF_NAME_SIZE - 1))) return -1;
    if (KR_ASSERT_FAILS(buffer != NULL)) return -1;
    if (KR_ASSERT_FAILS(element_size >= KR_CBUF_MIN_ELEMENT_SIZE)) return -1;
    if (KR_ASSERT_FAILS(buffer_size >= KR_CBUF_MIN_BUFFER_SIZE)) return -1;
    if (KR_ASSERT_FAILS(buffer_size <= KR_CBUF_MAX_BUFFER_SIZE)) return -1;
    // An entry larger than the block would give a slot size that wraps in 32
    // bits, and the writer would then fill past the block.
    uint64_t entry_size = slot_size(element_size);
    if (KR_ASSERT_FAILS(entry_size <= buffer_size)) return -1;

    uint32_t total = (uint32_t)(buffer_size / entry_size);
    if (max_entries != 0 && max_entries < total) total = max_entries;

    cbuf->total_elements = total;
    cbuf->element_size = element_size;
    cbuf->entry_size = (uint32_t)entry_size;
    cbuf->buffer_size = buffer_size;
    memset(cbuf->name, 0, sizeof cbuf->name);
    memcpy(cbuf->name, name, strlen(name));
    cbuf->buffer = static_cast<uint8_t *>(buffer);
    cbuf->running.store(0, relaxed);
    cbuf->write_index.store(0, relaxed);
    cbuf->write_count.store(0, relaxed);
    cbuf->wrap_base.store(0, relaxed);
    cbuf->overflows.store(0, relaxed);
    cbuf->suspended_drops.store(0, relaxed);
    cbuf->stop_at.store(KR_CBUF_NO_STOP, relaxed);
    return 0;
}

int kr_cbuf_destroy(kr_cbuf_t *cbuf)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return -1;
    return 0;
}

void kr_cbuf_start(kr_cbuf_t *cbuf, uint64_t n)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return;
    cbuf->stop_at.store(n == 0 ? KR_CBUF_NO_STOP : cbuf->write_count.load(relaxed) + n, relaxed);
    cbuf->running.store(1, relaxed);
}

int kr_cbuf_stop_after(kr_cbuf_t *cbuf, uint64_t n)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return -1;
    if (cbuf->running.load(relaxed) == 0) return 0;
    cbuf->stop_at.store(cbuf->write_count.load(relaxed) + n, relaxed);
    return 1;
}

int kr_cbuf_suspend(kr_cbuf_t *cbuf)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return -1;
    return cbuf->running.exchange(0, relaxed) != 0 ? 1 : 0;
}

void kr_cbuf_resume(kr_cbuf_t *cbuf)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return;
    cbuf->running.store(1, relaxed);
}

void kr_cbuf_clear(kr_cbuf_t *cbuf)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return;
    uint32_t was_running = cbuf->running.exchange(0, relaxed);
    cbuf->write_index.store(0, relaxed);
    cbuf->write_count.store(0, relaxed);
    cbuf->wrap_base.store(0, relaxed);
    cbuf->overflows.store(0, relaxed);
    cbuf->suspended_drops.store(0, relaxed);
    if (was_running != 0) cbuf->running.store(1, relaxed);
}

uint8_t *kr_cbuf_next_slot(kr_cbuf_t *cbuf)
{
    if (KR_ASSERT_FAILS(cbuf != NULL)) return nullptr;
    if (cbuf->running.load(relaxed) == 0) {
        cbuf->suspended_drops.fetch_add(1, relaxed);
        return nullptr;
    }
    uint32_t idx = cbuf->write_index.load(relaxed);
    uint64_t count = cbuf->write_count.load(relaxed) + 1;
    cbuf->write_count.store(count, relaxed);
    if (idx + 1 >= cbuf->total_elements) {
        cbuf->wrap_base.store(count, relaxed);
        cbuf->write_index.store(0, relaxed);
    } else {
        cbuf->write_index.store(idx + 1, relaxed);
    }
    if (idx >= cbuf->total_elements) {
        cbuf->overflows.fetch_add(1, relaxed);
        return nullptr;
    }
    uint8_t *slot = cbuf->buffer + (size_t)idx * cbuf->entry_size;
    memset(slot, 0, KR_CBUF_SLOT_HEADER_SIZE);
    if (count > cbuf->stop_at.load(relaxed)) cbuf->running.store(0, relaxed);
    return slot + KR_CBUF_SLOT_HEADER_SIZE;
}

uint8_t *kr_cbuf_get_next_entry_ptr(kr_cbuf_t *cbuf, uint64_t *cursor)
{
    if (cbuf == nullptr || cursor == nullptr) return nullptr;
    uint64_t n = cbuf->total_elements;
    if (n == 0) return nullptr;
    uint64_t w = cbuf->write_count.load(relaxed);
    uint64_t b = cbuf->wrap_base.load(relaxed);

    // On a full ring the oldest entry is the next to be overwritten: not offered.
    uint64_t first = w >= n ? w + 1 - n : 0;
    uint64_t next;
    if (*cursor == KR_CBUF_CURSOR_START) {
        next = first;
    } else {
        if (first > *cursor) return nullptr;
        next = *cursor + 1;
    }
    if (next >= w) return nullptr;

    uint64_t pos = next >= b ? next - b : n - b + next;
    if (pos < n) {
        *cursor = next;
        return cbuf->buffer + pos * cbuf->entry_size;
    }
    KR_LOG(kr_debug_print_krcbuf, KR_LVL_DEBUG, "%s: rpos out of bounds rpos %u total_elements %u ",
           __func__, (unsigned)pos, (unsigned)n);
    cbuf->wrap_base.store(w - (w % n), relaxed);
    return nullptr;
}

int kr_cbuf_get_next_entry(kr_cbuf_t *cbuf, uint64_t *cursor, void *dest)
{
    if (dest == nullptr) return -1;
    uint8_t *slot = kr_cbuf_get_next_entry_ptr(cbuf, cursor);
    if (slot == nullptr) return -1;
    memcpy(dest, slot, (size_t)cbuf->element_size + KR_CBUF_SLOT_HEADER_SIZE);
    return 0;
}

int kr_cbuf_get_multiple_entries(kr_cbuf_t *, uint64_t *, void *, uint32_t) { return 0; }
int kr_cbuf_init(void) { return 0; }
int kr_cbuf_exit(int) { return 0; }
