// DHCP snooping's per-port DHCP and ARP rate limits on QoS's token buckets,
// refilled once a second, and the operations that read and clear the DHCP
// counters and the per-VLAN ARP inspection counters stage 3 counts.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krlog.h"

// Turns lists of ports and limits into per-port policers, and hands out or clears the DHCP and ARP
// inspection counters. rate_list decodes both kinds of limit message, stores the limits in the
// port's row and has the row's policer started, retuned or stopped. The rows, the policers' flags
// and the counters are changed under kr_dhcps_config_lock, which is let go briefly whenever a
// policer is stopped. The limit getters read single words without that lock.
#define CFG_ERR(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_LOG, __VA_ARGS__)
#define CFG_TRACE(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kVlanIds = 4096;

kr_dhcps_vlan_policy_table_t &vpt() { return *kr_dhcps_vlan_policy_table_ptr; }
kr_dhcps_port_policy_table_t &ppt() { return *kr_dhcps_port_policy_table_ptr; }

// Values outside 1 to max become 0, which rate_list takes as no limit and answers by stopping the
// policer.
uint32_t in_range(uint32_t v, uint32_t max) { return v >= 1 && v <= max ? v : 0; }

// Under kr_dhcps_config_lock for writing. A stopped policer is zeroed, set
// up and started; a started one is retuned in place. A policer whose refill
// timer did not start would shut its port at every group: it is taken down
// again (the lock released for it) and its flag stays 0. False then.
bool run_policer(kr_police_bucket_t *p, uint8_t *on, uint32_t rate, uint32_t burst, const char *timer_name,
                 uint32_t ltl, const char *fn)
{
    // A running policer must not reach the memset below, which would wipe its timer and lock
    // pointers. Only its fill and cap change here.
    if (*on != 0) {
        kr_dhcps_init_bucket(p, rate, burst);
        return true;
    }
    memset(p, 0, sizeof *p);
    // The zeroed bucket has a null lock, so kr_dhcps_init_bucket skips locking it. The limits are
    // in place before the timer starts, so the first refill already uses them.
    kr_dhcps_init_bucket(p, rate, burst);
    if (kr_police_bucket_start(p, KR_DHCPS_REFILL_US, timer_name) == 0 && p->timer != nullptr) {
        *on = 1;
        return true;
    }
    CFG_ERR("DHCPS_TIMER_FAIL %s: %s could not be started for lltl %u\n", fn, timer_name, ltl);
    // Others may change the tables while the lock is away. That is why rate_list does not touch
    // the row again after this call.
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    kr_police_bucket_stop(p);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    return false;
}

// Under kr_dhcps_config_lock for writing: the flag is cleared first, so that
// stage 3 no longer charges the policer, and the stop runs with the lock
// released.
void stop_policer(kr_police_bucket_t *p, uint8_t *on)
{
    // A stopped policer is left alone, so the call can be repeated, and a row that was never
    // limited costs nothing and keeps the lock held.
    if (*on == 0) return;
    *on = 0;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    kr_police_bucket_stop(p);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
}

// Selects the message layout, the table row and whether a burst is given.
enum class limit { dhcp, dai };

int rate_list(limit which, const void *buf, const uint32_t *length, const char *fn)
{
    if (!kr_dhcps_started(fn)) return (int)KR_DHCPS_FAIL;
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer(s) passed\n", fn);
        return (int)KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The port count is the last word of the fixed part in both layouts, hence fixed - 4. A DHCP
    // message has the rate first; an ARP inspection message has the rate and then the burst.
    const uint32_t fixed = which == limit::dhcp ? KR_DHCPS_DHCP_RATE_FIXED : KR_DHCPS_DAI_RATE_FIXED;
    // The length is compared with the fixed part first, because the count is read from inside it.
    // The product is taken in 64 bits, so a huge count cannot wrap round to a matching length.
    if (*length < fixed || (uint64_t)*length != fixed + 4ull * kr_get_le32(b + fixed - 4)) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", fn);
        return (int)KR_DHCPS_FAIL;
    }
    const uint32_t rate = kr_get_le32(b);
    const uint32_t burst = which == limit::dai ? kr_get_le32(b + 4) : 1;
    const uint32_t n = kr_get_le32(b + fixed - 4);
    if (n > KR_DHCPS_PORT_ROWS) CFG_TRACE("%s: num_entries passed is more than num ports\n", fn);
    // Remembers a policer that failed to start without ending the loop: the remaining ports are
    // still set, and the caller gets KR_DHCPS_FAIL at the end.
    bool failed = false;
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t ltl = kr_get_le32(b + fixed + 4 * i);
        if (which == limit::dhcp)
            CFG_TRACE("%s: setting rate limit as %u for lltl %u\n", fn, rate, ltl);
        else
            CFG_TRACE("%s: Setting rate  as %u for lltl %u\n", fn, rate, ltl);
        // The port number indexes the tables below, so it is checked first. A number out of range
        // is skipped and does not count as a failure.
        if (ltl >= KR_DHCPS_PORT_ROWS) {
            CFG_TRACE("%s : Local ltl %u is out of range\n", fn, ltl);
            continue;
        }
        if (which == limit::dhcp) {
            kr_dhcps_port_dhcp_policy_t &row = ppt().dhcp[ltl];
            row.dhcp_rate = in_range(rate, KR_DHCPS_RATE_MAX);
            CFG_TRACE("%s: pkt limit %u lltl %u\n", fn, row.dhcp_rate, ltl);
            if (row.dhcp_rate != 0)
                failed |= !run_policer(&row.dhcp_policer, &row.dhcp_policer_on, row.dhcp_rate, 1, "DHCPS bucket",
                                       ltl, fn);
            else
                stop_policer(&row.dhcp_policer, &row.dhcp_policer_on);
        } else {
            kr_dhcps_port_dai_policy_t &row = ppt().dai[ltl];
            row.dai_rate = in_range(rate, KR_DHCPS_RATE_MAX);
            row.dai_burst = in_range(burst, KR_DHCPS_BURST_MAX);
            CFG_TRACE("%s: pkt limit %u burst int %u for lltl %u\n", fn, row.dai_rate, row.dai_burst, ltl);
            // Both values must be in range. A burst of 0 stops the policer even when the rate is
            // good.
            if (row.dai_rate != 0 && row.dai_burst != 0)
                failed |= !run_policer(&row.dai_policer, &row.dai_policer_on, row.dai_rate, row.dai_burst,
                                       "DAI bucket", ltl, fn);
            else
                stop_policer(&row.dai_policer, &row.dai_policer_on);
        }
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return failed ? (int)KR_DHCPS_FAIL : 0;
}

