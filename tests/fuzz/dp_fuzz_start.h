// The data path's start for the fuzz targets that run it, and the check that
// an input left nothing behind.
#pragma once

#include <cstdint>

// Prints "<target>: <what>" (the target named to dp_fuzz_start) and aborts:
// the fuzzer keeps the input as a finding.
[[noreturn]] void dp_fuzz_fail(const char *what);

// Starts the data path as its module does, far enough for the frame path:
// the log rings, the platform and infrastructure layers, the lock domain
// (named '<domain> fuzz'), the data-path heap, the tables, the packet pool and
// the scheduler. 'target' names the fuzz target in dp_fuzz_fail's messages.
void dp_fuzz_start(const char *target, const char *domain);

// What the data path holds: live packets, contexts taken from the pool and
// data-path heap blocks.
struct dp_fuzz_held_t {
    uint64_t packets;
    uint32_t contexts;
    uint32_t heap_blocks;
};
dp_fuzz_held_t dp_fuzz_held(void);

// Fails when the data path holds more or less than 'before'; 'packet_fault'
// is the message for a packet left alive or freed twice.
void dp_fuzz_check_returned(const dp_fuzz_held_t &before, const char *packet_fault);
