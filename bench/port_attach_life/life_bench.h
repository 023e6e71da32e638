// The attach-lifecycle benchmark's rows and the host they run on.
//
// The host: a running host with 32 uplinks (LTL 17 to 48) and 512 virtual
// ports (LTL 49 to 560), card 5, and the port agent's attach state made as
// its start makes it; supervisor A (00:50:56:0a:00:01) is up and configures.
// Rows run in the order they were registered; each is prepared (not timed),
// then run once (timed, its data-path calls counted).
//
// A row in a file of this folder:
//   static double run() { ...; return microseconds; }
//   LIFE_ROW("141333 acknowledging 512 virtual ports", 512, prepare, run);
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_env.h"
#include "mts.h"

namespace life {

constexpr uint32_t kPorts = 512, kUplinks = 32, kCard = 5;
extern const uint8_t kSupA[6];

struct row {
    const char *name;
    uint32_t entries;        // what "per entry" divides by
    void (*prepare)(void);   // not timed
    double (*run)(void);     // the timed part's microseconds
};
std::vector<row> &rows();
struct add_row {
    explicit add_row(const row &r) { rows().push_back(r); }
};
#define LIFE_ROW_CAT2(a, b) a##b
#define LIFE_ROW_CAT(a, b) LIFE_ROW_CAT2(a, b)
#define LIFE_ROW(name, entries, prepare, run) \
    static const ::life::add_row LIFE_ROW_CAT(life_row_, __LINE__)({(name), (entries), (prepare), (run)})

// A received message from supervisor A (its frame's source MAC).
mts_msg_t *msg_from_a(void);
// The answers the agent sent through kr_port_send_response: count and bytes.
extern uint32_t answers, answer_bytes;

// The local and global interface indexes of virtual port p, and of uplink p.
uint32_t lveth(uint32_t p);
uint32_t veth(uint32_t p);
uint32_t uplink(uint32_t p);
// The data path's attach notification of virtual port p, handled.
void attach_vm(uint32_t p);
void detach_vm(uint32_t p);

using bench::us_since;

}  // namespace life
