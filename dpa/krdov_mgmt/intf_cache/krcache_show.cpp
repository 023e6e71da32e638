// The supervisor cache display: the section table and its paging, the
// switch-wide and VLAN-set sections, the per-port section, the table
// sections of segments, port channels, virtual zones and SPAN, and the
// supervisor record display. The display only reads the cache; list walks
// move nothing but the lists' cursors.
#include "krcache_show.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "rix_cli.h"

// Prints labelled bitmaps and the per-port section of the cache display. For a port with a cache
// node, kr_intf_cfg_print_cache runs the whole row table, whose printers show the cached value (C)
// and the temporary one (T). With cookie 0 it prints all such ports; with another cookie it prints
// one and leaves the next index to try in cfg_rid_next. next_cookie in krcache_show_sup.cpp reads
// that word after the section returns, so the two must agree on its meaning.
uint16_t cfg_rid_next = 0;
// Becomes bits 16-23 of the next cookie. The port section neither reads nor sets it.
uint8_t cfg_subtype_next = 0;

namespace {

constexpr int W = 30;   // label width of the cache sections

// ---- Labelled bitmaps ----------------------------------------------------------

template <uint32_t BITS, size_t PIECE>
void print_bmp(const char *label, const kr_bmp_t<BITS> *b)
{
    kr_rcli_print("%*s:\t", W, label);
    // A null pointer, a bitmap without a usable bitset and a bitmap with no bits set all end in
    // the same "None" line.
    const bitset_t *bs = b != nullptr ? kr_bmp_one(b) : nullptr;
    if (bs == nullptr || bitset_bitcount(bs) == 0) {
        kr_rcli_print("None\n");
        return;
    }
    char buf[PIECE];
    int done = 0;
    bitset_snprintf(buf, sizeof buf, bs, 1, &done);
    kr_rcli_print("%s", buf);
    // The length check keeps an empty last piece from leaving a comma at the end of the list.
    while (!done) {
        // A continued piece starts without its comma.
        if (bitset_snprintf(buf, sizeof buf, bs, 0, &done) > 0) kr_rcli_print(",%s", buf);
    }
    kr_rcli_print("\n");
}

}  // namespace

void kr_cache_print_bmp(const char *label, const bmp4096_t *b) { print_bmp<4096, 1024>(label, b); }
// The smaller buffer only changes how often a long list is split; the pieces still join into one
// line.
void kr_cache_print_bmp(const char *label, const bmp512_t *b) { print_bmp<512, 255>(label, b); }
void kr_cache_print_bmp(const char *label, const bmp64_t *b) { print_bmp<64, 1024>(label, b); }

// ---- Per-port section ---------------------------------------------------------------

namespace {

// Prints a blank line, then the cached and the temporary value. Both are narrowed to int, so they
// appear as signed decimals.
void num_pair(const char *c, const char *t, long cv, long tv)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%d\n", W, c, (int)cv);
    kr_rcli_print("%*s:\t%d\n", W, t, (int)tv);
}

// Like num_pair, but name turns each value into text. It is called once per value, and the
// functions passed here return string constants, so the two results cannot overwrite each other.
template <typename F>
void word_pair(const char *c, const char *t, uint32_t cv, uint32_t tv, F name)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%s\n", W, c, name(cv));
    kr_rcli_print("%*s:\t%s\n", W, t, name(tv));
}

// The bound must match the number of names; a value of 5 or more prints as NONE instead of reading
// past the array.
const char *mode_name(uint32_t v)
{
    static const char *const names[] = {"ACCESS", "TRUNK", "PVLAN-PROM", "PVLAN-HOST", "1Q_TAG_NATIVE"};
    return v < 5 ? names[v] : "NONE";
}
// In this and the next two functions, a value outside those listed prints as ANY.
const char *autoneg_name(uint32_t v) { return v == 0 ? "OFF" : v == 1 ? "ON" : "ANY"; }
const char *duplex_name(uint32_t v) { return v == 0 ? "Half Duplex" : v == 1 ? "Full Duplex" : "ANY"; }
const char *speed_name(uint32_t v) { return v == 10 ? "10MB" : v == 100 ? "100MB" : v == 1000 ? "1GB" : "ANY"; }
// The data path's encoding: 1 up, 2 down; anything but 1 is not up.
const char *state_name(uint32_t v) { return v == 1 ? "Up" : "DOWN"; }
const char *enabled_name(uint32_t v) { return v != 0 ? "ENABLED" : "DISABLED"; }
// Reversed against enabled_name: a nonzero value means that learning is off.
const char *learning_name(uint32_t v) { return v != 0 ? "DISABLED" : "ENABLED"; }

