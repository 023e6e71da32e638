// The layer-3 module: client registration, the clients' interface sets and
// the choice of a sending interface, stage 19 that hands received UDP and
// ICMP packets to the clients, the encapsulation in a 42-byte Ethernet,
// IPv4 and UDP head with its MTU check, and the head of control messages.
//
// Writers (registration, interface changes) are serialised by the clients;
// the frame path reads whole words only (kr_l3_module.h). An interface set's
// published words are written before its count grows and after it shrinks,
// so a reader that takes the count once sees no slot beyond it that was
// never filled.
#include "kr_l3_module.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_hash_value.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krint32list.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_uplink.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_link.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsdp.h"
#include "krsdp_vsn.h"

// Serves registered clients, each with a callback, a UDP port and a set of interfaces, in both
// directions. On receipt, stage 19 matches the packet's destination to a client interface and its
// protocol and port to a client, then runs the callback. On sending, kr_l3_encap picks an
// interface, resolves the next hop, finds the output LTL and its MTU and writes the head, leaving
// each choice in the packet context for the steps after it. A client has to register and then add
// an interface before either path does anything for it.
uint32_t kr_debug_print_kr_l3_module = KR_DEBUG_DEFAULT;

// Client ids count from 1, so element 0 stands for no client and the arrays have one element more
// than there can be clients.
kr_l3_client_t kr_l3_table[KR_L3_MAX_CLIENTS + 1];
kr_l3_intfset_t kr_l3_intfset_table[KR_L3_MAX_CLIENTS + 1];
// The highest id handed out, despite its name. Registration looks above it, and the frame path's
// scans use it as their upper end.
uint32_t kr_next_appid = 0;
uint32_t kr_current_users = 0;
// The interfaces of all clients together. Stage 19 reads it first, to leave at once when there are
// none.
uint32_t kr_l3_total_intfs = 0;

#define L3_ERR(...) KR_LOG(kr_debug_print_kr_l3_module, KR_LVL_LOG, __VA_ARGS__)
#define L3_PKT(...) KR_LOG(kr_debug_print_kr_l3_module, KR_LVL_PACKET, __VA_ARGS__)
#define L3_TRACE(...) KR_LOG(kr_debug_print_kr_l3_module, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kHdrIp = 0x80, kHdrL4 = 0x400;
constexpr uint8_t kTtl = 64;

uint8_t count_of(const kr_l3_intfset_t &s)
{
    // The acquire load pairs with the release store in set_count: whoever sees a count also sees
    // the words published before it. Capping the value keeps later indexing inside the array.
    const uint8_t n = std::atomic_ref<uint8_t>(const_cast<uint8_t &>(s.num_intf)).load(std::memory_order_acquire);
    return n < KR_L3_MAX_INTFS ? n : (uint8_t)KR_L3_MAX_INTFS;
}
void set_count(kr_l3_intfset_t &s, uint8_t n) { std::atomic_ref<uint8_t>(s.num_intf).store(n, std::memory_order_release); }

// LTL and address travel in one 64-bit word, so a reader cannot combine the LTL of one interface
// with the address of another. LTL 0x20 with address 0x0A000001 gives 0x000000200A000001, and 0
// marks an empty slot.
uint64_t word_of(const kr_l3_intf_t *r) { return r == nullptr ? 0 : (uint64_t)r->ltl << 32 | r->ip; }
void publish(kr_l3_intfset_t &s, uint32_t slot) { kr_word_set(s.active[slot], word_of(s.intfs[slot])); }

bool in_use(uint32_t id)
{
    // The range is tested first, since ids come from callers and index the table directly.
    return id >= 1 && id <= KR_L3_MAX_CLIENTS && kr_word_get(kr_l3_table[id].in_use) == 1;
}

void reset_set(uint32_t id)
{
    kr_l3_intfset_t &s = kr_l3_intfset_table[id];
    // The count goes first, so a reader that starts now sees an empty set while the words are
    // being cleared. The records are not freed here: a caller that still owns some must save the
    // pointers beforehand.
    set_count(s, 0);
    for (uint32_t i = 0; i < KR_L3_MAX_INTFS; i++) {
        kr_word_set(s.active[i], 0);
        s.intfs[i] = nullptr;
    }
    s.id = id;
}

