// The agent's operations on the LISP map cache: its cache messages (through
// op 441), the reads and counter collection of op 460, the deletes of op
// 471, the re-registration of op 482 and the ageing of op 485.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlisp_mapcache.h"
#include "krlog.h"
#include "krporttable.h"

#define OPS_ERR(...) KR_LOG(kr_debug_print_krlispmapcache, KR_LVL_LOG, __VA_ARGS__)
#define OPS_TRACE(...) KR_LOG(kr_debug_print_krlispmapcache, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

lisp_prefix host_prefix(uint32_t addr, uint32_t length = 32)
{
    lisp_prefix p{};
    p.family = LISP_AF_IPV4;
    p.address.ip4 = addr;
    p.length = length;
    return p;
}

lisp_lockcachetype *entry_of_node(pt_node *n) { return static_cast<lisp_lockcachetype *>(n->data); }

bool ipv4_ready(void) { return lisp_mapcache != nullptr && lisp_ipv4_mcache_pool != nullptr && lisp_ip_ptrie_lock != nullptr; }

// Selection 1 keeps local mappings only, 2 remote only, anything else both.
bool selected(uint8_t selection, const lisp_mapping &m)
{
    if (selection == 1) return m.local != 0;
    if (selection == 2) return m.local == 0;
    return true;
}

// Writes one mapping into the reply (bytes 28 to 51, cleared first); with
// 'clear', a remote mapping's counters restart. The entry's lock is held.
void fill_reply(uint8_t *q, lisp_mapping &m, bool clear)
{
    memset(q + 28, 0, 24);
    kr_put_le32(q + 28, m.prefix.address.ip4);
    q[32] = m.local != 0 ? 1 : 0;
    if (m.local != 0) {
        memcpy(q + 36, m.mac, 6);
        kr_put_le16(q + 42, m.vlan);
        kr_put_le32(q + 44, m.ltl);
        const kr_port_entry_t *e = kr_get_valid_port_entry(m.ltl);
        kr_put_le32(q + 48, e != nullptr ? kr_word_get(e->lisp_info[0]) : 0);
        return;
    }
    kr_put_le32(q + 36, m.locator.family == LISP_AF_IPV4 ? m.locator.address.ip4 : 0);
    q[40] = m.state;
    kr_put_le32(q + 44, m.decap_pkts);
    kr_put_le32(q + 48, m.encap_pkts);
    if (clear) m.decap_pkts = m.encap_pkts = 0;
}

// Calls 'visit' with the EID of each local mapping in trie order until it
// returns false. Holds the trie's read lock for the walk and each entry's
// lock only while its fields are read, so 'visit' runs under the first alone.
template <class Visit>
void walk_local_eids(Visit visit)
{
    vmk_SpinlockReadLock(lisp_ip_ptrie_lock);
    uint8_t key[4] = {};
    uint32_t bitlen = 0;
    pt_parent_stack stack;
    stack.count = 0;
    stack.current = nullptr;
    for (pt_node *n = pt_get_first_node(lisp_mapcache->ipv4.root, key, &bitlen, &stack); n != nullptr;
         n = pt_get_next_node(lisp_mapcache->ipv4.root, key, &bitlen, &stack)) {
        lisp_lockcachetype *e = entry_of_node(n);
        vmk_SpinlockLock(e->lock);
        const bool local = e->mapping.local != 0;
        const uint32_t eid = e->mapping.prefix.address.ip4;
        vmk_SpinlockUnlock(e->lock);
        if (local && !visit(eid)) break;
    }
    vmk_SpinlockReadUnlock(lisp_ip_ptrie_lock);
}

}  // namespace

void kr_lisp_mapcache_handle_op(const void *msg)
{
    const char *fn = "kr_lisp_mapcache_handle_op";
    if (msg == nullptr) return;
    const uint8_t *p = static_cast<const uint8_t *>(msg);
    const uint32_t op = kr_get_le32(p), eid = kr_get_le32(p + 4), length = kr_get_le32(p + 8);
    const uint32_t action = kr_get_le32(p + 12), rloc = kr_get_le32(p + 16);
    const lisp_prefix prefix = host_prefix(eid, length);
    lisp_locator locator{};
    locator.family = LISP_AF_IPV4;
    locator.address.ip4 = rloc;
    const uint32_t own = kr_lisp_get_rloc_ip();

    if (op == KR_LISP_CACHE_DEL_ALL_REMOTE) {
        lisp_delete_all_remote_mappings(lisp_mapcache, 1);
        return;
    }
    if (op == KR_LISP_CACHE_DEL_DYN_EID) {
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &prefix, 1);
        if (m == nullptr) return;
        const bool local = m->local != 0;
        lisp_unlock_cache_entry(m, 1);
        if (local) {
            OPS_TRACE("%s: Found local map-cache entry. Re-register %s\n", fn, ip_print_addr(eid));
            kr_lisp_register_ipv4_eid(0, eid, own);
        }
        return;
    }
    // A mapping that points at this host would loop: the mapping system is
    // stale, so the site that sent it is told to refresh it instead.
    if (own != 0 && rloc == own) {
        OPS_TRACE("%s: Got mapping for EID %s as our own RLOC. Send an SMR.\n", fn, ip_print_addr(eid));
        kr_lisp_send_ipv4_smr(own, own, kr_lisp_get_any_ipv4_local_eid(), eid, 0);
        return;
    }
    if (op == KR_LISP_CACHE_ADD) {
        const uint8_t state = action == KR_LISP_ACTION_ENCAP    ? LISP_STATE_COMPLETE
                              : action == KR_LISP_ACTION_NATIVE ? LISP_STATE_FWD_NATIVE
                                                                : LISP_STATE_UNKNOWN;
        if (state == LISP_STATE_UNKNOWN ||
            lisp_add_mapping_remote(lisp_mapcache, &prefix, &locator, state, 0, 1, 1500, 0, 1) != 1)
            OPS_TRACE("Failed to add remote EID to map-cache. Ignoring this\n");
    } else if (op == KR_LISP_CACHE_DEL) {
        if (lisp_delete_mapping(lisp_mapcache, &prefix, &locator) != 1)
            OPS_TRACE("Failed to del remote EID to map-cache. Ignoring this\n");
    }
}