uint32_t get_word(uint32_t ltl, void *buf, uint32_t value_of(uint32_t))
{
    // A null buffer or a port out of range also returns 0, and the buffer then keeps its old
    // contents.
    if (buf == nullptr || ltl >= KR_DHCPS_PORT_ROWS) return 0;
    kr_put_le32(static_cast<uint8_t *>(buf), value_of(ltl));
    return 0;
}

// Reads one word without the configuration lock and without ordering against others, so a rate and
// a burst fetched by two calls can belong to different settings. std::atomic_ref needs a suitably
// aligned object, which rules out the packed counters.
template <typename T>
T relaxed(const T &v)
{
    return std::atomic_ref<T>(const_cast<T &>(v)).load(std::memory_order_relaxed);
}

// The counters sit unaligned in the packed table: cleared as bytes.
void zero_dai_counters(uint32_t vlan)
{
    // The caller holds the configuration lock for writing and passes a VLAN below kVlanIds.
    memset(reinterpret_cast<uint8_t *>(&vpt().dai_vlan[vlan]) + offsetof(kr_dhcps_dai_vlan_t, dai_counters), 0,
           sizeof(uint64_t) * KR_DHCPS_DAI_COUNTERS);
}

void zero_dhcp_stats()
{
    memset(reinterpret_cast<uint8_t *>(&vpt()) + offsetof(kr_dhcps_vlan_policy_table_t, dhcp_stats), 0,
           sizeof(uint32_t) * KR_DHCPS_DHCP_COUNTERS);
}

}  // namespace

// Needed before anything follows the port policy table or takes the lock; both pointers are null
// until snooping has been started.
bool kr_dhcps_started(const char *fn)
{
    if (kr_dhcps_port_policy_table_ptr != nullptr && kr_dhcps_config_lock != nullptr) return true;
    CFG_ERR("DHCPS_NULL_POINTER %s: DHCP snooping is not started\n", fn);
    return false;
}

void kr_dhcps_init_bucket(kr_police_bucket_t *policer, uint32_t rate, uint32_t burst)
{
    // The cap is worked out in 64 bits: a rate of 15 and a burst of 3 give a fill of 15 and a cap
    // of 45. A burst of 0 counts as 1. Tokens already in the bucket are not touched, so retuning
    // does not refill it.
    const uint64_t cap = (uint64_t)rate * (burst != 0 ? burst : 1);
    if (policer->lock != nullptr) vmk_SpinlockLock(policer->lock);
    policer->fill1 = policer->fill2 = rate;
    policer->max1 = policer->max2 = cap;
    if (policer->lock != nullptr) vmk_SpinlockUnlock(policer->lock);
}

int kr_dhcps_set_dhcp_rate_limit(uint32_t, const void *buf, uint32_t *length)
{
    return rate_list(limit::dhcp, buf, length, __func__);
}

int kr_dhcps_set_dai_rate_limit(uint32_t, const void *buf, uint32_t *length)
{
    return rate_list(limit::dai, buf, length, __func__);
}

uint32_t kr_dhcps_get_dhcp_intf_rate(uint32_t ltl, void *buf)
{
    return get_word(ltl, buf, [](uint32_t l) { return relaxed(ppt().dhcp[l].dhcp_rate); });
}