void global_init(void)
{
    for (uint32_t id = 0; id <= KR_L3_MAX_CLIENTS; id++) {
        kr_l3_client_t &c = kr_l3_table[id];
        kr_word_set(c.in_use, 0);
        kr_word_set(c.callback, nullptr);
        kr_word_set(c.port, 0);
        c.id = 0;
        reset_set(id);
        // Puts back to 0 what reset_set has just stored, because no client has this id yet.
        kr_l3_intfset_table[id].id = 0;
    }
    kr_word_set(kr_l3_total_intfs, 0);
}

// 0, or the result 10 to 12 of a port that is down or does not forward.
int usable(const char *fn, uint32_t ltl, uint16_t vlan)
{
    return kr_uplink_check(fn, ltl, vlan, kr_debug_print_kr_l3_module, KR_LVL_PACKET);
}

uint32_t resolved_mtu(const char *fn, uint32_t ltl, const kr_port_entry_t *e)
{
    const uint32_t m = kr_word_get(e->mtu);
    // The values 0, 1 and KR_NO_MTU all count as not set. The default stands in for them, so this
    // function has no failure result.
    if (m <= 1 || m == KR_NO_MTU) {
        L3_PKT("%s: MTU not set on LTL %d; use %d", fn, (int)ltl, (int)KR_L3_DEFAULT_MTU);
        return KR_L3_DEFAULT_MTU;
    }
    return m;
}

bool is_md(uint32_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl <= KR_LTL_MD_LAST; }

const kr_port_entry_t *local_entry(uint32_t ltl) { return ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr; }

// The 42-byte head: 'payload' bytes follow it.
void put_head(uint8_t *h, const uint8_t *dmac, const uint8_t *smac, uint32_t sip, uint32_t dip, uint16_t sport,
              uint16_t dport, uint16_t payload)
{
    memcpy(h, dmac, 6);
    memcpy(h + 6, smac, 6);
    kr_put_be16(h + 12, 0x0800);
    uint8_t *ip = h + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    // The IP length counts its own 20 bytes, the 8 of UDP and the payload. For a payload of 100 it
    // is 128, and the UDP length below is 108.
    kr_put_be16(ip + 2, (uint16_t)(28 + payload));
    kr_put_be16(ip + 4, 0);
    // Sets the don't-fragment bit, so an oversized packet is not split on the way. That is why
    // kr_l3_encap compares the length with the MTU.
    kr_put_be16(ip + 6, 0x4000);
    ip[8] = kTtl;
    ip[9] = 17;
    kr_put_be16(ip + 10, 0);
    kr_put_be32(ip + 12, sip);
    kr_put_be32(ip + 16, dip);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, sport);
    kr_put_be16(udp + 2, dport);
    kr_put_be16(udp + 4, (uint16_t)(8 + payload));
    // A UDP checksum of 0 means not computed, which IPv4 allows.
    kr_put_be16(udp + 6, 0);
    // Has to come last, as the checksum covers the header fields written above and its own field
    // must be 0 at that time.
    ip_hdr_checksum(ip);
}

// The client that takes a packet of 'proto' to UDP port 'dport': the first
// in use that has the port, or any for ICMP. 0 when none.
uint32_t receiver_of(uint8_t proto, uint16_t dport)
{
    const uint32_t last = kr_word_get(kr_next_appid);
    for (uint32_t id = 1; id <= last && id <= KR_L3_MAX_CLIENTS; id++) {
        const kr_l3_client_t &c = kr_l3_table[id];
        if (kr_word_get(c.in_use) != 1) continue;
        // If two clients registered the same port, the lower id gets the packet. ICMP has no port,
        // so it goes to the first client in use.
        if (proto == 1 || kr_word_get(c.port) == dport) return id;
    }
    return 0;
}

bool is_client_intf(uint32_t ltl)
{
    const uint32_t last = kr_word_get(kr_next_appid);
    for (uint32_t id = 1; id <= last && id <= KR_L3_MAX_CLIENTS; id++) {
        const kr_l3_intfset_t &s = kr_l3_intfset_table[id];
        const uint32_t n = count_of(s);
        for (uint32_t i = 0; i < n; i++) {
            const uint64_t w = kr_word_get(s.active[i]);
            // A word of 0 can turn up below the count when an interface is deleted after the count
            // was read. The client's in_use flag needs no test, because leaving clients have their
            // count reset to 0.
            if (w != 0 && (uint32_t)(w >> 32) == ltl) return true;
        }
    }
    return false;
}