// Also prints the port's heading, which is why this printer has to be the first row of the table.
int p_mode(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\nInterface LTL %2d\n", (int)n->ltl);
    kr_rcli_print("-----------------\n");
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%s\n", W, "Mode(C)", mode_name(n->port_mode));
    kr_rcli_print("%*s:\t%s\n", W, "Mode(T)", mode_name(n->temp_port_mode));
    return 0;
}
int p_mtu(const intf_cache *n, uint32_t) { num_pair("MTU(C)", "MTU(T)", n->mtu, n->temp_mtu); return 0; }
int p_autoneg(const intf_cache *n, uint32_t)
{
    word_pair("Autoneg(C)", "Autoneg(T)", n->autoneg, n->temp_autoneg, autoneg_name);
    return 0;
}
int p_duplex(const intf_cache *n, uint32_t)
{
    word_pair("Duplex(C)", "Duplex(T)", n->duplex, n->temp_duplex, duplex_name);
    return 0;
}
int p_speed(const intf_cache *n, uint32_t)
{
    word_pair("Speed(C)", "Speed(T)", n->speed, n->temp_speed, speed_name);
    return 0;
}
int p_state(const intf_cache *n, uint32_t)
{
    word_pair("State(C)", "State(T)", n->port_state, n->temp_port_state, state_name);
    return 0;
}
int p_pc_ltl(const intf_cache *n, uint32_t) { num_pair("PC LTL(C)", "PC LTL(T)", n->pc_ltl, n->temp_pc_ltl); return 0; }
int p_native(const intf_cache *n, uint32_t)
{
    num_pair("Native VLAN(C)", "Native VLAN(T)", n->native_vlan, n->temp_native_vlan);
    return 0;
}
int p_vlan_list(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\n");
    kr_cache_print_bmp("VLAN List(C)", n->vlan_list.cached);
    kr_cache_print_bmp("VLAN List(T)", n->vlan_list.temp);
    return 0;
}
int p_pvlan_list(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\n");
    kr_cache_print_bmp("PVLAN List(C)", n->pvlan_list.cached);
    kr_cache_print_bmp("PVLAN List(T)", n->pvlan_list.temp);
    return 0;
}
int p_sgid(const intf_cache *n, uint32_t) { num_pair("SGID (C)", "SGID (T)", n->sgid, n->temp_sgid); return 0; }
// Shows only the slots in use, with the slot number in brackets. If slot 2 holds 5 in the cached
// copy and the rest are KR_SGID_NONE, the one line printed is for [2] with 5. With no slot in use,
// just the blank line remains.
int p_pinned(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\n");
    for (unsigned i = 0; i < 8; i++) {
        if (n->pinned_sgid[i] != KR_SGID_NONE)
            kr_rcli_print("%*s: [%u] \t%u\n", W, "Pinned SGID (C)", i, n->pinned_sgid[i]);
        if (n->temp_pinned_sgid[i] != KR_SGID_NONE)
            kr_rcli_print("%*s: [%u] \t%u\n", W, "Pinned SGID (T)", i, n->temp_pinned_sgid[i]);
    }
    return 0;
}
int p_iscsi(const intf_cache *n, uint32_t)
{
    num_pair("ISCSI Multipath Enable (C)", "ISCSI Multipath Enable (T)", n->iscsi_mp, n->temp_iscsi_mp);
    return 0;
}
int p_uufb(const intf_cache *n, uint32_t)
{
    word_pair("UUFB Override (C)", "UUFB Override (T)", n->uufb_override, n->temp_uufb_override, enabled_name);
    return 0;
}
// Bit 0 of the mask stands for the custom protocol and bits 1 to 4 for the named ones. A mask of 6
// prints "VRRP CARP " and stops; a mask of 9 prints "HSRP CUST-RP:" and goes on to the custom
// match fields.
void loop_block(const kr_loop_detect_cfg_t &r)
{
    const uint32_t m = r.proto_mask;
    kr_rcli_print("%*s: %s%s%s%s%s\n", 34, "Protocols", (m & 2) ? "VRRP " : "", (m & 4) ? "CARP " : "",
                  (m & 8) ? "HSRP " : "", (m & 16) ? "QUMA " : "", (m & 1) ? "CUST-RP:" : "");
    // The MAC range, address, protocol and port are shown for the custom protocol alone.
    if ((m & 1) == 0) return;
    const uint8_t *a = r.mac_first, *b = r.mac_last;
    kr_rcli_print("%*s: %02x:%02x:%02x:%02x:%02x:%02x-%02x:%02x:%02x:%02x:%02x:%02x\n", 38, "mac_range", a[0], a[1],
                  a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
    kr_rcli_print("%*s: %d.%d.%d.%d\n", 38, "dest_ip", r.dst_ip[0], r.dst_ip[1], r.dst_ip[2], r.dst_ip[3]);
    kr_rcli_print("%*s: %d, port_no: %d\n", 38, "ip_proto", (int)r.ip_proto, (int)r.port);
}
int p_loop(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\n", W, "Disable Loop Detect (C)");
    loop_block(n->loop_detect);
    kr_rcli_print("%*s:\n", W, "Disable Loop Detect (T)");
    loop_block(n->temp_loop_detect);
    return 0;
}
int p_l2lisp(const intf_cache *n, uint32_t)
{
    num_pair("L2 LISP Enable (C)", "L2 LISP Enable (T)", n->l2lisp_enable, n->temp_l2lisp_enable);
    return 0;
}
int p_l3vns(const intf_cache *n, uint32_t)
{
    num_pair("L3 VN Service Enable (C)", "L3 VN Service Enable (T)", n->l3vnservice_enable,
             n->temp_l3vnservice_enable);
    return 0;
}
// Uses learning_name, so a stored 0 shows as ENABLED.
int p_smac(const intf_cache *n, uint32_t)
{
    word_pair("Auto Static mac learning (C)", "Auto Static mac learning (T)", n->auto_smac_learning,
              n->temp_auto_smac_learning, learning_name);
    return 0;
}
// Packs the port security settings into one line per copy: E enable, L learn, M maximum addresses,
// A age time, AT age type, S sticky.
int p_psec(const intf_cache *n, uint32_t)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t|E-%d|L-%d|M-%d|A-%d|AT-%d|S-%d|\n", W, "PS Config (C)", (int)n->ps_enable,
                  (int)n->ps_learn, (int)n->ps_max_addr, (int)n->ps_age_time, (int)n->ps_age_type,
                  (int)n->ps_sticky);
    kr_rcli_print("%*s:\t|E-%d|L-%d|M-%d|A-%d|AT-%d|S-%d|\n", W, "PS Config (T)", (int)n->temp_ps_enable,
                  (int)n->temp_ps_learn, (int)n->temp_ps_max_addr, (int)n->temp_ps_age_time,
                  (int)n->temp_ps_age_type, (int)n->temp_ps_sticky);
    return 0;
}
int p_sgt(const intf_cache *n, uint32_t) { num_pair("SGT(C)", "SGT(T)", n->sgt, n->temp_sgt); return 0; }
int p_multi_mac(const intf_cache *n, uint32_t)
{
    num_pair("Multi MAC capable(C)", "Multi MAC capable(T)", n->multi_mac_capable, n->temp_multi_mac_capable);
    return 0;
}

}  // namespace

