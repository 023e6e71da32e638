// Memory views of the inspection table: the data path's pools and heaps, and
// the agent's heap blocks that the data path collects.
#include <unistd.h>

#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krmempool.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;

constexpr size_t NAME_SIZE = 16;
static_assert(KR_MEMPOOL_STATS_NAME_OFF + NAME_SIZE == KR_MEMPOOL_STATS_SIZE);
static_assert(KR_HEAP_STATS_NAME_OFF + NAME_SIZE == KR_HEAP_STATS_SIZE);

// Agent heap usage record and its elements.

constexpr size_t ELEM_FUNC_SIZE = 64;
constexpr size_t ELEM_HEAP_SIZE = 20;
static_assert(KR_HEAP_DUMP_E_HEAP + ELEM_HEAP_SIZE == KR_HEAP_DUMP_ENTRY_SIZE);

// A text field of 'size' bytes as a terminated string, whether or not the
// field holds its own terminator ('out' has size + 1 bytes).
void field_text(const uint8_t *field, size_t size, char *out)
{
    memcpy(out, field, size);
    out[size] = '\0';
}

long long s64(const uint8_t *p) { return (long long)kr_get_le64(p); }

struct pool_t {
    char name[NAME_SIZE + 1];
    long long object_size, pages, min, max, total, avail, lwm, hwm;
};

void pool_decode(const uint8_t *rec, pool_t *p)
{
    field_text(rec + KR_MEMPOOL_STATS_NAME_OFF, NAME_SIZE, p->name);
    p->object_size = s64(rec + 0);
    p->pages = s64(rec + 24);
    p->min = s64(rec + 32);
    p->max = s64(rec + 40);
    p->total = s64(rec + 48);
    p->avail = s64(rec + 56);
    p->lwm = s64(rec + 64);
    p->hwm = s64(rec + 72);
}

struct heap_t {
    char name[NAME_SIZE + 1];
    long long objs, obj_bytes, denied, den_bytes, max_obj, max, min;
    long long null_ptrs, bad_magic, bad_redzone, wrong_heap;
};

void heap_decode(const uint8_t *rec, heap_t *h)
{
    field_text(rec + KR_HEAP_STATS_NAME_OFF, NAME_SIZE, h->name);
    h->objs = s64(rec + 0);
    h->obj_bytes = s64(rec + 8);
    h->denied = s64(rec + 16);
    h->den_bytes = s64(rec + 24);
    h->max_obj = s64(rec + 32);
    h->max = s64(rec + 40);
    h->min = s64(rec + 48);
    h->null_ptrs = s64(rec + 56);
    h->bad_magic = s64(rec + 64);
    h->bad_redzone = s64(rec + 72);
    h->wrong_heap = s64(rec + 80);
}

// Walks a list of named records, one per call, the previous name as cursor,
// until a call fails (3 ends the list).
template <size_t REC_SIZE, size_t NAME_OFF, typename PRINT>
void walk_named(uint32_t opcode, PRINT print_one)
{
    uint8_t rec[REC_SIZE] = {};
    for (;;) {
        if (rix_dpa_call1(opcode, 0, KR_FLAGS_IN_OUT, rec, REC_SIZE, nullptr) != KR_DPA_STATUS_OK) return;
        print_one(rec);
        uint8_t cursor[NAME_SIZE];
        memcpy(cursor, rec + NAME_OFF, NAME_SIZE);
        memset(rec, 0, REC_SIZE);
        memcpy(rec + NAME_OFF, cursor, NAME_SIZE);
    }
}

}  // namespace

unsigned (*kr_dpa_heap_usage_sleep)(unsigned seconds) = sleep;

int kr_show_mempools(const char *)
{
    kr_rcli_print("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n");
    walk_named<KR_MEMPOOL_STATS_SIZE, KR_MEMPOOL_STATS_NAME_OFF>(KR_OP_GET_MEMPOOL_INFO, [](const uint8_t *rec) {
        pool_t p;
        pool_decode(rec, &p);
        kr_rcli_print("%15s %6lld %6lld %6lld %8lld %6lld %6lld %6lld %6lld\n", p.name, p.object_size, p.pages, p.min,
                      p.max, p.lwm, p.hwm, p.total, p.avail);
    });
    return 0;
}