// Replaces '*pkt' by 'copy' for the caller and in the context.
void replace(kr_packet_ctx_t *ctx, vmk_PktHandle **pkt, vmk_PktHandle *copy)
{
    // The context is changed only if it referred to this very packet, and the comparison has to be
    // made before the packet is freed. Pointers into the old packet's data are invalid after this
    // call.
    if (ctx->platform_pkt == *pkt) ctx->platform_pkt = copy;
    kr_platform_free_packet(*pkt);
    *pkt = copy;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------------------------

int kr_l3_init(void)
{
    return kr_sched_register_stage(KR_L3_STAGE, "L3 Mod Decap-Rcv", kr_l3_decap_receive_stage, nullptr, nullptr) == 0
               ? 0
               : -1;
}

int kr_l3_exit(void)
{
    kr_sched_deregister_stage(KR_L3_STAGE);
    return 0;
}

// ---- Clients ---------------------------------------------------------------------------------------

int kr_l3_mod_init(kr_l3_rcv_cb_t callback, uint32_t port)
{
    const char *fn = "kr_l3_mod_init";
    if (callback == nullptr) {
        L3_TRACE("krl3: NULL cb while registration");
        return 2;
    }
    if (port == 0) {
        L3_TRACE("krl3: Invalid port id");
        return 2;
    }
    if (kr_next_appid + 1 > KR_L3_MAX_CLIENTS) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Max number of clients for L3 module reached", fn);
        return -1;
    }
    // With no users left, the records of earlier clients have already been freed by
    // kr_l3_mod_exit, so clearing the pointers loses nothing.
    if (kr_current_users == 0) global_init();
    uint32_t id = kr_next_appid + 1;
    while (id <= KR_L3_MAX_CLIENTS && kr_l3_table[id].in_use == 1) id++;
    if (id > KR_L3_MAX_CLIENTS) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Max number of clients for L3 module reached", fn);
        return -1;
    }
    kr_word_set(kr_next_appid, id);
    reset_set(id);
    kr_l3_client_t &c = kr_l3_table[id];
    c.id = id;
    kr_word_set(c.port, port);
    kr_word_set(c.callback, callback);
    // Written after port and callback, because receiver_of tests in_use before it looks at either.
    // From here on stage 19 can choose this client.
    kr_word_set(c.in_use, 1);
    // A count above 0 makes kr_l3_enable_stage add stage 19 to packets.
    kr_word_set(kr_current_users, kr_current_users + 1);
    return (int)id;
}

int kr_l3_mod_exit(uint32_t id)
{
    if (!in_use(id)) {
        L3_ERR("L3MODULE_INV_ARGS %s: Invalid appid %u", "kr_l3_mod_exit", id);
        return 2;
    }
    kr_word_set(kr_current_users, kr_current_users > 0 ? kr_current_users - 1 : 0);
    kr_l3_client_t &c = kr_l3_table[id];
    // Taken out of use before the callback is cleared. A packet that chose this client just before
    // may still find a null callback, which the stage checks for.
    kr_word_set(c.in_use, 0);
    kr_word_set(c.callback, nullptr);
    kr_word_set(c.port, 0);
    c.id = 0;
    kr_l3_intfset_t &s = kr_l3_intfset_table[id];
    const uint32_t n = count_of(s);
    kr_word_set(kr_l3_total_intfs, kr_l3_total_intfs > n ? kr_l3_total_intfs - n : 0);
    // Unpublished first: the frame path never reads a record, so nothing
    // still reads the ones freed below.
    kr_l3_intf_t *gone[KR_L3_MAX_INTFS];
    // Copies all the pointers and not just those below the count, since records of deleted
    // interfaces are parked behind it for reuse and have to be freed as well.
    memcpy(gone, s.intfs, sizeof gone);
    reset_set(id);
    for (kr_l3_intf_t *r : gone)
        if (r != nullptr) kr_heap_free(kr_datapath_heap, r);
    return 0;
}

// ---- Interfaces ------------------------------------------------------------------------------------

namespace {

// An interface and a registered client, or false after logging which is
// missing.
bool intf_args_ok(const char *fn, uint32_t id, const kr_l3_intf_t *intf)
{
    if (intf == nullptr) {
        L3_ERR("L3MODULE_INV_ARGS %s: Null intf info", fn);
        return false;
    }
    if (!in_use(id)) {
        L3_ERR("L3MODULE_INV_ARGS %s: Invalid appid %u", fn, id);
        return false;
    }
    return true;
}

}  // namespace