uint32_t kr_lisp_get_any_ipv4_local_eid(void)
{
    if (!ipv4_ready()) return 0;
    uint32_t eid = 0;
    walk_local_eids([&](uint32_t a) {
        eid = a;
        return false;
    });
    return eid;
}

uint32_t kr_get_lisp_mapcache(uint32_t, void *buf)
{
    uint8_t *q = static_cast<uint8_t *>(buf);
    if (q == nullptr) return KR_LISP_MCQ_END;
    memset(q + 20, 0, 4);
    if (!ipv4_ready()) return KR_LISP_MCQ_END;
    q[20] = 1;
    const uint8_t selection = q[0], flags = q[8];
    const bool clear = (flags & 0x2) != 0;

    if ((flags & 0x1) == 0) {
        kr_put_le32(q + 24, lisp_mapcache->ipv4.count);
        const lisp_prefix p = host_prefix(kr_get_le32(q + 4));
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        if (m == nullptr) return KR_LISP_MCQ_END;
        if (!selected(selection, *m)) {
            lisp_unlock_cache_entry(m, 1);
            return KR_LISP_MCQ_END;
        }
        fill_reply(q, *m, clear);
        lisp_unlock_cache_entry(m, 1);
        return 0;
    }

    // The cursor is the full prefix, key and length, so that a prefix of the
    // same address and another length is the next one, not the end.
    uint8_t key[4] = {};
    uint32_t bitlen = 0;
    const bool resume = kr_get_le32(q + 4) != 0;
    if (resume) {
        memcpy(key, q + 12, 4);
        bitlen = kr_get_le32(q + 16);
    }
    uint32_t rc = KR_LISP_MCQ_END;
    vmk_SpinlockWriteLock(lisp_ip_ptrie_lock);
    kr_put_le32(q + 24, lisp_mapcache->ipv4.count);
    pt_node *root = lisp_mapcache->ipv4.root;
    pt_node *n = resume ? pt_get_next_node(root, key, &bitlen, nullptr) : pt_get_first_node(root, key, &bitlen, nullptr);
    for (; n != nullptr; n = pt_get_next_node(root, key, &bitlen, nullptr)) {
        lisp_lockcachetype *e = entry_of_node(n);
        vmk_SpinlockLock(e->lock);
        if (!selected(selection, e->mapping)) {
            vmk_SpinlockUnlock(e->lock);
            continue;
        }
        fill_reply(q, e->mapping, clear);
        vmk_SpinlockUnlock(e->lock);
        memcpy(q + 52, key, 4);
        kr_put_le32(q + 56, bitlen);
        rc = 0;
        break;
    }
    vmk_SpinlockWriteUnlock(lisp_ip_ptrie_lock);
    return rc;
}

uint32_t kr_delete_lisp_mapcache(uint32_t, const void *buf)
{
    const uint8_t *q = static_cast<const uint8_t *>(buf);
    if (q == nullptr) return 0;
    if (q[0] == 0) {
        lisp_delete_all_remote_mappings(lisp_mapcache, 1);
    } else if (q[0] == 1) {
        const lisp_prefix p = host_prefix(kr_get_le32(q + 4));
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        if (m == nullptr) return 0;
        const bool remote = m->local == 0;
        lisp_unlock_cache_entry(m, 1);
        if (remote) lisp_delete_mapping(lisp_mapcache, &p, nullptr);
    }
    return 0;
}

uint32_t kr_lisp_reg_local_eids(uint32_t, const void *buf)
{
    const char *fn = "kr_lisp_reg_local_eids";
    const uint8_t *q = static_cast<const uint8_t *>(buf);
    if (q == nullptr) {
        OPS_ERR("LISPMAPCACHEAPI_INV_ARGS %s: Failed to re-reg EIDs, invalid parameters\n", fn);
        return 2;
    }
    if (kr_lisp_get_rloc_usability() != 1) {
        OPS_TRACE("Failed to re-reg EIDs, RLOC is unusable\n");
        return 2;
    }
    // The IPv6 half is never made: it has nothing to register.
    if (q[0] == 0 || !ipv4_ready()) return 0;
    const uint32_t rloc = kr_lisp_get_rloc_ip();
    walk_local_eids([&](uint32_t eid) {
        kr_lisp_register_ipv4_eid(0, eid, rloc);
        return true;
    });
    return 0;
}

uint32_t kr_age_lisp_mapcache(uint32_t, const void *buf)
{
    const uint8_t *q = static_cast<const uint8_t *>(buf);
    if (q != nullptr) lisp_age_mappings(lisp_mapcache, q[0] & 0x3);
    return 0;
}
