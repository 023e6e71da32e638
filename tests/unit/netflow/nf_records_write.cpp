// Writes flow definitions and builds as the agent serialises them, each as
// NAME.rec, with NAME.txt describing the objects written, for the data
// path's readers to read back (tests/unit/flowcache/nf_agent_records.cpp).
//   nf_records_write DIR
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "flow_def.h"
#include "flow_neighbours.h"
#include "flow_serial.h"
#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"
#include "xty_build.h"

namespace {

std::string dir;
int failures = 0;

bool write_file(const std::string &name, const void *data, size_t size)
{
    // Binary mode keeps the record's bytes as they are, with no newline translation.
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    // fclose runs before ok is looked at, so the file is closed after a short write too, and an
    // error that surfaces when buffered data is flushed still counts. An empty buffer passes,
    // since zero bytes written equal a size of 0.
    return fclose(f) == 0 && ok;
}

void emit(const std::string &name, const std::vector<uint8_t> &rec, const std::string &text)
{
    // The text is not tried once the record has failed, so a pair adds at most one to failures.
    if (!write_file(name + ".rec", rec.data(), rec.size()) || !write_file(name + ".txt", text.data(), text.size())) {
        fprintf(stderr, "nf_records_write: cannot write %s in %s\n", name.c_str(), dir.c_str());
        failures++;
    }
}

std::string describe(const flow_def_st *d)
{
    char line[256];
    snprintf(line, sizeof line, "def %u %u %u %u %u %u %u %u %u\n", d->key_offset, d->num_key_fields,
             d->num_non_key_fields, d->num_internal_fields, d->key_size, d->non_key_size, d->internal_size,
             d->record_size, d->table_width);
    std::string s = line;
    snprintf(line, sizeof line, "list %u %u %u\n", d->field_list->list.id, d->field_list->list.max,
             d->field_list->count);
    s += line;
    // A null field starts the walk and the field just printed is handed back to get the next, so
    // the lines follow the list's order.
    for (const flow_def_field_st *f = flow_def_field_list_walk(d->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(d->field_list, f, 0)) {
        snprintf(line, sizeof line, "field %u %u %u %u %u\n", f->field, f->type, f->size, f->offset, f->param);
        s += line;
    }
    return s;
}

std::string describe(const xty_build_st *b)
{
    std::string s = "build\n";
    for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
        for (uint32_t l = 0; l < XTY_LAYERS; l++)
            for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++) {
                const xty_build_program_st *prog = xty_build_program(b, d, l, p);
                // An empty program still gets its line, "prog 0", so a line's place in the text
                // tells direction, layer and feature point.
                s += "prog " + std::to_string(prog->code_size);
                char hex[4];
                for (uint32_t i = 0; i < prog->code_size; i++) {
                    snprintf(hex, sizeof hex, " %02x", prog->code[i]);
                    s += hex;
                }
                s += "\n";
            }
    return s;
}

void write_def(const std::string &name, uint32_t seed, uint32_t n, uint32_t list_id, uint32_t list_max)
{
    auto *d = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    // The counts and sizes are built up by adding in the loop below, so they must start at zero.
    memset(d, 0, sizeof *d);
    flow_def_field_list_create(&d->field_list);
    d->field_list->list.id = list_id;
    d->field_list->list.max = list_max;
    uint32_t offset = 28;
    for (uint32_t i = 0; i < n; i++) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        // With seed 5 and three fields, the types come out as 3, 1, 2 and the sizes as 2, 4, 8, at
        // offsets 28, 30 and 34. key_size then ends at 4, non_key_size at 8, internal_size at 2
        // and record_size at 42.
        const uint32_t type = 1 + (seed + i) % 3, size = 1u << ((seed + i) % 4);
        *f = flow_def_field_st{{}, 1 + (seed * 7 + i * 13) % 176, type, size, offset, seed * 3 + i};
        offset += size;
        flow_def_field_list_add(d->field_list, f, FLOW_DEF_FIELD_LIST_APPEND);
        if (type == 1) d->num_key_fields++, d->key_size += size;
        if (type == 2) d->num_non_key_fields++, d->non_key_size += size;
        if (type == 3) d->num_internal_fields++, d->internal_size += size;
    }
    d->key_offset = 28;
    // offset now stands just past the last field, so the 28 bytes ahead of the first field are
    // counted: a definition without fields has a record_size of 28.
    d->record_size = offset;
    d->table_width = seed;
    std::vector<uint8_t> rec(kr_nf_flow_def_serialized_len(d));
    if (kr_nf_flow_def_serialize(d, rec.data(), (int32_t)rec.size()) != 0) {
        fprintf(stderr, "nf_records_write: %s not written\n", name.c_str());
        failures++;
    }
    emit(name, rec, describe(d));
    // The list is reached through d, so it has to go before d is freed.
    flow_def_field_list_clear_destroy(d->field_list);
    kr_heap_free(kr_agent_heap, d);
}

void write_build(const std::string &name, const std::vector<std::pair<uint32_t, uint32_t>> &slots_sizes)
{
    auto *b = static_cast<xty_build_st *>(kr_heap_alloc(kr_agent_heap, sizeof(xty_build_st)));
    memset(b, 0, sizeof *b);
    for (const auto &[slot, size] : slots_sizes) {
        // Slots count feature points fastest, then layers, then directions, the same nesting as in
        // describe: slot 7 is direction 1, layer 0, point 1.
        xty_build_program_st *p = xty_build_program(b, slot / 6, slot % 6 / 2, slot % 2);
        p->code = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
        // The first byte differs between slots 0 to 11 even after the cut to eight bits (slot 7
        // starts at 217, slot 11 at 341 - 256 = 85), so a program read back in the wrong place
        // shows up.
        for (uint32_t i = 0; i < size; i++) p->code[i] = (uint8_t)(slot * 31 + i);
        p->code_size = size;
    }
    std::vector<uint8_t> rec(kr_nf_xty_build_serialized_len(b));
    if (kr_nf_xty_build_serialize(b, rec.data(), (int32_t)rec.size()) != 0) {
        fprintf(stderr, "nf_records_write: %s not written\n", name.c_str());
        failures++;
    }
    emit(name, rec, describe(b));
    kr_nf_build_free(b);
}

}  // namespace

// No port agent here: no interface is attached.
int kr_lveth_to_veth(uint32_t, uint32_t *) { return 1; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: nf_records_write DIR\n");
        return 2;
    }
    dir = argv[1];
    // The result is ignored because the directory may exist already; if it cannot be made, the
    // writes into it fail and are counted.
    mkdir(dir.c_str(), 0755);
    // The chain stops at the first start that fails, and the exits at the end run in the reverse
    // order.
    if (kr_heap_init() != 0 || kr_mempool_init() != 0 || kr_list_init() != 0 || kr_agent_heap_init() != 0) {
        fprintf(stderr, "nf_records_write: no infrastructure\n");
        return 1;
    }
    write_def("def-empty", 0, 0, 0, 0);
    write_def("def-three", 5, 3, 0x4711, 0);
    write_def("def-thirty", 9, 30, 3, 40);
    write_build("build-empty", {});
    write_build("build-some", {{0, 16}, {4, 48}, {7, 40}, {11, 16}});
    write_build("build-all", {{0, 16}, {1, 32}, {2, 16}, {3, 16}, {4, 64}, {5, 16},
                              {6, 16}, {7, 16}, {8, 16}, {9, 16}, {10, 16}, {11, 160}});
    kr_agent_heap_exit();
    kr_list_exit();
    kr_mempool_exit();
    kr_heap_exit(1);
    return failures == 0 ? 0 : 1;
}