int kr_l3_add_intf(uint32_t id, const kr_l3_intf_t *intf)
{
    const char *fn = "kr_l3_add_intf";
    if (!intf_args_ok(fn, id, intf)) return 2;
    kr_l3_intfset_t &s = kr_l3_intfset_table[id];
    s.id = id;
    const uint8_t n = count_of(s);
    if (n >= KR_L3_MAX_INTFS) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Reached max intfs for app", fn);
        return -3;
    }
    // The first slot behind the count may hold a record that a delete left there. After B is
    // deleted from A, B, C, the array reads A, C, B with a count of 2, and the next add reuses B's
    // record.
    kr_l3_intf_t *nintf = s.intfs[n];
    if (nintf != nullptr) {
        // A record behind the count that is not marked deleted contradicts the array's layout, so
        // nothing is overwritten.
        if (KR_ASSERT_FAILS(nintf->deleted)) return 1;
        L3_TRACE("%s reuse deleted entry", fn);
    } else {
        nintf = static_cast<kr_l3_intf_t *>(kr_heap_alloc(kr_datapath_heap, sizeof *nintf));
        if (nintf == nullptr) {
            L3_ERR("L3MODULE_NO_MEM %s: Failed to alloc intf", fn);
            return -5;
        }
    }
    nintf->ltl = intf->ltl;
    nintf->ip = intf->ip;
    nintf->deleted = 0;
    s.intfs[n] = nintf;
    // The word must be in place before the count covers it, or a reader could pick the slot while
    // it is still 0.
    publish(s, n);
    set_count(s, (uint8_t)(n + 1));
    kr_word_set(kr_l3_total_intfs, kr_l3_total_intfs + 1);
    return 0;
}

int kr_l3_del_intf(uint32_t id, const kr_l3_intf_t *intf)
{
    const char *fn = "kr_l3_del_intf";
    if (!intf_args_ok(fn, id, intf)) return 2;
    kr_l3_intfset_t &s = kr_l3_intfset_table[id];
    const uint8_t n = count_of(s);
    uint32_t at = KR_L3_MAX_INTFS;
    // KR_L3_MAX_INTFS stands for not found. The LTL alone identifies the interface, and the
    // address in the request is not compared.
    for (uint32_t i = 0; i < n && at == KR_L3_MAX_INTFS; i++) {
        if (s.intfs[i] == nullptr) {
            L3_ERR("L3MODULE_INTERNAL_ERR %s: Null entry %d, num_intf %d", fn, (int)i, (int)n);
            continue;
        }
        if (s.intfs[i]->ltl == intf->ltl) at = i;
    }
    if (at == KR_L3_MAX_INTFS) {
        L3_ERR("L3MODULE_INTERNAL_MSG %s: intf doesnt exist for app", fn);
        return -4;
    }
    // Cannot go below 0: with an empty set the search found nothing and the function has returned.
    const uint32_t last = n - 1u;
    kr_l3_intf_t *r = s.intfs[at];
    if (at != last) {
        s.intfs[at] = s.intfs[last];
        s.intfs[last] = r;
        // Publishes the moved interface in its new place while the count still covers the old one.
        // For a moment readers see it twice, which does no harm, while the other order would hide
        // it from them.
        publish(s, at);
    }
    r->deleted = 1;
    set_count(s, (uint8_t)last);
    // Cleared after the count has dropped, so a reader that takes the count now does not reach
    // this slot.
    kr_word_set(s.active[last], 0);
    L3_TRACE("Appid: %d num_intf: %d", (int)id, (int)last);
    if (kr_l3_total_intfs > 0) kr_word_set(kr_l3_total_intfs, kr_l3_total_intfs - 1);
    return 0;
}

uint32_t kr_l3_get_num_intf(uint32_t id)
{
    // An id out of range and a client that has left both give 0, so the caller cannot tell them
    // from an empty set.
    return id >= 1 && id <= KR_L3_MAX_CLIENTS ? count_of(kr_l3_intfset_table[id]) : 0;
}

