// The per-port packet store: for each key (an LTL) a ring of 16 packet
// slots; a packet holds a reference to one slot, and every client registered
// for the key owns one block per slot for its private state of that packet.
// No feature registers yet and the module start does not make the list, so
// the store is empty and operation 295 says so; misuse is counted in the
// flow-monitoring statistics and never stops a packet.
//
// Locking: registration and the list run on the control path, one call at a
// time; a slot is claimed on the packet path of the key's port.
#pragma once

#include <cstdint>

#include "krlist.h"

constexpr uint32_t KR_NF_PAK_SLOTS = 16;
constexpr uint32_t KR_NF_PAK_NAME_SIZE = 64;

struct pak_info_t;

// One slot of a store record; a packet's reference points at one.
struct pak_slot_t {
    uint16_t id;
    pak_info_t *store;       // set when claimed
    pak_slot_t **ref;        // the packet's reference field that holds the slot
};

struct pak_info_t {
    kr_list_element_t link;  // in "Pak Store list"
    uint32_t key;
    uint32_t current;        // the slot claimed last, "Pak ID"
    uint16_t clients;
    kr_list_t client_list;   // "Pak Store Client List"
    pak_slot_t slots[KR_NF_PAK_SLOTS];
};

struct pak_client_t {
    char name[KR_NF_PAK_NAME_SIZE];
    kr_list_element_t link;  // in its store's client list
    pak_info_t *store;
    uint32_t in_use[KR_NF_PAK_SLOTS];
    uint32_t block_size;
    uint8_t *blocks;         // 16 x block size bytes, allocated with the record
};

extern kr_list_t kr_nf_pak_store_list;

// 3 made; 0 when the list cannot be made.
uint32_t kr_nf_pak_store_init(void);
// 3.
uint32_t kr_nf_pak_store_exit(void);
// 0 registered; 1 listing a new store failed; 2 no memory; 3 bad argument.
uint32_t kr_nf_pak_store_register(pak_client_t **our_ref, const char *name, uint32_t block_size, uint32_t key);
// 0; 1 removing the emptied store failed; 3 null.
uint32_t kr_nf_pak_store_unregister(pak_client_t **ref);
// The client's block for the packet's slot, claiming one first when the
// packet holds none; null for a null client.
void *kr_nf_pak_store_get_ref_with_alloc(pak_client_t *client, pak_slot_t **pkt_ref);
// The client's block for the slot, or null (counted).
void *kr_nf_pak_store_get_ref(pak_client_t *client, pak_slot_t *ref);
void kr_nf_pak_store_clear_ref(pak_client_t *client, pak_slot_t *ref);
// Releases the packet's slot: the slot, or null when it held none.
pak_slot_t *kr_nf_pak_store_clear(pak_slot_t **pkt_ref);
// 0 with the store of the key; 9 none.
uint32_t kr_nf_pak_store_list_lookup(uint32_t key, pak_info_t **out);
// 0 removed; 1 failure.
uint32_t kr_nf_pak_store_list_remove(uint32_t key, pak_info_t *info);
// Console lines of the packet's slot: 0.
uint32_t kr_nf_pak_store_show_pak(pak_slot_t *ref);
// The dump of one client (operation 295): 0; 1 for none.
uint32_t kr_nf_dump_pak_client(const pak_client_t *client);
