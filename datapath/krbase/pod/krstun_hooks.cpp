// The tunnel module's hooks in the data path: their registration, the
// message-protection pair behind operations 269 and 270, and the forwarders.
#include "krstun_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krcard.h"
#include "krlog.h"
#include "krporttable.h"

// Holds function pointers supplied by the tunnel module and passes configuration calls and frames
// through them, so callers here need no direct link to that module. Registration fills a table of
// atomic slots and then raises a flag; clearing lowers the flag and empties the slots, along with
// a separate get/set pair that has its own registration call. A forwarder loads its slot once,
// tests it for null and calls it, without looking at the flag. The two transmit paths also check
// the port range, discard tunnel frames that have come back, and free whatever the module does not
// accept.
uint32_t kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krstundbg = KR_DEBUG_DEFAULT;

// The SD_ macros follow one debug variable and the STUNDBG_ macros the other, so the two groups of
// messages can be turned up separately.
#define SD_INFO(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_INFO, __VA_ARGS__)
#define SD_TRACE(...) KR_LOG(kr_debug_print_krswitchdata, KR_LVL_DEBUG, __VA_ARGS__)
#define STUNDBG_ERR(...) KR_LOG(kr_debug_print_krstundbg, KR_LVL_LOG, __VA_ARGS__)
#define STUNDBG_TRACE(...) KR_LOG(kr_debug_print_krstundbg, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The stored table: each slot is read once by its forwarder, from any context.
struct stored_hooks_t {
    std::atomic<int (*)(const char *)> set_tunnel_mode{nullptr};
    std::atomic<int (*)(const char *)> set_cp_ip_addr{nullptr};
    std::atomic<int (*)(const uint8_t *)> set_cp_aipc_mac_addr{nullptr};
    std::atomic<int (*)(const uint8_t *)> set_cp_inb_mac_addr{nullptr};
    std::atomic<int (*)(const char *)> set_cp_ip_addr_secondary{nullptr};
    std::atomic<int (*)(const uint8_t *)> set_cp_aipc_mac_addr_secondary{nullptr};
    std::atomic<int (*)(const uint8_t *)> set_cp_inb_mac_addr_secondary{nullptr};
    std::atomic<void (*)(const char *)> set_l3control_if{nullptr};
    std::atomic<int (*)(uint32_t)> set_domain_id{nullptr};
    std::atomic<int (*)(uint32_t)> switch_dov{nullptr};
    std::atomic<int (*)(uint32_t)> remove_secondary_dov{nullptr};
    // The two frame slots differ in form: this one takes a single packet, the next a whole list.
    // Both get a port index counted from KR_LTL_STUN_FIRST, not the LTL itself.
    std::atomic<uint32_t (*)(uint32_t, vmk_PktHandle *)> callback_pkt{nullptr};
    std::atomic<uint32_t (*)(uint32_t, vmk_PktList)> callback{nullptr};
    std::atomic<uint32_t (*)(uint32_t)> get_tunnel_mode{nullptr};
    // Nonzero from a successful registration until the next clear. It guards against a second
    // registration; the forwarders rely on their own slot being non-null instead.
    std::atomic<uint32_t> registered{0};
};
stored_hooks_t kr_stun_hooks;

std::atomic<int (*)(void *, uint32_t *)> stun_get_enable{nullptr};
std::atomic<int (*)(void *, uint32_t *)> stun_set_enable{nullptr};

// Release here pairs with acquire in get(): a thread that sees a new pointer also sees everything
// the registering thread wrote before storing it.
template <typename T> void put(std::atomic<T> &slot, T fn) { slot.store(fn, std::memory_order_release); }
template <typename T> T get(const std::atomic<T> &slot) { return slot.load(std::memory_order_acquire); }