int kr_l3_get_first_intf(uint32_t id, kr_l3_intf_t *out)
{
    if (!in_use(id)) return 2;
    if (out == nullptr) return 3;
    const kr_l3_intfset_t &s = kr_l3_intfset_table[id];
    const uint32_t n = count_of(s);
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t w = kr_word_get(s.active[i]);
        // Passes over a slot that a delete emptied after the count was read, and tries the next.
        if (w == 0) continue;
        *out = {(uint32_t)(w >> 32), (uint32_t)w, 0};
        return 0;
    }
    return 3;
}

int kr_l3_get_act_intf(uint32_t id, const uint8_t *mac, kr_l3_intf_t *out)
{
    const char *fn = "kr_l3_get_act_intf";
    if (!in_use(id)) return 2;
    if (out == nullptr || mac == nullptr) {
        L3_PKT("%s: Null check failure.", fn);
        return 3;
    }
    // One read of the count serves the test and the modulo: a delete between
    // the two must not leave a divisor of 0.
    const uint32_t n = count_of(kr_l3_intfset_table[id]);
    *out = {0, 0, 0};
    if (n == 0) {
        L3_PKT("%s: No active intf interfaces", fn);
        return 3;
    }
    const uint8_t raw[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
    // Reading the bytes in a fixed order gives the same key for a MAC on any processor, with the
    // two zero bytes lowest.
    const uint64_t key = kr_get_le64(raw);
    // Spreads senders over the interfaces while one MAC keeps to the same interface as long as the
    // set does not change. A hash of 10 picks slot 1 of three but slot 0 of two, so adding or
    // deleting an interface can move senders.
    const uint32_t slot = kr_compute_hash_value(&key) % n;
    const uint64_t w = kr_word_get(kr_l3_intfset_table[id].active[slot]);
    // The chosen slot was emptied by a delete after the count was read. The caller gets a failure
    // and not another interface.
    if (w == 0) {
        L3_PKT("%s: Null check failure.", fn);
        return 3;
    }
    *out = {(uint32_t)(w >> 32), (uint32_t)w, 0};
    return 0;
}

// ---- Stage 19 ------------------------------------------------------------------------------------

void kr_l3_enable_stage(kr_packet_ctx_t *ctx)
{
    if (ctx != nullptr && kr_word_get(kr_current_users) != 0) ctx->stage_mask |= 1u << KR_L3_STAGE;
}

uint32_t kr_l3_decap_receive_stage(kr_packet_ctx_t *ctx)
{
    const char *fn = "kr_l3_decap_receive_stage";
    if (ctx == nullptr) return KR_STAGE_DROP;
    // The cheap total comes first, so that without interfaces no packet pays for the scan of the
    // clients' sets.
    if (kr_word_get(kr_l3_total_intfs) == 0 || !is_client_intf(ctx->dest_ltl)) return KR_STAGE_CONTINUE;
    // The protocol in the context may be read only after the IP headers have been requested and
    // found to be IPv4. The same holds for the port and the second request below.
    if (kr_packet_request_headers(ctx, kHdrIp) == 0 || ctx->l3_valid != KR_L3_VALID_IPV4) {
        L3_PKT("%s: Couldn't parse IP protocol for ltl %d", fn, (int)ctx->dest_ltl);
        return KR_STAGE_CONTINUE;
    }
    const uint8_t proto = ctx->ip_proto;
    if (proto != 1 && proto != 17) return KR_STAGE_CONTINUE;
    if (kr_packet_request_headers(ctx, kHdrL4) == 0 || ctx->l4_valid == 0) {
        L3_PKT("%s: Couldn't parse L4 DPort for ltl %d proto %d", fn, (int)ctx->dest_ltl, (int)proto);
        return KR_STAGE_CONTINUE;
    }
    const uint32_t id = receiver_of(proto, ctx->l4_dport);
    if (id == 0) {
        L3_PKT("%s:LIL: UDP port %d not registered", fn, (int)ctx->l4_dport);
        return KR_STAGE_CONTINUE;
    }
    // Read once into a local, because the client may leave between the test and the call.
    const kr_l3_rcv_cb_t cb = kr_word_get(kr_l3_table[id].callback);
    if (cb == nullptr) return KR_STAGE_CONTINUE;
    ctx->unmatchable = 1;
    cb(ctx);
    // The packet goes on through the stages whatever the callback did. The only drop is for a
    // missing context.
    return KR_STAGE_CONTINUE;
}

// ---- Encapsulation -------------------------------------------------------------------------------

int kr_l3_arp_resolve(uint32_t dst, kr_packet_ctx_t *ctx)
{
    // Takes the sending LTL, address and VLAN from the context, so the caller has to fill these in
    // first. The next hop's MAC goes straight into the context.
    if (kr_arp_resolve(ctx->encap_ltl, ctx->encap_sip, ctx->encap_vlan, dst, ctx->lisp_dmac) != 0) {
        L3_PKT("%s: ARP Lookup: Failed for IP 0x%x vlan %d.", "kr_l3_arp_resolve", dst, (int)ctx->encap_vlan);
        return 5;
    }
    return 0;
}

int kr_l3_encap(uint32_t id, vmk_PktHandle **packet, uint16_t port, uint32_t dst, kr_packet_ctx_t *ctx,
                uint32_t hdr_len, uint32_t extra_len)
{
    // Works in two halves: first everything that can fail without touching the packet, then making
    // room and writing the head. The packet may be replaced in the second half, so the caller must
    // go on with '*packet' and not an older pointer, also after a failure.
    const char *fn = "kr_l3_encap";
    if (ctx == nullptr) {
        L3_ERR("L3MODULE_INV_ARGS %s: Null pc", fn);
        return 2;
    }
    if (packet == nullptr || *packet == nullptr) {
        L3_ERR("L3MODULE_INV_ARGS %s: Null pkt", fn);
        return 2;
    }
    ctx->encap_dip = dst;
    kr_l3_intf_t intf{};
    if (kr_l3_get_act_intf(id, ctx->smac, &intf) != 0) {
        L3_ERR("L3MODULE_INTERNAL_MSG %s: No active L3 interface", fn);
        return 3;
    }
    ctx->encap_sip = intf.ip;
    ctx->encap_ltl = intf.ltl;
    const kr_port_entry_t *e = local_entry(intf.ltl);
    const uint16_t vlan = e != nullptr ? kr_word_get(e->native_vlan) : 0;
    // One test covers a missing port entry and a port without a native VLAN. Behind it 'e' is
    // known to be non-null.
    if (vlan == 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: intf port entry invalid", fn);
        return 4;
    }
    // Has to be set before the ARP and MTU steps, which both read the VLAN from the context.
    ctx->encap_vlan = vlan;
    memcpy(ctx->lisp_smac, e->mac, 6);
    if (kr_l3_arp_resolve(dst, ctx) != 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: ARP resolve miss: vlan %d dst %x", fn, (int)vlan, dst);
        return 5;
    }
    const uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    if (hwbd == 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Can't get BD for vlan %d", fn, (int)vlan);
        return 6;
    }
    ctx->lisp_bd = (uint16_t)hwbd;
    uint32_t out_ltl;
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS) || !kr_bd_is_live(&kr_bd_table[hwbd]))
        out_ltl = KR_BD_FLOOD_LTL(hwbd);
    else
        out_ltl = bridge_rtlookup(&ft, ctx->lisp_dmac, (uint16_t)hwbd);
    ctx->dest_ltl = out_ltl;
    if (out_ltl == 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: L2 lookup failed", fn);
        return 7;
    }
    uint32_t mtu = 0;
    if (kr_l3_getmtu(ctx, out_ltl, &mtu) != 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Can't get MTU for LTL %d", fn, (int)out_ltl);
        return 8;
    }
    ctx->encap_mtu = mtu;

    vmk_PktHandle *pkt = *packet;
    // Taken before the packet grows at the front, so it is the length of the original frame
    // without the new headers.
    const uint32_t len = kr_platform_packet_length(pkt);
    // Space for the 42-byte head and the client's own header behind it, which this function leaves
    // for the client to fill. With an 8-byte header this is 50.
    const uint32_t room = KR_L3_HDR_LEN + hdr_len;
    // The order matters: the packet is pulled only if it is writable and has the headroom. If any
    // of the three fails, a copy made with the room in front takes its place.
    if (!kr_platform_packet_is_writable(pkt) || vmk_PktGetHeadroomLen(pkt) < room ||
        kr_platform_packet_pull(pkt, room) != 0) {
        vmk_PktHandle *copy = kr_platform_packet_alloc_copy(pkt, room);
        if (copy == nullptr) {
            L3_ERR("L3MODULE_NO_MEM %s: Failed to create new pkt", fn);
            return 14;
        }
        replace(ctx, packet, copy);
        pkt = copy;
    }
    // The new headers and the inner frame up to its layer-3 header must lie in mapped memory. With
    // a room of 50 and an inner offset of 14 that is 64 bytes.
    const uint32_t map = room + ctx->l3_offset;
    if (kr_platform_packet_mapped_length(pkt) < map) {
        vmk_PktHandle *clone = kr_platform_clone_packet(pkt, map, 0);
        if (clone == nullptr) {
            L3_ERR("L3MODULE_INTERNAL_ERR %s: Failed to create new pkt", fn);
            return 15;
        }
        if (kr_platform_packet_mapped_length(clone) < map) {
            kr_platform_free_packet(clone);
            L3_ERR("L3MODULE_INTERNAL_ERR %s: new plt mapped length < map_size", fn);
            return 16;
        }
        replace(ctx, packet, clone);
        pkt = clone;
    }
    // Fetched only now, since either replacement above changes where the data lies.
    uint8_t *h = kr_platform_packet_data_header(pkt);
    const uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    // Uses the inner frame, which starts at 'room', together with the number of its bytes that are
    // mapped.
    const uint16_t sport = kr_packet_alloc_udp_sport(ctx, h + room, mapped - room);
    const uint32_t payload = hdr_len + len;
    put_head(h, ctx->lisp_dmac, ctx->lisp_smac, ctx->encap_sip, dst, sport, port, (uint16_t)payload);

    const kr_vns_sdp_vsn_t *node = kr_vns_sdp_vsn(ctx->vsn_index);
    if (node == nullptr || (kr_vsn_get(node->flags) & KR_VSN_USABLE) != KR_VSN_USABLE) {
        L3_PKT("{%05d-->%05d} ENCAP (%c) vsn does not exist", (int)ctx->src_ltl, (int)ctx->dest_ltl,
               (ctx->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 'I' : 'E');
        return -1;
    }
    // A length the IPv4 header cannot carry is too big whatever the node allows.
    const uint64_t wire = (uint64_t)hdr_len + extra_len + 28 + len;
    // The head already carries the length cut to 16 bits, so a packet refused here must not be
    // sent. With an 8-byte header and a frame of 65500 bytes the IP length would be 65536, one too
    // many.
    if (payload + 28 > 0xFFFF) {
        L3_PKT("%s: Pkt length %u will exceed pnic mtu %u", fn, (uint32_t)wire, mtu);
        return 13;
    }
    // A node with this word set skips the MTU comparison but not the limit above.
    if (kr_vsn_get(node->l3_frag_check) != 0) return 0;
    // The MTU does not count the outer Ethernet header, so 28 is added and not 42. A 1500-byte
    // frame with an 8-byte header and no extra length makes 1536 and is refused at an MTU of 1500.
    if (wire > mtu) {
        L3_PKT("%s: Pkt length %u will exceed pnic mtu %u", fn, (uint32_t)wire, mtu);
        return 13;
    }
    return 0;
}

