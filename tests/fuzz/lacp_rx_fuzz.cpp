// libFuzzer target for the LACP protocol's handling of what partners send:
// notification 19's records (a received PDU's actor and partner), mixed with
// the agent's clock moving on (timers, selection runs), ports going up and
// down and the supervisor link or an uplink's system VLAN coming and going.
// Six uplinks in two channels start each input; the data path is a stand-in
// that keeps the bundles' table indexes. Steps, one after another until the
// input ends (a short last step is cut):
//   op & 3 == 0  a PDU: a byte naming the uplink (17 to 22; 0xFF LTL 49),
//                then the 32 bytes of the actor and partner blocks
//   op & 3 == 1  the clock: a little-endian u16 of milliseconds
//   op & 3 == 2  a port up (op bit 2) or down: a byte naming the uplink
//   op & 3 == 3  op bits 2-3: 0 the supervisor link, 1 system VLANs, 2 the
//                compatibility check of the uplink named by the next byte
// After each input every entry is deleted, and no LACP heap block, state-
// machine event or transaction, or timer may be left.
#include <cstdlib>
#include <cstring>
#include <map>

#include "aipc.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krfsm.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlacpagent.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"

namespace {

constexpr uint32_t kFirst = 17, kPorts = 6;
bool headless = true, system_ports = true;
std::map<uint32_t, uint32_t> pc_index;   // a bundle's port-channel LTL -> its table index

int dp_call(uint32_t op, uint32_t arg, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    uint8_t *b = static_cast<uint8_t *>(buffer);
    auto put = [&](uint32_t v) {
        if (b == nullptr || size < 4) return 2;
        kr_put_le32(b, v);
        return 0;
    };
    switch (op) {
    case KR_OP_GET_PORT_MAC_ADDR:
        if (b != nullptr && count != nullptr && *count >= 6) memcpy(b, "\x02\x00\x00\x00\x00\x10", 6);
        return 0;
    case KR_OP_GET_DPA_HEARTBEAT: return put(headless ? 0 : 1);
    case KR_OP_IS_PRIV_PORT: return put(system_ports ? 1 : 0);
    case KR_OP_GET_CARD_NUMBER: return put(5);
    case KR_OP_GET_LLTL_FOR_CHANNEL: return put(561 + (arg & 7));
    case KR_OP_GET_PORT_PC_ENTRY_INDEX: {
        auto it = pc_index.find(arg);
        return put(it != pc_index.end() ? it->second : 8);
    }
    case 123:   // a bundle's table index
        if (b != nullptr && size >= 4) pc_index[arg] = kr_get_le32(b) & 7;
        return 0;
    case 95: pc_index.erase(arg); return 0;   // a port destroyed
    default:
        // Reads answer zeros, writes are taken.
        if (b != nullptr && size > 0 && size <= 4096) memset(b, 0, size);
        return 0;
    }
}

int quiet(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

size_t queued_timers()
{
    size_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n++;
    return n;
}

uint32_t uplink(uint8_t b) { return b == 0xFF ? 49 : kFirst + b % kPorts; }

void start_input()
{
    headless = true;
    system_ports = true;
    pc_index.clear();
    if (kr_fsm_init() != 0) abort();
    kr_lacp_heap = kr_heap_create("LACP Agent", 102400, 1024000);
    if (kr_lacp_heap == KR_HEAP_NULL || kr_lacp_fsm_init() != 0 || kr_lacp_db_init() != 0) abort();
    for (uint32_t i = 0; i < kPorts; i++) {
        kr_lacp_port_t *p = kr_lacp_db_port_create(kFirst + i);
        if (p == nullptr) abort();
        p->config.channel_no = 1 + i / 3;
        p->config.mode = i % 2 == 0 ? KR_LACP_MODE_ACTIVE : KR_LACP_MODE_PASSIVE;
        p->config.priority = (uint16_t)(0x80 + i);
        kr_lacp_trigger_event(0, kFirst + i, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, nullptr);
    }
}

void end_input()
{
    kr_lacp_db_exit(0);
    if (queued_timers() != 0) abort();   // a timer outlived its entry
    if (kr_lacp_fsm_exit() != 0) abort();
    if (kr_heap_destroy(kr_lacp_heap, 0) != 0) abort();   // a block of the LACP heap left
    kr_lacp_heap = KR_HEAP_NULL;
    if (kr_fsm_exit() != 0) abort();   // an event or transaction left
}

bool start()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_agent_dpa_call = dp_call;
    kr_log_forward = quiet;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    start_input();
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op & 3) {
        case 0: {
            if (at + 1 > size) break;
            uint8_t notif[KR_LACP_PDU_NOTIF_SIZE] = {};
            kr_put_le32(notif + KR_LACP_PDU_NOTIF_LTL, uplink(data[at++]));
            size_t n = size - at < 32 ? size - at : 32;
            memcpy(notif + KR_LACP_PDU_NOTIF_ACTOR, data + at, n);
            at += n;
            kr_lacp_proto_rx_pdu(notif);
            break;
        }
        case 1: {
            if (at + 2 > size) {
                at = size;
                break;
            }
            kr_agent_clock_advance_us((uint64_t)kr_get_le16(data + at) * 1000);
            at += 2;
            dpa_timer_read_clock();
            dpa_timer_run_expired();
            break;
        }
        case 2:
            if (at + 1 > size) break;
            if ((op & 4) != 0)
                kr_lacp_trigger_event(0, uplink(data[at]), KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN,
                                      nullptr);
            else
                kr_lacp_trigger_event(0, uplink(data[at]), KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
            at++;
            break;
        default:
            if (((op >> 2) & 3) == 0) {
                headless = !headless;
            } else if (((op >> 2) & 3) == 1) {
                system_ports = !system_ports;
            } else if (at < size) {
                if (kr_lacp_port_t *p = kr_lacp_db_get_port(uplink(data[at]))) p->config.compat_chk_failed ^= 1;
                at++;
            }
            break;
        }
    }
    end_input();
    return 0;
}