int pass_mac(const std::atomic<int (*)(const uint8_t *)> &slot, const uint8_t *mac)
{
    // One load into a local serves both the test and the call. Reading the slot twice would let a
    // clear in between turn the second read into a null call.
    int (*fn)(const uint8_t *) = get(slot);
    return fn != nullptr ? fn(mac) : -1;
}

// Every slot from 'hooks', in slot order.
void store_all(const kr_stun_hooks_t &hooks)
{
    // Slots change one at a time, so a forwarder running meanwhile may find one slot filled and
    // another still null. Each forwarder therefore depends on its own slot alone. A new hook needs
    // a line here as well, or neither registration nor clearing will reach it.
    put(kr_stun_hooks.set_tunnel_mode, hooks.set_tunnel_mode);
    put(kr_stun_hooks.set_cp_ip_addr, hooks.set_cp_ip_addr);
    put(kr_stun_hooks.set_cp_aipc_mac_addr, hooks.set_cp_aipc_mac_addr);
    put(kr_stun_hooks.set_cp_inb_mac_addr, hooks.set_cp_inb_mac_addr);
    put(kr_stun_hooks.set_cp_ip_addr_secondary, hooks.set_cp_ip_addr_secondary);
    put(kr_stun_hooks.set_cp_aipc_mac_addr_secondary, hooks.set_cp_aipc_mac_addr_secondary);
    put(kr_stun_hooks.set_cp_inb_mac_addr_secondary, hooks.set_cp_inb_mac_addr_secondary);
    put(kr_stun_hooks.set_l3control_if, hooks.set_l3control_if);
    put(kr_stun_hooks.set_domain_id, hooks.set_domain_id);
    put(kr_stun_hooks.switch_dov, hooks.switch_dov);
    put(kr_stun_hooks.remove_secondary_dov, hooks.remove_secondary_dov);
    put(kr_stun_hooks.callback_pkt, hooks.callback_pkt);
    put(kr_stun_hooks.callback, hooks.callback);
    put(kr_stun_hooks.get_tunnel_mode, hooks.get_tunnel_mode);
}

// Frames a tunnel port did not take: released, and counted by the list form.
uint32_t drop_list(vmk_PktList list)
{
    if (list == nullptr) return 0;
    // The size is taken before the free, since afterwards there is nothing left to count.
    uint32_t n = kr_platform_pktlist_size(list);
    kr_platform_pktlist_free(list);
    return n;
}

// The tunnel's internal ports (its AIPC and in-band ports, LTLs 9 and 11)
// wrap what they receive for the supervisor. While the external port shares
// their VLAN (no control or packet VLAN line yet), a frame the tunnel wrapped
// and sent from there comes back to them and would be wrapped again, round
// after round, each copy also reaching the agent: such a frame is dropped.
bool wraps_for_the_supervisor(uint32_t ltl) { return ltl == KR_LTL_STUN_FIRST || ltl == KR_LTL_STUN_FIRST + 2; }

// A layer-2 tunnel frame: an 802.3 length, then LLC/SNAP AA-AA-03 with the
// tunnel's OUI 02-A7-C3 and protocol 0x0132.
bool is_tunnel_frame(vmk_PktHandle *pkt)
{
    static constexpr uint8_t kSnap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x32};
    uint8_t h[22];
    // The 22 bytes are the 14-byte Ethernet header plus 8 bytes of LLC/SNAP. A frame that is
    // shorter, or whose bytes can't be copied, counts as not a tunnel frame and goes on its way.
    if (kr_platform_packet_length(pkt) < sizeof h || kr_platform_copy_unmapped(pkt, sizeof h, 0, h) != 0) return false;
    // Bytes 12 and 13 hold a length when below 0x600 and an EtherType otherwise: 0x0040 goes on to
    // the SNAP comparison, 0x0800 (IPv4) is rejected at once.
    return kr_get_be16(h + 12) < 0x600 && memcmp(h + 14, kSnap, sizeof kSnap) == 0;
}

