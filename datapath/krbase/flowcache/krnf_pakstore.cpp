// The per-port packet store: store records per key with their ring of 16
// slots, the clients' blocks, and the dump of a client.
#include "krnf_pakstore.h"

#include <cstring>

#include "kr_platform.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krnf_parser.h"
#include "krsched.h"

// Keeps a small block of bytes per client for each packet in flight, grouped by key. Registering a
// client finds or makes the store record of its key and hangs the client, with one block per slot,
// on that record. The first client to allocate for a packet moves the record's ring on and puts
// the slot into the packet's reference; later clients given that reference reach their own block
// at the same slot index. A client's use flag decides whether its block can be read back. The
// record goes with its last client.
#define NFPACKET_ERR(...) KR_LOG(kr_debug_print_krnetflow, KR_LVL_LOG, __VA_ARGS__)
#define DUMP(...) kr_log_print(2, 0x10, __VA_ARGS__)

kr_list_t kr_nf_pak_store_list;

namespace {

// Indexes into kr_nf_session_stats.counter, running from 85 to 91 in the order written, so a name
// put in the middle moves the counters after it.
enum : uint32_t {
    kClientRefInUse = 85, kClientRefNull, kPakRefNull, kAllocClientRefNull, kClearClientRefNull, kAllocFail,
    kCentralInfoMismatch,
};

void count_stat(uint32_t k) { kr_count_add(kr_nf_session_stats.counter[k], 1); }

bool list_made() { return (kr_nf_pak_store_list.flags & KR_LIST_VALID) != 0; }

void *zalloc(uint64_t size)
{
    // The heap takes a 32-bit size, so a larger request is refused rather than cut to its low
    // bits. With 16 slots, a block size of 268435456 needs more than 4294967295 bytes and gets
    // null.
    if (kr_netflow_heap == nullptr || size > UINT32_MAX) return nullptr;
    void *p = kr_heap_alloc(kr_netflow_heap, (uint32_t)size);
    if (p != nullptr) memset(p, 0, (size_t)size);
    return p;
}

// Takes an emptied store record off the list and frees it.
uint32_t drop_store(pak_info_t *info)
{
    const uint32_t rc = kr_nf_pak_store_list_remove(info->key, info);
    kr_list_destroy(&info->client_list);
    kr_heap_free(kr_netflow_heap, info);
    return rc;
}

// Blocks lie side by side in slot order: with a block size of 20, slot 3 starts at byte 60.
uint8_t *block_of(pak_client_t *c, const pak_slot_t *slot) { return c->blocks + (size_t)c->block_size * slot->id; }

}  // namespace

// Success is 3 and failure is 0 here, unlike the lookup and register calls, where 0 is success.
uint32_t kr_nf_pak_store_init(void)
{
    if (kr_list_create(&kr_nf_pak_store_list, 0, "Pak Store list", 0) != nullptr) return 3;
    NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Pak Store list creation failed\n", "kr_nf_pak_store_list_init");
    NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Error %d in pak_store_list_init\n", __func__, 1);
    return 0;
}

uint32_t kr_nf_pak_store_exit(void)
{
    if (list_made()) kr_list_destroy(&kr_nf_pak_store_list);
    return 3;
}

uint32_t kr_nf_pak_store_list_lookup(uint32_t key, pak_info_t **out)
{
    if (out != nullptr) *out = nullptr;
    if (!list_made()) return 9;
    for (kr_list_element_t *e = kr_nf_pak_store_list.head; e != nullptr; e = e->next) {
        auto *info = static_cast<pak_info_t *>(e->data);
        if (info->key == key) {
            if (out != nullptr) *out = info;
            return 0;
        }
    }
    return 9;
}

// The record must carry the key the caller names and its link must be on this list before it is
// unlinked. The record is not freed here; drop_store does that.
uint32_t kr_nf_pak_store_list_remove(uint32_t key, pak_info_t *info)
{
    if (info == nullptr || info->key != key) {
        kr_assert_bad("info->key == key", __FILE__, __LINE__);
        NFPACKET_ERR("NFPACKET_INV_ARGS %s/%d: KR_ASSERT FAILURE\n", __func__, __LINE__);
        return 1;
    }
    if (info->link.list != &kr_nf_pak_store_list) {
        NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Error removing pak store from list for LTL%d\n", __func__, (int)key);
        return 1;
    }
    kr_list_remove_element(&kr_nf_pak_store_list, &info->link);
    return 0;
}