int kr_show_heaps(const char *)
{
    kr_rcli_print("      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n");
    walk_named<KR_HEAP_STATS_SIZE, KR_HEAP_STATS_NAME_OFF>(KR_OP_GET_HEAP_INFO, [](const uint8_t *rec) {
        heap_t h;
        heap_decode(rec, &h);
        kr_rcli_print("%15s %6lld %9lld %6lld %9lld %8lld %8lld %8lld\n", h.name, h.objs, h.obj_bytes, h.denied,
                      h.den_bytes, h.min, h.max, h.max_obj);
        if (h.null_ptrs != 0)
            kr_rcli_print("      Warning : Attempted to check or free %lld null pointers\n", h.null_ptrs);
        if (h.bad_magic != 0)
            kr_rcli_print("      Warning : Attempted to check or free %lld bad magic pointers\n", h.bad_magic);
        if (h.bad_redzone != 0)
            kr_rcli_print("      Warning : Attempted to check or free %lld bad redzone pointers\n", h.bad_redzone);
        if (h.wrong_heap != 0)
            kr_rcli_print("      Warning : Attempted to check or free %lld wrong heap pointers\n", h.wrong_heap);
    });
    return 0;
}

namespace {

struct usage_elem_t {
    uint32_t size;
    uint32_t line;
    char func[ELEM_FUNC_SIZE + 1];
    char caller1[KR_HEAP_DUMP_SYM_SIZE + 1];
    char caller2[KR_HEAP_DUMP_SYM_SIZE + 1];
    char heap[ELEM_HEAP_SIZE + 1];
};

void usage_elem_decode(const uint8_t *e, usage_elem_t *u)
{
    u->size = kr_get_le32(e + KR_HEAP_DUMP_E_SIZE);
    u->line = kr_get_le32(e + KR_HEAP_DUMP_E_LINE);
    field_text(e + KR_HEAP_DUMP_E_PC, ELEM_FUNC_SIZE, u->func);
    field_text(e + KR_HEAP_DUMP_E_SYM3, KR_HEAP_DUMP_SYM_SIZE, u->caller1);
    field_text(e + KR_HEAP_DUMP_E_SYM4, KR_HEAP_DUMP_SYM_SIZE, u->caller2);
    field_text(e + KR_HEAP_DUMP_E_HEAP, ELEM_HEAP_SIZE, u->heap);
}

}  // namespace

int kr_show_dpa_heap_usage(const char *)
{
    uint8_t rec[KR_HEAP_USAGE_REC_SIZE] = {};
    int n = 0;
    for (;;) {
        int status = rix_dpa_call1(KR_OP_GET_DPA_HEAP_USAGE, 0, KR_FLAGS_IN_OUT, rec, KR_HEAP_USAGE_REC_SIZE, nullptr);
        if (status == KR_DPA_STATUS_BUSY) {
            kr_rcli_print("dpa_kr_get_dpa_usage Executionn\n");
            kr_dpa_heap_usage_sleep(KR_DPA_HEAP_USAGE_PAUSE_S);
            continue;
        }
        if (status != KR_DPA_STATUS_OK) {
            kr_rcli_print("dpa_kr_get_dpa_usage ERROR\n");
            return 1;
        }
        uint32_t count = kr_get_le32(rec + KR_HEAP_USAGE_COUNT_OFF);
        uint32_t last = kr_get_le32(rec + KR_HEAP_USAGE_DONE_OFF);
        size_t shown = count < KR_HEAP_DUMP_BATCH ? count : KR_HEAP_DUMP_BATCH;
        for (size_t i = 0; i < shown; i++) {
            usage_elem_t u;
            usage_elem_decode(rec + KR_HEAP_USAGE_ENTRIES_OFF + i * KR_HEAP_DUMP_ENTRY_SIZE, &u);
            n++;
            kr_rcli_print(" Heap Element Number %d --- START  Heap name %s  Size of the object %d   Created by %s at "
                          "line number %d  Ancestor Function 1 %s  Ancestor Function 2 %s  Heap Element Number %d "
                          "--- END\n",
                          n, u.heap, (int)u.size, u.func, (int)u.line, u.caller1, u.caller2, n);
        }
        uint8_t cursor[KR_HEAP_USAGE_NAME_SIZE];
        memcpy(cursor, rec + KR_HEAP_USAGE_NAME_OFF, KR_HEAP_USAGE_NAME_SIZE);
        memset(rec, 0, sizeof(rec));
        kr_put_le32(rec + KR_HEAP_USAGE_COUNT_OFF, count);
        kr_put_le32(rec + KR_HEAP_USAGE_DONE_OFF, last);
        memcpy(rec + KR_HEAP_USAGE_NAME_OFF, cursor, KR_HEAP_USAGE_NAME_SIZE);
        if (last != 0) return 0;
    }
}
