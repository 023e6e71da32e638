// The private-VLAN section (paged, ten nodes a page) and the static-MAC
// section (whole, nothing when paged) of the cache display.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krcache_show.h"
#include "rix_cli.h"

#if __has_include("krvlan_caches.h")
#include "krvlan_caches.h"
// Prints the per-VLAN parts of the cache, looking up one node per VLAN index through
// kr_get_vlan_cache_node. The node layouts come from an optional header, and this switch is set
// only when it exists; without it the page positions still advance but no node contents are
// printed. The private-VLAN printer takes its start from the cookie and leaves the next index in
// cfg_rid_next. The MAC printer hands each node's two lists to print_mac_list, which turns flag
// bytes into words with the two flag printers.
#define KR_SHOW_VLAN_NODES 1
#endif

namespace {
constexpr int W = 30;
constexpr uint32_t KR_PVLAN_LAST_INDEX = 4102;
constexpr uint32_t KR_PVLAN_PAGE_NODES = 10;

// Its only callers are compiled with the node layouts, hence the attribute that silences the
// unused warning otherwise.
[[maybe_unused]] const char *pvlan_type_name(uint32_t t)
{
    switch (t) {
    case 0: return "normal";
    case 3: return "primary";
    case 4: return "Isolated";
    case 5: return "Community";
    default: return "Unknown";
    }
}

// The names of the set bits, ", " between them, within the 63 characters of 'text'.
void flag_names(uint32_t bits, const uint32_t *order, const char *const *names, size_t n, char text[64])
{
    // Clearing the text first means no set bits give an empty string, which callers test before
    // printing brackets.
    memset(text, 0, 64);
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        if ((bits & (1u << order[i])) == 0) continue;
        int w = snprintf(text + len, 64 - len, "%s%s", len > 0 ? ", " : "", names[i]);
        if (w < 0) break;
        len += (size_t)w;
        // snprintf returns the length it wanted, not what it wrote, so len can pass the buffer's
        // end. Stopping here keeps 64 - len from wrapping round to a huge size on the next turn.
        if (len >= 63) {
            len = 63;
            break;
        }
    }
    text[63] = '\0';
}

}  // namespace

void kr_print_mac_flag(uint8_t mac_flags, char text[64])
{
    // Each entry is the bit number of the name at the same place, and this sets the printing
    // order. Flags 0x05, bits 0 and 2, give "PVLAN, STATIC".
    static const uint32_t order[] = {2, 3, 4, 0, 1};
    static const char *const names[] = {"PVLAN", "SECURE", "DROP", "STATIC", "DYNAMIC"};
    flag_names(mac_flags, order, names, 5, text);
}

void kr_print_cache_flag(uint8_t cache_flags, char text[64])
{
    static const uint32_t order[] = {0, 1, 2};
    static const char *const names[] = {"PROCESSED", "DIRTY", "DELAYED DELETE"};
    flag_names(cache_flags, order, names, 3, text);
}

int kr_pvlan_cfg_print_cache(kr_dov_cache_t *cache, uint32_t cookie)
{
    if (cookie != 0 && kr_cookie_type(cookie) != KR_CFG_TYPE_PVLAN) {
        kr_rcli_print("CFG TYPE not PVLAN_CONFIG, invalid cookie\n");
        return 0;
    }
    if (cache == nullptr) return -1;
    // A whole display starts at VLAN 1, a paged one at whatever index the cookie carries.
    const uint32_t first = cookie != 0 ? kr_cookie_index(cookie) : 1;
    if (first > KR_PVLAN_LAST_INDEX) {
        // Held below 65,536 so that the next cookie never wraps back to the first page.
        cfg_rid_next = (uint16_t)(first < 0xFFFF ? first + 1 : 0xFFFF);
        return 0;
    }
    uint32_t shown = 0;
    for (uint32_t i = first; i <= KR_PVLAN_LAST_INDEX; i++) {
        const void *p = kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_PVLAN, i);
        if (p == nullptr) continue;
#ifdef KR_SHOW_VLAN_NODES
        const kr_pvlan_cache_node_t *n = static_cast<const kr_pvlan_cache_node_t *>(p);
        kr_rcli_print("\n");
        kr_rcli_print("PVLAN Configuration for %2d\n", (int)i);
        kr_rcli_print("---------------------------\n");
        kr_rcli_print("%*s:\t%d\n", W, "Primary VLAN(C)", (int)n->primary);
        kr_rcli_print("%*s:\t%d\n", W, "Primary VLAN(T)", (int)n->temp_primary);
        kr_rcli_print("%*s:\t%s\n", W, "Association(C)", pvlan_type_name(n->type));
        kr_rcli_print("%*s:\t%s\n", W, "Association(T)", pvlan_type_name(n->temp_type));
#endif
        // Only nodes that exist count towards the page, and only when paged. With nodes for VLANs
        // 1 to 12, a page from index 1 shows 1 to 10 and leaves 11; the next shows 11 and 12 and
        // leaves 4104.
        if (cookie != 0 && ++shown == KR_PVLAN_PAGE_NODES) {
            cfg_rid_next = (uint16_t)(i + 1);
            return 0;
        }
    }
    // Lies beyond the last index, so a call that resumes from it prints nothing and takes the
    // early return above.
    if (cookie != 0) cfg_rid_next = KR_PVLAN_LAST_INDEX + 2;
    return 0;
}