// Returns 0 when done, 1 for list trouble, 2 without memory and 3 for a bad reference. *our_ref
// must be null on entry, so that a registered client is not overwritten and lost; it is set last
// and stays null on a failure.
uint32_t kr_nf_pak_store_register(pak_client_t **our_ref, const char *name, uint32_t block_size, uint32_t key)
{
    if (our_ref == nullptr) {
        NFPACKET_ERR("NFPACKET_INV_ARGS %s: client_ref is NULL\n", __func__);
        return 3;
    }
    if (*our_ref != nullptr) {
        kr_assert_bad("*our_ref == NULL", __FILE__, __LINE__);
        NFPACKET_ERR("NFPACKET_INV_ARGS %s/%d: KR_ASSERT FAILURE\n", __func__, __LINE__);
        return 3;
    }
    if (!list_made()) {
        NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Failure adding pak store to list for LTL%d\n", "kr_nf_pak_store_list_add",
                     (int)key);
        return 1;
    }
    pak_info_t *info = nullptr;
    if (kr_nf_pak_store_list_lookup(key, &info) != 0) {
        info = static_cast<pak_info_t *>(zalloc(sizeof(pak_info_t)));
        if (info == nullptr) {
            NFPACKET_ERR("NFPACKET_NO_MEM %s: Malloc failure for pak_info_t, LTL%d\n", __func__, (int)key);
            return 2;
        }
        if (kr_list_create(&info->client_list, 0, "Pak Store Client List", 0) == nullptr) {
            NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Failure adding pak store to list for LTL%d\n",
                         "kr_nf_pak_store_list_add", (int)key);
            kr_heap_free(kr_netflow_heap, info);
            NFPACKET_ERR("NFPACKET_INTERNAL_ERR %s: Error adding pak store to list for LTL%d\n", __func__, (int)key);
            return 1;
        }
        info->key = key;
        for (uint32_t i = 0; i < KR_NF_PAK_SLOTS; i++) info->slots[i].id = (uint16_t)i;
        info->link.data = info;
        kr_list_insert_element(&kr_nf_pak_store_list, kr_nf_pak_store_list.tail, &info->link);
    }
    // The blocks follow the record, 8-byte aligned.
    const uint64_t head = (sizeof(pak_client_t) + 7) / 8 * 8;
    auto *c = static_cast<pak_client_t *>(zalloc(head + (uint64_t)KR_NF_PAK_SLOTS * block_size));
    if (c == nullptr) {
        // A count of zero means the record was made in this call, as the last unregister drops its
        // record. Without this an empty record would stay on the list.
        if (info->clients == 0) drop_store(info);
        NFPACKET_ERR("NFPACKET_NO_MEM %s: Malloc failure for pak_client_t, LTL%d\n", __func__, (int)key);
        return 2;
    }
    c->block_size = block_size;
    c->store = info;
    c->blocks = reinterpret_cast<uint8_t *>(c) + head;
    // zalloc cleared the record, so leaving the last byte alone keeps the name NUL-terminated.
    if (name != nullptr) strncpy(c->name, name, KR_NF_PAK_NAME_SIZE - 1);
    c->link.data = c;
    kr_list_insert_element(&info->client_list, info->client_list.tail, &c->link);
    info->clients++;
    *our_ref = c;
    return 0;
}

uint32_t kr_nf_pak_store_unregister(pak_client_t **ref)
{
    if (ref == nullptr || *ref == nullptr) {
        NFPACKET_ERR("NFPACKET_INV_ARGS %s: client ref is NULL\n", __func__);
        return 3;
    }
    // The store is read before the client is freed. Dropping the record frees its slots too, so a
    // slot reference of this key must not be used after the last unregister.
    pak_client_t *c = *ref;
    pak_info_t *info = c->store;
    kr_list_remove_element(&info->client_list, &c->link);
    kr_heap_free(kr_netflow_heap, c);
    *ref = nullptr;
    if (info->clients > 0) info->clients--;
    if (info->clients == 0) return drop_store(info);
    return 0;
}

