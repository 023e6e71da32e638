// libFuzzer target for the policy-download messages the supervisor sends: the
// first byte's low bit picks the header width (opcode 9060 or 148511), the
// rest is the MTS payload, copied to a buffer of its exact size and decoded
// as the handler decodes it. A message that decodes must hold every byte its
// payload length promises (each is read); after each input every block of
// the agent heap is back.
#include <cstdlib>
#include <vector>

#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpdlagent.h"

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
    const uint32_t opcode = (data[0] & 1) != 0 ? MTS_OPC_PDL32 : MTS_OPC_PDL;
    std::vector<uint8_t> payload(data + 1, data + size);
    const uint32_t before = kr_agent_heap->objects;
    pdl_msg_t m;
    pdl_msg_init(&m, sizeof m);
    int rc = kr_pdl_get_message(opcode, payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()), &m);
    if (rc == 0) {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < m.payload_len; i++) sum = sum ^ m.payload[i];
    }
    if (m.payload != nullptr) kr_heap_free(kr_agent_heap, m.payload);
    if (kr_agent_heap->objects != before) abort();
    return 0;
}
