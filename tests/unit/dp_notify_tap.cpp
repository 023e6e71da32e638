// The notification tap of the data path's tests.
#include "dp_notify_tap.h"

#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "krplatform_vmk.h"
#include "plessor_internal.h"
#include "vmkapi_pkt.h"

namespace dp_test {

namespace {

bool g_started = false;
int g_plessor_starts = 0;

}  // namespace

std::vector<notice_t> notify_take()
{
    std::vector<notice_t> out;
    if (!g_started) return out;
    for (;;) {
        bool notification = false;
        vmk_PktHandle *pkt = l2_take_frame(&l2Slots[0], &notification);
        if (pkt == nullptr) break;
        notice_t n{};
        n.frame.resize(vmk_PktFrameLenGet(pkt));
        EXPECT_EQ(vmk_PktCopyBytesOut(n.frame.data(), (uint32_t)n.frame.size(), 0, pkt), VMK_OK);
        vmk_PktRelease(pkt);
        EXPECT_TRUE(notification) << "a frame of the switch on device 0";
        EXPECT_GE(n.frame.size(), 110u) << "a notification frame has 110 bytes of headers";
        // EXPECT_GE does not leave the function, so a shorter frame is skipped here, before the
        // type at bytes 106 to 109 is read beyond its end.
        if (n.frame.size() < 110) continue;
        n.type = kr_get_be32(n.frame.data() + 106);
        n.data.assign(n.frame.begin() + 110, n.frame.end());
        out.push_back(std::move(n));
    }
    return out;
}

void notify_tap_start()
{
    if (!g_started) {
        // No stop here matches this start, so paired plessor_start and plessor_stop calls in tests
        // never bring the count back to 0.
        ASSERT_NO_FATAL_FAILURE(plessor_start());
        // The notification frames are built in the module's default heap.
        if (dravik_default_heap == VMK_INVALID_HEAP_ID) {
            vmk_HeapCreateProps hp{};
            hp.type = VMK_HEAP_TYPE_SIMPLE;
            vmk_NameInitialize(&hp.name, "dravik notify tap");
            hp.module = vmk_ModuleCurrentID;
            hp.initial = 0x10000;
            hp.max = 0x4800000;
            ASSERT_EQ(vmk_HeapCreate(&hp, &dravik_default_heap), VMK_OK);
        }
        g_started = true;
    }
    notify_refuse(false);
    // Drops what earlier tests left queued, so the next take returns only newer notifications.
    notify_take();
}

void plessor_start()
{
    if (g_plessor_starts++ > 0) return;
    // The module's heap ID is read before the start and set again after it, so a change made by
    // the start does not last.
    vmk_HeapID kept = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    ASSERT_EQ(plessor_module_start(), 0);
    vmk_ModuleSetHeapID(vmk_ModuleCurrentID, kept);
}

void plessor_stop()
{
    // A stop at count 0 returns without lowering it; otherwise only the step from 1 to 0 stops the
    // module.
    if (g_plessor_starts == 0 || --g_plessor_starts > 0) return;
    EXPECT_EQ(plessor_module_stop(), 0);
}

void notify_refuse(bool on) { notifyQueueMax = on ? 0 : L2_NOTIFY_QUEUE_DEFAULT; }

}  // namespace dp_test