// With *pkt_ref null the ring moves on, from 0 to 1 for a record's first packet and from 15 back
// to 0. With a slot already there the ring stays, so the clients of one key share it. The block
// keeps the bytes of its last use, so the caller must fill it.
void *kr_nf_pak_store_get_ref_with_alloc(pak_client_t *client, pak_slot_t **pkt_ref)
{
    if (client == nullptr || pkt_ref == nullptr) {
        count_stat(kAllocClientRefNull);
        return nullptr;
    }
    pak_info_t *info = client->store;
    if (*pkt_ref == nullptr) {
        // 16 packets in flight per key: an older packet's slot is taken over.
        info->current = (info->current + 1) % KR_NF_PAK_SLOTS;
        pak_slot_t *slot = &info->slots[info->current];
        slot->store = info;
        slot->ref = pkt_ref;
        *pkt_ref = slot;
        // Without this a client that has stored nothing yet for the new packet would read the
        // older packet's block as its own.
        for (kr_list_element_t *e = info->client_list.head; e != nullptr; e = e->next)
            static_cast<pak_client_t *>(e->data)->in_use[info->current] = 0;
    }
    pak_slot_t *slot = *pkt_ref;
    if (slot->store != info) {
        count_stat(kCentralInfoMismatch);
        return nullptr;
    }
    client->in_use[slot->id] = 1;
    return block_of(client, slot);
}

void *kr_nf_pak_store_get_ref(pak_client_t *client, pak_slot_t *ref)
{
    if (client == nullptr || ref == nullptr) {
        count_stat(kClientRefNull);
        return nullptr;
    }
    if (ref->store != client->store) {
        count_stat(kCentralInfoMismatch);
        return nullptr;
    }
    // This client has not taken the slot for the current packet, or has cleared it.
    if (client->in_use[ref->id] == 0) {
        count_stat(kClientRefInUse);
        return nullptr;
    }
    return block_of(client, ref);
}

void kr_nf_pak_store_clear_ref(pak_client_t *client, pak_slot_t *ref)
{
    if (client == nullptr || ref == nullptr || ref->id >= KR_NF_PAK_SLOTS) {
        count_stat(kClearClientRefNull);
        return;
    }
    client->in_use[ref->id] = 0;
}

// Cuts the link between packet and slot on both sides. The clients' use flags stay as they are
// until the ring gives the slot out again.
pak_slot_t *kr_nf_pak_store_clear(pak_slot_t **pkt_ref)
{
    if (pkt_ref == nullptr || *pkt_ref == nullptr) {
        count_stat(kPakRefNull);
        return nullptr;
    }
    pak_slot_t *slot = *pkt_ref;
    slot->ref = nullptr;
    *pkt_ref = nullptr;
    return slot;
}

uint32_t kr_nf_pak_store_show_pak(pak_slot_t *ref)
{
    DUMP("XTY Packet Storage:\n");
    if (ref == nullptr || ref->store == nullptr) {
        DUMP("  System is not in use\n");
        return 0;
    }
    DUMP("  XTY Packet ID:    %4d\n  Packet References:\n", (int)ref->id);
    for (kr_list_element_t *e = ref->store->client_list.head; e != nullptr; e = e->next) {
        auto *c = static_cast<pak_client_t *>(e->data);
        uint32_t first = 0;
        // A block shorter than four bytes is shown as 0 instead of being read past its end.
        if (c->block_size >= 4) memcpy(&first, block_of(c, ref), 4);
        DUMP("    %s: 0x%x\n", c->name, first);
    }
    return 0;
}

uint32_t kr_nf_dump_pak_client(const pak_client_t *c)
{
    if (c == nullptr) {
        DUMP("Pak Store not created\n");
        return 1;
    }
    DUMP("Pak Store for Client: %s\n", c->name);
    DUMP("   Block Size:          %d\n", (int)c->block_size);
    DUMP("   Central Info. ID:    %d\n", (int)c->store->current);
    DUMP("   Central Info. KEY:   %d\n", (int)c->store->key);
    DUMP("   Central Info. #cln:  %d\n", (int)c->store->clients);
    // The flags are set to 0 or 1, so the longest piece, "Use15[1] ", is 9 characters and 12 a
    // slot leaves room to spare.
    char flags[KR_NF_PAK_SLOTS * 12 + 1] = {};
    size_t at = 0;
    for (uint32_t i = 0; i < KR_NF_PAK_SLOTS; i++)
        at += (size_t)snprintf(flags + at, sizeof flags - at, "Use%d[%d] ", (int)i, (int)c->in_use[i]);
    DUMP("   In Use:              %s\n", flags);
    return 0;
}