void count_tx_drops(uint32_t ltl, uint32_t n)
{
    if (n == 0) return;
    // An LTL without a valid port entry is skipped, so its drops go uncounted. The counter is a
    // plain field, and atomic_ref keeps concurrent additions from losing each other.
    if (kr_port_entry_t *e = kr_get_valid_port_entry(ltl); e != nullptr)
        std::atomic_ref<uint64_t>(e->tx_drops).fetch_add(n, std::memory_order_relaxed);
}

// Releases the tunnel frames of 'list' bound for an internal port; their number.
uint32_t drop_returning_tunnel_frames(uint32_t ltl, vmk_PktList list)
{
    if (!wraps_for_the_supervisor(ltl)) return 0;
    uint32_t returning = 0;
    // A first pass only counts, so the usual list with nothing to drop is left untouched and not
    // rebuilt.
    for (vmk_PktHandle *p = kr_platform_pktlist_head(list); p != nullptr; p = kr_platform_pktlist_next(list, p))
        if (is_tunnel_frame(p)) returning++;
    if (returning == 0) return 0;
    vmk_PktListInternal kept;
    vmk_PktListInit(&kept);
    // Draining from the head and appending to 'kept' preserves the order of the surviving frames.
    // The loop ends with 'list' empty, and the append below puts the survivors back into the
    // caller's own list.
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(list, nullptr)) {
        if (is_tunnel_frame(p))
            kr_platform_packet_free(p);
        else
            vmk_PktListAppendPkt(&kept, p);
    }
    vmk_PktListAppend(list, &kept);
    STUNDBG_TRACE("%s: %u frames the tunnel wrapped came back to ltl %u: dropped", __func__, returning, ltl);
    return returning;
}

}  // namespace

// ---- Registration -----------------------------------------------------------------------------

void switch_cmd_stun_register_hooks(const kr_stun_hooks_t *hooks)
{
    SD_INFO("%s : STUN registering switch data hook", __func__);
    if (hooks == nullptr) {
        SD_INFO("%s : ERROR : Attempt to register NULL STUN hooks", __func__);
        return;
    }
    if (kr_stun_hooks.registered.load() != 0) {
        SD_INFO("%s : ERROR : STUN hooks already registered", __func__);
        return;
    }
    store_all(*hooks);
    // Raised after the slots are stored, so whoever reads 1 finds the table already filled.
    kr_stun_hooks.registered.store(1);
}

void switch_cmd_stun_clear_registered_hooks(void)
{
    // Lowered before the slots are emptied, the reverse of registration.
    kr_stun_hooks.registered.store(0);
    store_all(kr_stun_hooks_t{});
    // The cast is needed because put() deduces its type from both arguments, and a bare nullptr
    // would not match the slot's type.
    put(stun_get_enable, static_cast<int (*)(void *, uint32_t *)>(nullptr));
    put(stun_set_enable, static_cast<int (*)(void *, uint32_t *)>(nullptr));
}

void kr_stun_register(const kr_stun_funcs_t *funcs)
{
    // A null 'funcs' empties both slots, which makes operations on the pair answer -1 again.
    put(stun_get_enable, funcs != nullptr ? funcs->get_enable : nullptr);
    put(stun_set_enable, funcs != nullptr ? funcs->set_enable : nullptr);
}

// Reports the hook table only; the get/set pair does not affect it.
uint32_t switch_cmd_stun_hooks_registered(void) { return kr_stun_hooks.registered.load(); }

// ---- Message protection --------------------------------------------------------------------------

int kr_isec_set(uint32_t arg, const void *buf)
{
    int (*fn)(void *, uint32_t *) = get(stun_set_enable);
    if (fn == nullptr) {
        STUNDBG_ERR("STUNDBG_INTERNAL_ERR %s: Stun hasn't registered yet.", __func__);
        return -1;
    }
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // The buffer must hold at least four bytes, read as little-endian on any host: 01 00 00 00
    // gives 1.
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    fn(reinterpret_cast<void *>(static_cast<uintptr_t>(arg)), &value);
    STUNDBG_TRACE("%s: isec_enable set to %d", __func__, (int)value);
    // Zero says that the hook was called, not what it returned.
    return 0;
}

