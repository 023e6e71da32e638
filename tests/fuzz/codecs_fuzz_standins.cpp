// Stand-ins of the codec fuzz build: the converters' assertion records (a
// file below the host root, which a fuzz run has no use for) and the MTS
// accessors.
#include "rix_agents_converters.h"

void rix_agents_assert_record(const char *, const char *, int)
{
}

// The MTS accessors the parse operations use, over the handle the target
// builds (header at network_start, then the payload).
#include "kr_bytes.h"
#include "mts.h"

uint8_t *mts_payload_get(const mts_msg_t *handle)
{
    return handle->pak->network_start + MTS_HDR_LEN;
}

uint32_t mts_payload_size(const mts_msg_t *handle)
{
    const kr_upacket_t *p = handle->pak;
    return p->length - static_cast<uint32_t>(p->network_start - p->data_start) - MTS_HDR_LEN;
}

int32_t mts_opc_get(const mts_msg_t *handle)
{
    return static_cast<int32_t>(kr_get_be32(handle->pak->network_start + MTS_OFF_OPCODE));
}

// The flow library's one call into the port agent, which the flow codecs
// never reach: no interface maps to a port.
#include "flow_neighbours.h"

int kr_lveth_to_veth(uint32_t, uint32_t *)
{
    return 1;
}
