// libFuzzer target for flow monitoring's readers of the agent's serialised
// records (flow definitions, field lists, fields, builds, programs), over the
// real data path with flow monitoring started. Each record lies in a block of
// exactly its size, so a read past it is a finding; after every input all
// that the readers built is freed and "netflow" must hold no block more.
//
// Input: a selector byte (mod 5: 0 a flow definition, 1 a field list, 2 a
// field, 3 a build, 4 a program), then the record.
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "krnf_flowapi.h"
#include "krnf_parser.h"

namespace {

// What a successful read built, freed again.
void release(uint8_t sel, flow_def *fd, flow_def_field_list_st *list, flow_def_field_st *field, xty_build *build,
             xty_build_program_st *prog)
{
    switch (sel) {
    case 0:
        if (fd != nullptr) {
            uint64_t size = 0;
            flow_def_get_record_size(fd, &size);
            flow_def_field_st *f = nullptr;
            flow_def_find_field(&f, fd, 174);
            flow_def_delete(&fd);
        }
        break;
    case 1: flow_def_field_list_clear_destroy(list); break;
    case 2: flow_def_field_delete(&field); break;
    case 3: kr_nf_build_delete(&build); break;
    default:
        if (prog->code != nullptr) kr_heap_free(kr_netflow_heap, prog->code);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        dp_fuzz_start("nfserial_fuzz", "nfserial");
        if (kr_netflow_init() != 0) dp_fuzz_fail("flow monitoring could not start");
        started = true;
    }
    if (size < 1) return 0;
    const uint8_t sel = data[0] % 5;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) memcpy(exact.get(), data + 1, n);
    const uint32_t blocks = kr_netflow_heap->objects;

    flow_def *fd = nullptr;
    flow_def_field_list_st *list = nullptr;
    flow_def_field_st *field = nullptr;
    xty_build *build = nullptr;
    xty_build_program_st prog{};
    switch (sel) {
    case 0: kr_nf_flow_def_deserialize(&fd, exact.get(), n); break;
    case 1: kr_nf_flow_def_field_list_deserialize(&list, exact.get(), n); break;
    case 2: kr_nf_flow_def_field_deserialize(&field, exact.get(), static_cast<int>(n)); break;
    case 3:
        // The caller's zeroed record; a failed read keeps the programs read
        // before the failure, which the delete frees.
        build = static_cast<xty_build *>(kr_heap_alloc(kr_netflow_heap, sizeof(xty_build)));
        if (build == nullptr) dp_fuzz_fail("no build record");
        memset(build, 0, sizeof *build);
        kr_nf_xty_build_deserialize(build, exact.get(), n);
        break;
    default: kr_nf_xty_build_program_deserialize(&prog, exact.get(), n); break;
    }
    release(sel, fd, list, field, build, &prog);
    if (kr_netflow_heap->objects != blocks) dp_fuzz_fail("a block was left in \"netflow\"");
    return 0;
}