uint32_t kr_dhcps_get_dai_intf_rate(uint32_t ltl, void *buf)
{
    return get_word(ltl, buf, [](uint32_t l) { return relaxed(ppt().dai[l].dai_rate); });
}

uint32_t kr_dhcps_get_dai_intf_burst(uint32_t ltl, void *buf)
{
    return get_word(ltl, buf, [](uint32_t l) { return relaxed(ppt().dai[l].dai_burst); });
}

uint32_t kr_dhcps_clear_dai_stats(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Ptr passed is NULL\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    (void)KR_ASSERT_FAILS(kr_get_le32(b) == KR_DHCPS_BMP_BYTES);
    bmp4096_t vlans;
    // The size is the constant and not the one in the buffer, so the bit count stays within the
    // copied map.
    vlans.size = KR_DHCPS_BMP_BYTES;
    memcpy(vlans.bits, b + 4, KR_DHCPS_BMP_BYTES);
    if (bmp4096_bitcount(&vlans) == 0) {
        CFG_TRACE("%s: Nothing to clear\n", __func__);
        return 0;
    }
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // Bits run from the top of each byte: VLAN 10 is in byte 1 under the mask 0x80 >> 2, which is
    // 0x20.
    for (uint32_t v = 0; v < kVlanIds; v++)
        if ((vlans.bits[v / 8] & (0x80u >> (v % 8))) != 0) zero_dai_counters(v);
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_get_dhcp_stats(uint32_t arg, void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null ptr passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    // Held for writing because arg 1 also clears. Copying and zeroing under one hold means that no
    // count made in between is lost.
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t i = 0; i < KR_DHCPS_DHCP_COUNTERS; i++) kr_put_le32(b + 4 * i, vpt().dhcp_stats[i]);
    if (arg == 1) zero_dhcp_stats();
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_get_dai_stats(uint32_t arg, void *buf, uint32_t *length)
{
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null ptr passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    if (*length < KR_DHCPS_DAI_PAGE_FIXED) {
        CFG_ERR("DHCPS_SIZE_ERROR %s(%d): Invalid param passed\n", __func__, 1275);
        return KR_DHCPS_FAIL;
    }
    const uint32_t want = kr_get_le32(b);
    // The buffer must have exactly the room for the rows asked for, since the loop below relies on
    // that count alone to stop writing.
    if ((uint64_t)*length != KR_DHCPS_DAI_PAGE_FIXED + (uint64_t)KR_DHCPS_DAI_ROW_SIZE * want) {
        CFG_ERR("DHCPS_SIZE_ERROR %s(%d): Invalid param passed\n", __func__, 1283);
        return KR_DHCPS_FAIL;
    }
    const uint32_t start = kr_get_le32(b + 4);
    if (start >= kVlanIds) {
        CFG_TRACE("%s: offset is past valid value\n", __func__);
        kr_put_le32(b, 0);
        return 0;
    }
    // The loop compares after it has stored a row, so a count of 0 would never match and rows
    // would run past the buffer.
    if (want == 0) return 0;
    uint32_t filled = 0, v = start;
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // Fills one page. With two rows wanted from VLAN 1 and inspection on for 10, 20 and 30, the
    // first call returns 10 and 20 and the next start 21. The second returns 30 and the start
    // 4097, and a third call with that start gets a count of 0.
    for (; v < kVlanIds; v++) {
        kr_dhcps_dai_vlan_t &row = vpt().dai_vlan[v];
        if (row.dai_enable == 0) continue;
        uint8_t *out = b + KR_DHCPS_DAI_PAGE_FIXED + KR_DHCPS_DAI_ROW_SIZE * filled;
        for (uint32_t c = 0; c < KR_DHCPS_DAI_COUNTERS; c++) kr_put_le64(out + 8 * c, row.dai_counters[c]);
        kr_put_le32(out + 8 * KR_DHCPS_DAI_COUNTERS, v);
        // Clears just the rows that went into this page; VLANs with inspection off keep their
        // counters.
        if (arg == 1) zero_dai_counters(v);
        if (++filled == want) break;
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    kr_put_le32(b, filled);
    kr_put_le32(b + 4, v + 1);
    return 0;
}

uint32_t kr_dhcps_clear_dhcp_stats(uint32_t)
{
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    zero_dhcp_stats();
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

void kr_dhcps_cleanup_config(void)
{
    // Does nothing if snooping was never started. The caller must not hold the lock, which is
    // taken here and released inside each stop. The stored limits stay in the rows.
    if (kr_dhcps_port_policy_table_ptr == nullptr || kr_dhcps_config_lock == nullptr) return;
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    for (uint32_t ltl = 0; ltl < KR_DHCPS_PORT_ROWS; ltl++) {
        stop_policer(&ppt().dhcp[ltl].dhcp_policer, &ppt().dhcp[ltl].dhcp_policer_on);
        stop_policer(&ppt().dai[ltl].dai_policer, &ppt().dai[ltl].dai_policer_on);
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
}
