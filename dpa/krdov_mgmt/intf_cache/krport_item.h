// What every per-port item of the interface cache shares: how a value is
// stored on update, what apply and switch program into the port configuration
// record, and how a query finds the node of the supervisor that asked.
//
// An item keeps a cached value (what its supervisor configured) and a
// temporary value (what it re-sent during the current replay) in the node.
// Its default is what apply programs for a value that was not re-sent; its
// default set is the values that mean "nothing configured": the default, and
// 0 unless the item says otherwise. Switch counts two values of the set as
// equal; apply leaves a value of the set alone when it was not re-sent.
// Programming v writes v and its flag into the record and sets *changed; at
// apply the cached value becomes v as well.
//
// A scalar item (one value of 1, 2 or 4 bytes) is a kr_port_item_t and five
// one-line row operations (KR_PORT_ITEM_ROWS). Items with larger values use
// the same steps: the update helpers, kr_port_apply_choose and
// kr_port_switch_programs, with comparisons of their own.
//
// Locking: none; the agent's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdov_cache.h"
#include "krport_cfg_rec.h"
#include "krport_items.h"
#include "mts.h"

struct dov_info;

// Where a pair of values lives in the node: cached, then temporary, each
// 'width' bytes (1, 2 or 4; 4-byte values may be signed and are kept as
// their 32 bits).
struct kr_port_pair_t {
    uint16_t cached;
    uint16_t temp;
    uint8_t width;
};
#define KR_PORT_PAIR(c, t)                                                                     \
    kr_port_pair_t                                                                             \
    {                                                                                          \
        (uint16_t)offsetof(intf_cache, c), (uint16_t)offsetof(intf_cache, t),                  \
            (uint8_t)(sizeof(intf_cache::c) == sizeof(intf_cache::t) ? sizeof(intf_cache::c) : 0) \
    }

// A record field: offset, width (1, 2 or 4, little-endian) and flag.
struct kr_port_rec_field_t {
    uint32_t off;
    uint8_t width;
    uint8_t flag;
};

// The traces of a scalar item. Arguments: updated texts (LTL, value);
// apply_values (processed, differs, cached, temporary); push texts (value);
// switch_values (differs, old owner's, new owner's). Null texts are not
// written.
struct kr_port_item_texts_t {
    const char *temp_updated;
    const char *updated;
    const char *apply_values;
    const char *reprog;
    const char *push_default;
    const char *push_resent;
    const char *no_change;      // re-sent as cached
    const char *switch_values;
    const char *switch_push;
    const char *apply_entry = nullptr;   // with the operation's name, before its argument checks
};

struct kr_port_item_t {
    uint32_t sub_type;   // also its bit in the processed bitmap
    uint32_t *debug;     // the item's debug switch
    kr_port_pair_t pair;
    kr_port_rec_field_t rec;
    uint32_t dflt;
    uint8_t zero_is_default;   // 0 is in the default set besides dflt
    uint32_t rest;             // the temporary value outside a replay
    kr_port_item_texts_t text;
    // The change test of update (traced only), apply and switch; null is
    // inequality. 'ltl' is the node's.
    int (*differs)(uint32_t old_value, uint32_t new_value, uint32_t ltl);
    // Apply compares the cached value with the temporary one also when the
    // item was not re-sent (its temporary value then rests at 'rest').
    uint8_t compare_unsent = 0;
    // Switch programs any change, also between two values of the default set.
    uint8_t switch_any_change = 0;
};

// ---- Values ----------------------------------------------------------------------

uint32_t kr_port_item_cached(const kr_port_item_t *it, const intf_cache *node);
uint32_t kr_port_item_temp(const kr_port_item_t *it, const intf_cache *node);
void kr_port_item_set_cached(const kr_port_item_t *it, intf_cache *node, uint32_t v);
void kr_port_item_set_temp(const kr_port_item_t *it, intf_cache *node, uint32_t v);
bool kr_port_item_is_default(const kr_port_item_t *it, uint32_t v);
// Programs 'v': the record's field and flag, *changed; the cached value of
// 'node' too unless 'node' is null (switch changes no node).
void kr_port_item_program(const kr_port_item_t *it, intf_cache *node, kr_port_config_t *rec, uint8_t *changed,
                          uint32_t v);

// ---- The five operations of a scalar item ------------------------------------------
// 'fn' names the row operation in traces.

int kr_port_item_update(const kr_port_item_t *it, const char *fn, intf_cache *node, kr_cfg_spec_t *item);
int kr_port_item_apply(const kr_port_item_t *it, const char *fn, intf_cache *node, kr_port_config_t *rec,
                       uint8_t *changed);
int kr_port_item_switch(const kr_port_item_t *it, const char *fn, intf_cache *from, intf_cache *to,
                        kr_port_config_t *rec, uint8_t *changed);
int kr_port_item_temp_cleanup(const kr_port_item_t *it, intf_cache *node, uint32_t update);
int kr_port_item_delete(const kr_port_item_t *it, intf_cache *node);

