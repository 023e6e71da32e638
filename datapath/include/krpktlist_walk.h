// One pass over a host packet list, front to back (KR_DATAPATH builds). The
// walk keeps its place in the list, where kr_platform_pktlist_next looks for
// its packet from the head each time: a loop over a list of n packets takes
// n steps, not n * n / 2.
#pragma once

#include <cstdint>

#include "kr_platform_pkt.h"

class kr_pktlist_walk {
public:
    explicit kr_pktlist_walk(vmk_PktList list) { restart(list); }
    kr_pktlist_walk(const kr_pktlist_walk &) = delete;
    kr_pktlist_walk &operator=(const kr_pktlist_walk &) = delete;

    // Back to the head of 'list' (after the list was split or joined).
    void restart(vmk_PktList list)
    {
        started_ = list != nullptr && kr_platform_iter_start(iter(), list) == VMK_OK;
    }
    // The packet at the walk's place; null past the end.
    vmk_PktHandle *pkt() { return started_ ? kr_platform_iter_get_pkt(iter()) : nullptr; }
    // On to the next packet; the packet now there, null past the end.
    vmk_PktHandle *next()
    {
        if (!started_) return nullptr;
        kr_platform_iter_move(iter());
        return kr_platform_iter_get_pkt(iter());
    }

private:
    vmk_PktListIter iter() { return reinterpret_cast<vmk_PktListIter>(store_); }

    alignas(16) uint8_t store_[VMK_PKTLIST_ITER_STACK_SIZE];
    bool started_ = false;
};