int kr_isec_show(uint32_t arg, void *buf)
{
    int (*fn)(void *, uint32_t *) = get(stun_get_enable);
    if (fn == nullptr) {
        STUNDBG_ERR("STUNDBG_INTERNAL_ERR %s: Stun hasn't registered yet.", __func__);
        return -1;
    }
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    // Starts at 0 so that a getter which writes nothing yields 0 in the buffer, not leftover stack
    // contents.
    uint32_t value = 0;
    fn(reinterpret_cast<void *>(static_cast<uintptr_t>(arg)), &value);
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    STUNDBG_TRACE("%s: isec_enable %d", __func__, (int)value);
    return 0;
}

// ---- Forwarders ----------------------------------------------------------------------------------

int switch_cmd_stun_set_cp_aipc_mac(const uint8_t *mac) { return pass_mac(kr_stun_hooks.set_cp_aipc_mac_addr, mac); }
int switch_cmd_stun_set_cp_aipc_mac_secondary(const uint8_t *mac)
{
    return pass_mac(kr_stun_hooks.set_cp_aipc_mac_addr_secondary, mac);
}
int switch_cmd_stun_set_cp_inb_mac(const uint8_t *mac) { return pass_mac(kr_stun_hooks.set_cp_inb_mac_addr, mac); }
int switch_cmd_stun_set_cp_inb_mac_secondary(const uint8_t *mac)
{
    return pass_mac(kr_stun_hooks.set_cp_inb_mac_addr_secondary, mac);
}

namespace {
int pass_text(const std::atomic<int (*)(const char *)> &slot, const char *text)
{
    // A null text is not filtered here; it reaches the hook as given.
    int (*fn)(const char *) = get(slot);
    return fn != nullptr ? fn(text) : -1;
}
}  // namespace

int switch_cmd_stun_set_tunnel_mode(const char *mode) { return pass_text(kr_stun_hooks.set_tunnel_mode, mode); }
int switch_cmd_stun_set_cp_ip_addr(const char *ip) { return pass_text(kr_stun_hooks.set_cp_ip_addr, ip); }
int switch_cmd_stun_set_cp_ip_addr_secondary(const char *ip)
{
    return pass_text(kr_stun_hooks.set_cp_ip_addr_secondary, ip);
}

int dravik_stun_set_domain_id(uint32_t id)
{
    SD_INFO("%s : WYR STUN Domain ID command (%d)", __func__, (int)id);
    int (*fn)(uint32_t) = get(kr_stun_hooks.set_domain_id);
    if (fn == nullptr) return -1;
    SD_TRACE("%s : Invoking STUN hook, domain ID (%d)", __func__, (int)id);
    return fn(id);
}

int dravik_stun_switch_dov(uint32_t arg)
{
    SD_INFO("%s : WYR STUN switching DOVs", __func__);
    int (*fn)(uint32_t) = get(kr_stun_hooks.switch_dov);
    if (fn == nullptr) return -1;
    SD_TRACE("%s : Invoking STUN hook, switch DOV (%d)", __func__, (int)arg);
    return fn(arg);
}

int dravik_stun_remove_secondary_dov(uint32_t arg)
{
    SD_INFO("%s : WYR STUN removing secondary DOVs", __func__);
    int (*fn)(uint32_t) = get(kr_stun_hooks.remove_secondary_dov);
    if (fn == nullptr) {
        // With no hook to do the removal, the stored secondary address is zeroed directly, yet the
        // caller still gets -1.
        uint8_t zero[4] = {};
        kr_set_card_sec_l3control_ip(0, zero);
        return -1;
    }
    SD_TRACE("%s : Invoking STUN hook, remove secondary DOV (%d)", __func__, (int)arg);
    return fn(arg);
}