// The row operations kr_<stem>_*_cache of a scalar item described by 'desc'.
#define KR_PORT_ITEM_ROWS(stem, desc)                                                                 \
    int kr_##stem##_update_cache(intf_cache *node, kr_cfg_spec_t *item)                               \
    {                                                                                                 \
        return kr_port_item_update(&(desc), __func__, node, item);                                    \
    }                                                                                                 \
    int kr_##stem##_delete_cache(intf_cache *node) { return kr_port_item_delete(&(desc), node); }     \
    int kr_##stem##_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)            \
    {                                                                                                 \
        return kr_port_item_apply(&(desc), __func__, node, rec, changed);                             \
    }                                                                                                 \
    int kr_##stem##_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed) \
    {                                                                                                 \
        return kr_port_item_switch(&(desc), __func__, from, to, rec, changed);                        \
    }                                                                                                 \
    int kr_##stem##_temp_cleanup_cache(intf_cache *node, uint32_t update)                             \
    {                                                                                                 \
        return kr_port_item_temp_cleanup(&(desc), node, update);                                      \
    }

// Outside the row operations (a port-channel member leaving, say): 'v' into
// the temporary value, marked re-sent, when 'replay' (answer 1), else into
// the cached value (answer 0).
int kr_port_item_reset(const kr_port_item_t *it, intf_cache *node, uint32_t replay, uint32_t v);
// Makes the next apply of 'cache' push every node's re-sent value that
// differs from 'v': every cached value becomes 'v' and every node counts as
// touched and the item as re-sent. 'text' traces each node with its LTL and
// both values. 0; -1 (all bits) for a null cache.
uint32_t kr_port_item_force_reprog(const kr_port_item_t *it, kr_dov_cache_t *cache, uint32_t v, const char *fn,
                                   const char *text);

// ---- Steps shared with the items that are not scalars ---------------------------------

// Traces whether the value changes and who sent it; 1 when the sender is
// replaying.
int kr_port_update_begin(uint32_t debug, const char *fn, int changed, const kr_cfg_spec_t *item);
// A value re-sent during the replay: the node is touched, the sub type's bit set.
void kr_port_mark_resent(intf_cache *node, uint32_t sub_type);
// Outside a replay, after the cached value was stored: 0 when the sender may
// configure (the caller programs the data path now), else 1.
int kr_port_update_result(uint32_t debug, const char *fn, const kr_cfg_spec_t *item);
// Traces the node's flag word and processed bits.
void kr_port_update_end(uint32_t debug, const char *fn, const intf_cache *node);
// Missing arguments of a row operation, under bit 0x01.
void kr_port_bad_args(uint32_t debug, const char *fn);
inline bool kr_port_processed(const intf_cache *node, uint32_t sub_type)
{
    return bmp4096_is_bit_set(&node->processed, (int)sub_type) != 0;
}
inline void kr_port_clear_processed(intf_cache *node, uint32_t sub_type)
{
    bmp4096_clear_bit(&node->processed, (int)sub_type);
}

// What apply does with one item of a touched node.
enum kr_port_apply_choice_t {
    KR_PORT_APPLY_NOTHING,
    KR_PORT_APPLY_TEMP,      // the re-sent value
    KR_PORT_APPLY_DEFAULT,
};
// reprog: the node's reprogram flag; processed: re-sent in this replay;
// cached_is_default: the cached value is in the default set; differs: the
// cached and temporary values differ.
kr_port_apply_choice_t kr_port_apply_choose(bool reprog, bool processed, bool cached_is_default, bool differs);
// The same for an item that compares also what was not re-sent: a cached
// value of the default set is still replaced by a differing temporary value.
kr_port_apply_choice_t kr_port_apply_choose_unsent(bool reprog, bool processed, bool cached_is_default,
                                                   bool differs);
// Whether switch programs the new owner's value.
bool kr_port_switch_programs(bool reprog, bool both_default, bool differs);

// ---- Items whose value is a block ---------------------------------------------------
// A value of 'size' bytes (1 to 24) copied, compared and programmed whole; its
// default is all zero. Where an item departs from the scalar items, its
// descriptor says so.

// What an item may trace at each step of its operations (a, b: values; x, y:
// numbers). An item's note function writes its own texts for the steps it
// traces and ignores the others.
enum kr_port_note_t {
    KR_PORT_NOTE_ENTER,            // an operation begins (before its argument check)
    KR_PORT_NOTE_UPDATE_VALUES,    // a: cached, b: received
    KR_PORT_NOTE_TEMP_WRITTEN,     // a: the stored value
    KR_PORT_NOTE_CACHED_WRITTEN,   // a: the stored value
    KR_PORT_NOTE_APPLY_VALUES,     // x: processed, y: differs; a: cached, b: temporary
    KR_PORT_NOTE_REPROG,           // a: the value programmed
    KR_PORT_NOTE_PUSH_DEFAULT,
    KR_PORT_NOTE_PUSH_RESENT,      // a: the value programmed
    KR_PORT_NOTE_APPLIED,          // x: processed, y: differs; a: the value programmed or null
    KR_PORT_NOTE_SWITCH_VALUES,    // x: differs; a: old owner's, b: new owner's
    KR_PORT_NOTE_SWITCH_PUSH,      // a: the value programmed
    KR_PORT_NOTE_CLEANUP,          // x: 0 no node, 1 committed
    KR_PORT_NOTE_DELETE,
};