int kr_l3_inject_pkt_encap(uint32_t id, uint8_t *buf, uint16_t port, uint32_t dst, uint16_t a, uint16_t b,
                           uint16_t *out_vlan, uint32_t *out_ltl)
{
    const char *fn = "kr_l3_inject_pkt_encap";
    kr_l3_intf_t intf{};
    // Takes the first interface and not one by hash, because there is no packet whose sender MAC
    // could be hashed.
    if (kr_l3_get_first_intf(id, &intf) != 0) {
        L3_TRACE("krl3: no active interface");
        return -4;
    }
    const kr_port_entry_t *e = local_entry(intf.ltl);
    if (e == nullptr) {
        L3_TRACE("%s: No port entry for ltl %d", fn, (int)intf.ltl);
        return 4;
    }
    if (buf == nullptr) return 2;
    const uint16_t vlan = kr_word_get(e->native_vlan);
    uint8_t mac[6];
    if (kr_arp_resolve(intf.ltl, intf.ip, vlan, dst, mac) != 0) {
        L3_TRACE("%s: ARP Lookup: Failed for IP 0x%x vlan %d.", fn, dst, (int)vlan);
        return 5;
    }
    // Writes 42 bytes at 'buf' and nothing behind them. The caller provides that space and places
    // the 'a' + 'b' bytes of payload after it. Source and destination port are the same.
    put_head(buf, mac, e->mac, intf.ip, dst, port, port, (uint16_t)(a + b));
    // Both outputs are optional, and they are written only on success.
    if (out_vlan != nullptr) *out_vlan = vlan;
    if (out_ltl != nullptr) *out_ltl = intf.ltl;
    return 0;
}