int dravik_stun_set_l3control_if(const char *name)
{
    SD_INFO("WYR STUN l3control IP address command (%s)", name != nullptr ? name : "(none)");
    void (*fn)(const char *) = get(kr_stun_hooks.set_l3control_if);
    if (fn == nullptr) return -1;
    // This hook returns nothing, so 0 means only that the name was handed over.
    fn(name);
    return 0;
}

uint32_t switch_cmd_get_stun_mode(uint32_t *ltl, uint32_t *)
{
    uint32_t (*fn)(uint32_t) = get(kr_stun_hooks.get_tunnel_mode);
    if (fn == nullptr) return 0xFFFFFFFF;
    // 'ltl' is both input and output: the port asked about goes in, and in layer-3 tunnel mode it
    // is replaced by kr_ltl_l3_ctrl. In other modes, or with no hook, it keeps its value.
    uint32_t mode = fn(ltl != nullptr ? *ltl : 0);
    if (mode == KR_STUN_MODE_L3_TUNNEL && ltl != nullptr) *ltl = kr_ltl_l3_ctrl;
    return mode;
}

int dravik_stun_transmit_packet(uint32_t ltl, void *, void *packet)
{
    SD_TRACE("WYR STUN transmit packet for ltl (%d)", (int)ltl);
    auto *pkt = static_cast<vmk_PktHandle *>(packet);
    uint32_t (*fn)(uint32_t, vmk_PktHandle *) = get(kr_stun_hooks.callback_pkt);
    // The packet belongs to this function from here on: every path either frees it or hands it to
    // the hook, and the result is 0 throughout. A frame for an LTL outside the range is freed
    // without being counted.
    if (pkt == nullptr || ltl < KR_LTL_STUN_FIRST || ltl > KR_LTL_STUN_LAST) {
        if (pkt != nullptr) kr_platform_packet_free(pkt);
        return 0;
    }
    // The list form's callers count what it returns; this form's count here.
    if (wraps_for_the_supervisor(ltl) && is_tunnel_frame(pkt)) {
        kr_platform_packet_free(pkt);
        count_tx_drops(ltl, 1);
        return 0;
    }
    // VMK_SHUTTING_DOWN means the hook left the packet to us, so it is freed and counted here.
    // After any other status it must not be touched. With the first LTL at 9, LTL 11 reaches the
    // hook as index 2.
    if (fn == nullptr || fn(ltl - KR_LTL_STUN_FIRST, pkt) == VMK_SHUTTING_DOWN) {
        kr_platform_packet_free(pkt);
        count_tx_drops(ltl, 1);
    }
    return 0;
}

uint32_t dravik_stun_transmit_packet_list(uint32_t ltl, void *, vmk_PktList list)
{
    SD_TRACE("WYR STUN transmit packet list for ltl (%d)", (int)ltl);
    uint32_t (*fn)(uint32_t, vmk_PktList) = get(kr_stun_hooks.callback);
    if (list == nullptr) return 0;
    if (fn == nullptr || ltl < KR_LTL_STUN_FIRST || ltl > KR_LTL_STUN_LAST) return drop_list(list);
    // The result is the number of frames dropped here. Of five frames for LTL 9, two of them
    // tunnel frames, the hook gets three and the caller 2; if the hook is shutting down and leaves
    // those three, the caller gets 5.
    uint32_t dropped = drop_returning_tunnel_frames(ltl, list);
    // The filter may have removed every frame, and the hook is not called with an empty list.
    if (kr_platform_pktlist_is_empty(list) != 0) return dropped;
    if (fn(ltl - KR_LTL_STUN_FIRST, list) == VMK_SHUTTING_DOWN) return dropped + drop_list(list);
    return dropped;
}
