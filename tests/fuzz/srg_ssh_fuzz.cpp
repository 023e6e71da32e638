// libFuzzer target for what a supervisor hands the SRG and SSH key handlers,
// and for the SRG file the module reads. The first byte's low two bits pick:
//   0  the SSH key request decoder, then the login-name and key-line checks
//   1  the SSH key answer decoder (the requesting side)
//   2  the SRG file's header checks and copy, on the rest as the file's bytes
//   3  the SRG record decoder
// The rest is copied to a buffer of its exact size. A record that decodes is
// encoded again; the SRG copy must be the file's first 'total size' bytes.
// After each input every block of the agent heap is back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krsrgagent.h"
#include "sm_ssh.h"

namespace {

template <class T, class Dec, class Enc>
void round_trip(const std::vector<uint8_t> &payload, Dec dec, Enc enc)
{
    T rec{};
    T *p = &rec;
    if (payload.size() < 4 || dec(&p, payload.data(), int32_t(payload.size()), TLVU_CALLER_RECORD) != 0) return;
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    if (enc(&rec, &arr, &alloc, 0, &used, 0) != 0) abort();
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
    if constexpr (std::is_same_v<T, sm_ssh_sync_req_t>) {
        // Both fields stay terminated, so the checks stop inside them.
        if (rec.user_name[sizeof rec.user_name - 1] != 0 || rec.ssh_userid[sizeof rec.ssh_userid - 1] != 0) abort();
        sm_ssh_valid_user_name(reinterpret_cast<const char *>(rec.user_name));
        sm_ssh_valid_key_line(reinterpret_cast<const char *>(rec.ssh_userid));
    }
}

void srg_file(const std::vector<uint8_t> &bytes)
{
    static int fd = memfd_create("srg", 0);
    if (fd < 0) abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    srg_from_file(path.c_str());
    uint8_t *rec = clone_local_srg(path.c_str());
    if (rec == nullptr) return;
    uint32_t n = srg_size(rec);
    if (n < KR_SRG_HDR_SIZE || n > bytes.size() || memcmp(rec, bytes.data(), n) != 0) abort();
    free(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        kr_agent_heap_init();
        started = true;
    }
    if (size < 1) return 0;
    std::vector<uint8_t> rest(data + 1, data + size);
    const uint32_t before = kr_agent_heap->objects;
    switch (data[0] & 3) {
    case 0: round_trip<sm_ssh_sync_req_t>(rest, sm_ssh_sync_req_to_struct, sm_ssh_sync_req_to_tlv); break;
    case 1: round_trip<sm_ssh_sync_rsp_t>(rest, sm_ssh_sync_rsp_to_struct, sm_ssh_sync_rsp_to_tlv); break;
    case 2: srg_file(rest); break;
    case 3: {
        kr_srg_t *rec = nullptr;
        if (rest.size() >= 4 && kr_srg_to_struct(&rec, rest.data(), int32_t(rest.size()), 0) == 0) {
            uint8_t *arr = nullptr;
            uint32_t alloc = 0, used = 0;
            if (kr_srg_to_tlv(rec, &arr, &alloc, 0, &used, 0) != 0) abort();
            if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        }
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        break;
    }
    }
    if (kr_agent_heap->objects != before) abort();
    return 0;
}