// ---- MTU -------------------------------------------------------------------------------------------

int kr_l3_getmtu(kr_packet_ctx_t *ctx, uint32_t ltl, uint32_t *out)
{
    const char *fn = "kr_l3_getmtu";
    if (ctx == nullptr || out == nullptr) return 8;
    // A single port is answered directly. A flooding LTL has no MTU of its own, so its list of
    // ports is searched for one that does.
    if (!is_md(ltl)) return kr_l3_getmtu_ucast_port(ctx, ltl, out);
    kr_int32_list_t *list = kr_pixm_get_md_list(ltl);
    if (list == nullptr) {
        L3_PKT("%s: Couldn't find list of port for flooding %d", fn, (int)ltl);
        return 8;
    }
    for (uint32_t m = kr_int32_list_find_next(list, 0); m != 0; m = kr_int32_list_next(list, m)) {
        const kr_port_entry_t *me = local_entry(m);
        if (me == nullptr) {
            L3_PKT("%s: No port entry for ltl %d", fn, (int)m);
            continue;
        }
        const uint8_t type = kr_word_get(me->port_type);
        // Only physical ports and channels lead out of the host, so the MTU of other members does
        // not limit an encapsulated packet.
        if (type != KR_PORT_TYPE_PHYS && type != KR_PORT_TYPE_CHAN) continue;
        // The first member with an answer decides. One that is down or does not forward the VLAN
        // is passed over.
        if (kr_l3_getmtu_ucast_port(ctx, m, out) == 0) return 0;
    }
    L3_ERR("L3MODULE_INTERNAL_ERR %s: Coudn't find any port with valid mtu for ltl %d", fn, (int)ltl);
    return 8;
}