// Rows print in table order, which is not the order of the sub-type numbers: 51 comes before 38,
// and 13 near the end. The port section does not look at the sub-type, so moving a row moves its
// output.
const kr_intf_print_row_t kr_intf_cache_print_table[KR_INTF_PRINT_ROWS] = {
    {3, p_mode},      {4, p_mtu},        {5, p_autoneg}, {6, p_duplex}, {7, p_speed},     {8, p_state},
    {9, p_pc_ltl},    {10, p_native},    {11, p_vlan_list}, {12, p_pvlan_list}, {23, p_sgid},
    {24, p_pinned},   {36, p_iscsi},     {37, p_uufb},   {51, p_loop},  {38, p_l2lisp},   {52, p_l3vns},
    {50, p_smac},     {13, p_psec},      {61, p_sgt},    {64, p_multi_mac},
};

// Returns -1 only for a null cache. A nonzero cookie of another section's type prints a message
// and returns 0 before the cache is looked at.
int kr_intf_cfg_print_cache(kr_dov_cache_t *cache, uint32_t cookie)
{
    if (cookie != 0 && kr_cookie_type(cookie) != KR_CFG_TYPE_INTF) {
        kr_rcli_print("CFG TYPE not INTF_CONFIG, invalid cookie\n");
        return 0;
    }
    if (cache == nullptr) return -1;
    const uint32_t first = cookie != 0 ? kr_cookie_index(cookie) : 0;
    // The cookie index can be as large as 65535, so it is checked before it is used on the port
    // array. Leaving KR_INTF_CACHE_LTLS as the resume index records that no port is left.
    if (first >= KR_INTF_CACHE_LTLS) {
        cfg_rid_next = KR_INTF_CACHE_LTLS;
        return 0;
    }
    for (uint32_t ltl = first; ltl < KR_INTF_CACHE_LTLS; ltl++) {
        const intf_cache *node = cache->intf[ltl];
        // Ports without a node are skipped and use up no page.
        if (node == nullptr) continue;
        for (const kr_intf_print_row_t &row : kr_intf_cache_print_table) row.print(node, 0);
        if (cookie != 0) {
            // Resumes after the port just printed, not after the index asked for: starting at 10
            // with nodes only at 12 and 15, this page shows 12 and leaves 13.
            cfg_rid_next = (uint16_t)(ltl + 1);
            return 0;
        }
    }
    // Reached by a paged request when no port was found from the start index on. An unpaged
    // display leaves the resume word alone.
    if (cookie != 0) cfg_rid_next = KR_INTF_CACHE_LTLS;
    return 0;
}
