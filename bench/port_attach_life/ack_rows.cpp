// The acknowledgement rows: one attach acknowledgement message for every
// virtual port, as the supervisor peer encodes it.
#include <vector>

#include "kragent.h"
#include "krheap.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "life_bench.h"
#include "sup_msgs.h"

namespace {

// Filled by the untimed prepare step and only read by the timed one, so encoding the request stays
// out of the measured microseconds.
std::vector<uint8_t> payload;

void prepare_attach_ack()
{
    std::vector<sup_peer::ack_entry> entries;
    for (uint32_t p = 0; p < life::kPorts; p++) {
        // A port with no record is attached first, so the row does not depend on what earlier rows
        // left behind. One still without a record is skipped, and the message then holds fewer
        // entries than the 512 its figures are divided by.
        if (kr_find_attach_info(life::lveth(p)) == nullptr) life::attach_vm(p);
        kr_attach_info *r = kr_find_attach_info(life::lveth(p));
        if (r == nullptr) continue;
        sup_peer::ack_entry e;
        e.local_ifindex = r->ifindex;
        e.global_ifindex = life::veth(p);
        e.attach_cookie = r->slots[0].cookie;
        e.pinned_subgroup = 32;
        e.backup.fill(32);
        entries.push_back(e);
    }
    payload = sup_peer::build_att_ack_req(entries);
}

double run_attach_ack()
{
    auto t = std::chrono::steady_clock::now();
    kr_port_att_det_ack_handler(life::msg_from_a(), MTS_OPC_ATTACH_ACK, payload.data(), (uint32_t)payload.size());
    return life::us_since(t);
}

}  // namespace

LIFE_ROW("one 141333 acknowledging 512 virtual ports", life::kPorts, prepare_attach_ack, run_attach_ack);