int kr_l3_getmtu_ucast_port(kr_packet_ctx_t *ctx, uint32_t ltl, uint32_t *out)
{
    const char *fn = "kr_l3_getmtu_ucast_port";
    if (ctx == nullptr || out == nullptr) return 8;
    if (is_md(ltl)) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: dest_ltl %d is a flooding ltl!", fn, (int)ltl);
        return 8;
    }
    const kr_port_entry_t *e = local_entry(ltl);
    if (e == nullptr) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: No port entry for ltl %u ", fn, ltl);
        return 4;
    }
    // The VLAN must already be in the context, as kr_l3_encap arranges. It decides which ports
    // count as forwarding.
    const uint16_t vlan = ctx->encap_vlan;
    if (kr_word_get(e->port_type) != KR_PORT_TYPE_CHAN) {
        const int rc = usable(fn, ltl, vlan);
        if (rc != 0) return rc;
        *out = resolved_mtu(fn, ltl, e);
        return 0;
    }
    // A channel: its first member that is up and forwards the VLAN.
    uint8_t idx[4] = {};
    if (kr_get_port_pc_entry_index(ltl, idx) != 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Could not get pc index for ltl %u ", fn, ltl);
        return 9;
    }
    uint8_t members[KR_CHANNEL_MEMBERS_SIZE];
    if (kr_get_channel_members(kr_get_le32(idx), members) != 0) return 9;
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        uint32_t n = kr_get_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
        // Caps the count so that 'k' stays within this group's part of the member table.
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        for (uint32_t k = 0; k < n; k++) {
            // The members lie in one run of 32-bit words, KR_PC_MAX_MEMBERS for each group. Member
            // 2 of group 1 is therefore word KR_PC_MAX_MEMBERS + 2, whatever the number of members
            // in group 0.
            const uint32_t m = kr_get_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k));
            const kr_port_entry_t *me = local_entry(m);
            // A member without a port entry or unable to carry the VLAN is skipped. The MTU then
            // comes from the member that was found and not from the channel's own entry.
            if (me == nullptr || usable(fn, m, vlan) != 0) continue;
            *out = resolved_mtu(fn, m, me);
            return 0;
        }
    }
    L3_PKT("%s : Could not find mbr port entry for the ltl %u ", fn, ltl);
    return 9;
}