struct kr_port_block_item_t;
using kr_port_note_fn = void (*)(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what,
                                 const intf_cache *node, int x, int y, const uint8_t *a, const uint8_t *b);

struct kr_port_block_item_t {
    uint32_t sub_type;   // also its bit in the processed bitmap
    uint32_t *debug;
    uint16_t cached, temp, size;   // node offsets of the pair, bytes of a value
    uint32_t rec_flag;
    // Writes the value's fields into the record (the flag is the engine's).
    void (*put)(kr_port_config_t *rec, const uint8_t *v);
    // The default set; null: all zero only.
    bool (*is_default)(const uint8_t *v);
    // Equality of two values; null: all bytes.
    bool (*same)(const uint8_t *a, const uint8_t *b);
    uint8_t plain_update;           // update without the change, replay and flag-word traces
    uint8_t reprog_clears_cached;   // reprogram flag: the cached value becomes 0, then the ordinary choice
    uint8_t compare_unsent;         // not re-sent and cached in the default set: program the temporary
                                    // value when it differs
    uint8_t switch_default_test;    // switch leaves two values of the default set alone
    kr_port_note_fn note;           // null: no traces
};
#define KR_PORT_BLOCK(c, t)                                                                     \
    (uint16_t)offsetof(intf_cache, c), (uint16_t)offsetof(intf_cache, t),                      \
        (uint16_t)(sizeof(intf_cache::c) == sizeof(intf_cache::t) ? sizeof(intf_cache::c) : 0)

int kr_port_block_update(const kr_port_block_item_t *it, const char *fn, intf_cache *node, kr_cfg_spec_t *item);
int kr_port_block_apply(const kr_port_block_item_t *it, const char *fn, intf_cache *node, kr_port_config_t *rec,
                        uint8_t *changed);
int kr_port_block_switch(const kr_port_block_item_t *it, const char *fn, intf_cache *from, intf_cache *to,
                         kr_port_config_t *rec, uint8_t *changed);
int kr_port_block_temp_cleanup(const kr_port_block_item_t *it, const char *fn, intf_cache *node, uint32_t update);
int kr_port_block_delete(const kr_port_block_item_t *it, const char *fn, intf_cache *node);

#define KR_PORT_BLOCK_ROWS(stem, desc)                                                                \
    int kr_##stem##_update_cache(intf_cache *node, kr_cfg_spec_t *item)                               \
    {                                                                                                 \
        return kr_port_block_update(&(desc), __func__, node, item);                                   \
    }                                                                                                 \
    int kr_##stem##_delete_cache(intf_cache *node) { return kr_port_block_delete(&(desc), __func__, node); } \
    int kr_##stem##_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)            \
    {                                                                                                 \
        return kr_port_block_apply(&(desc), __func__, node, rec, changed);                            \
    }                                                                                                 \
    int kr_##stem##_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed) \
    {                                                                                                 \
        return kr_port_block_switch(&(desc), __func__, from, to, rec, changed);                       \
    }                                                                                                 \
    int kr_##stem##_temp_cleanup_cache(intf_cache *node, uint32_t update)                             \
    {                                                                                                 \
        return kr_port_block_temp_cleanup(&(desc), __func__, node, update);                           \
    }

// ---- Queries ------------------------------------------------------------------------------

// How a query names what it could not find (formats of one %s, %d or none).
struct kr_port_query_texts_t {
    uint32_t level;              // KR_LVL_WARNING or KR_LVL_LOG
    const char *no_mac;          // no usable source MAC
    const char *no_saddr;        // null: the sender is found by its MAC only
    const char *got_nodeid;      // trace, with the node id
    const char *no_record_nodeid;
    const char *no_record;       // with the MAC
    const char *no_node;         // with the LTL
};
// "mts_mac_saddr_get() failed\n", "DOV Info NULL for %s\n", "intf cache NULL
// for ltl %d\n" at level 4, by MAC only.
extern const kr_port_query_texts_t kr_port_query_texts;

// A query's arguments: false after "NULL Args\n" for a missing message or
// output, or "%s(%d) : Invalid Interface RID : %d\n" for an LTL above 568
// (both under bit 0x04 of 'debug').
bool kr_port_query_args_ok(const mts_msg_t *msg, const void *out, uint32_t ltl, uint32_t debug, const char *fn);

// The node of 'ltl' (at most 568) in the cache of the supervisor that sent
// 'msg', and whether that supervisor replays. Null when the cache is off
// (silently) or when the sender, its record or the node is missing (logged
// under 'debug' as 'texts' say); the caller then asks the data path.
intf_cache *kr_port_query_node(mts_msg_t *msg, uint32_t ltl, uint32_t debug, const kr_port_query_texts_t *texts,
                               bool *replay);