#ifdef KR_SHOW_VLAN_NODES
namespace {

// Prints one MAC list from raw entry bytes read at fixed offsets. The cached argument changes only
// the label spacing, not which fields are shown.
void print_mac_list(kr_int32_list_t *list, bool cached)
{
    for (uint32_t k = kr_int32_list_next(list, 0); k != 0; k = kr_int32_list_next(list, k)) {
        uint8_t e[KR_SMAC_ENTRY_SIZE] = {};
        // An entry too large for the buffer, or one that can't be read, is skipped and the walk
        // goes on with the next key.
        if (list->data_size > sizeof e || kr_int32_list_get_data(list, k, e) != 0) continue;
        const uint8_t *m = e + KR_SMAC_OFF_MAC;
        char text[64];
        kr_rcli_print(cached ? "SWBD         : %d \n" : "SWBD        : %d \n", (int)kr_get_le32(e + KR_SMAC_OFF_SWBD));
        kr_rcli_print(cached ? "MAC address  : %02x%02x:%02x%02x:%02x%02x \n"
                             : "MAC address : %02x%02x:%02x%02x:%02x%02x \n",
                      m[0], m[1], m[2], m[3], m[4], m[5]);
        kr_rcli_print(cached ? "MAC Flag     : %d " : "MAC Flag    : %d ", (int)e[KR_SMAC_OFF_FLAGS]);
        kr_print_mac_flag(e[KR_SMAC_OFF_FLAGS], text);
        if (text[0] != '\0') kr_rcli_print("(%s)\n", text);
        kr_rcli_print(cached ? "Ltl          : %d \n" : "Ltl         : %d \n", (int)kr_get_le32(e + KR_SMAC_OFF_LTL));
        const uint8_t cf = e[KR_SMAC_OFF_CACHE_FLAGS];
        kr_rcli_print(cached ? "Cache Flags  : %d " : "Cache Flags : %d ", (int)cf);
        kr_print_cache_flag(cf, text);
        if (text[0] != '\0') kr_rcli_print("(%s)\n", text);
        kr_rcli_print("\n");
    }
}

}  // namespace
#endif

int kr_vlan_mac_print_cache(kr_dov_cache_t *cache, uint32_t cookie)
{
    // Tested before the cache pointer, so a paged call returns 0 even without a cache and leaves
    // cfg_rid_next as it was.
    if (cookie != 0) return 0;
    if (cache == nullptr) return -1;
    kr_rcli_print("\nMAC Configuration\n");
    kr_rcli_print("-------------------\n");
#ifdef KR_SHOW_VLAN_NODES
    // VLANs without a node are passed over in silence; a node with two empty lists still prints
    // its headings, with NIL under each.
    for (uint32_t v = 1; v <= KR_PVLAN_LAST_INDEX; v++) {
        auto *n = static_cast<kr_vlan_mac_node_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_MAC, v));
        if (n == nullptr) continue;
        kr_rcli_print("\nMACs for VLAN %d \n", (int)v);
        kr_rcli_print("-------------------");
        kr_rcli_print("\nNumber of MACs in cached list for vlan %d: %d \n", (int)v, (int)kr_int32_list_count(&n->cached));
        kr_rcli_print("\nNumber of MACs in temp list for vlan %d: %d \n", (int)v, (int)kr_int32_list_count(&n->temp));
        kr_rcli_print("\nCached list of MACs: \n");
        kr_rcli_print("--------------------\n");
        if (kr_int32_list_count(&n->cached) == 0) kr_rcli_print("NIL\n");
        print_mac_list(&n->cached, true);
        kr_rcli_print("\nTemp list of MACs: \n");
        kr_rcli_print("------------------\n");
        if (kr_int32_list_count(&n->temp) == 0) kr_rcli_print("NIL\n");
        print_mac_list(&n->temp, false);
    }
#endif
    kr_rcli_print("\n");
    return 0;
}
