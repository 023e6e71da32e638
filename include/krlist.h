// Generic lists: doubly linked lists of elements that point at the caller's
// data, reached through a per-list vector of six actions so that a list can
// replace any of them and keep the others.
//
// Elements are either the caller's (typically embedded at the start of its
// record) or, on an automatic list, taken from and returned to the shared
// element pool by the list itself: the caller then passes a null element.
// Every named list is registered in the master list listQ.
//
// Locking: lists have no lock of their own; the owner serialises every
// operation on a list. Named lists are created and destroyed on one thread.
#pragma once

#include <cstdint>

#include "krmempool.h"

extern uint32_t kr_debug_print_krlist;

struct kr_list_t;

struct kr_list_element_t {
    kr_list_element_t *next;
    kr_list_element_t *prev;
    void *data;
    kr_list_t *list;   // the list the element is on, null when none
};

// compare(existing data, new data): 0 equal, > 0 when the existing data sorts
// after the new, < 0 when before.
typedef int (*kr_list_compare_t)(void *existing, void *data);

// The six actions, in slot order. enqueue, requeue and insert return 1 when
// done and 0 when refused; dequeue, remove and lookup return the data of the
// element concerned, or null.
struct kr_list_actions_t {
    int (*enqueue)(kr_list_t *list, kr_list_element_t *element, void *data);
    void *(*dequeue)(kr_list_t *list);
    int (*requeue)(kr_list_t *list, kr_list_element_t *element, void *data);
    int (*insert)(kr_list_t *list, kr_list_element_t *element, void *data, kr_list_compare_t compare);
    void *(*remove)(kr_list_t *list, kr_list_element_t *element, void *data);
    void *(*lookup)(kr_list_t *list, kr_list_element_t *element, void *key, kr_list_compare_t compare);
};

typedef int (*kr_list_info_t)(kr_list_t *list, void *arg);

enum : uint16_t {
    KR_LIST_VALID = 0x0001,          // set at creation, cleared at destruction
    KR_LIST_POOLED = 0x0002,         // head from the header pool
    KR_LIST_AUTOMATIC = 0x0004,      // elements from the element pool
    KR_LIST_INTERRUPT_SAFE = 0x0008, // recorded and reported only
    KR_LIST_USER_FLAGS = 0xFF00,
    KR_LIST_CREATE_MASK = 0xFF0C,    // the flags a creator may give
};

struct kr_list_t {
    kr_list_element_t *head;
    kr_list_element_t *tail;
    kr_list_element_t link;          // place of a named list in listQ; data is the list
    uint32_t id;
    uint16_t flags;
    uint32_t count;
    uint32_t max;                    // 0: unbounded
    const char *name;                // not copied
    kr_list_info_t info;
    kr_list_actions_t *actions;
};

// The default actions.
extern kr_list_actions_t kr_list_action_vectors_default;

// The shared pools ("krlist_elements", "krlist_headers").
extern kr_mempool_t *krlist_element_pool;
extern kr_mempool_t *krlist_header_pool;

// ---- Layer lifecycle --------------------------------------------------------

// Creates the element and header pools (at most 1,000,000 objects each),
// resets the list numbers and creates listQ. Runs after kr_mempool_init.
// Returns 0, or -1 when a pool cannot be created.
int kr_list_init(void);

// Destroys both pools; every pooled head and automatic list must be gone.
// Returns 0, or -1 when a pool is missing.
int kr_list_exit(void);

// ---- Lists --------------------------------------------------------------------

// Creates a list in 'list', or in a head from the header pool when null, with
// at most 'max' elements (0: unbounded) and the creator's flags (masked with
// 0xFF0C). A named list is registered in listQ; 'name' must outlive the list.
// Returns the list, or null when no head can be had or registration fails.
kr_list_t *kr_list_create(kr_list_t *list, uint16_t max, const char *name, uint16_t flags);

// Unregisters and invalidates the list, returning a pooled head to its pool.
// A list that still holds elements is reported; its elements are left as
// they are, neither unlinked nor freed. An invalid list: nothing.
void kr_list_destroy(kr_list_t *list);

// Selects the action vector: null for the default; otherwise the caller's
// vector, whose null slots are filled in place with the default actions. The
// vector must outlive the list. Returns 1, or 0 for a null list.
int kr_list_set_action(kr_list_t *list, kr_list_actions_t *vector);

// The vector in use, null for a null list.
kr_list_actions_t *kr_list_get_action(kr_list_t *list);

// Sets the information callback (null: the default). 1, or 0 for a null list.
int kr_list_set_info(kr_list_t *list, kr_list_info_t info);

// The information callback, null for a null list.
kr_list_info_t kr_list_get_info(kr_list_t *list);

// The default information callback: 0.
int kr_list_info_default(kr_list_t *list, void *arg);

// Set or clear the automatic or interrupt-safe flag. Changing a non-empty
// list is reported and done anyway.
void kr_list_set_automatic(kr_list_t *list, int on);
void kr_list_set_interrupt_safe(kr_list_t *list, int on);

// Set or clear the user flags of 'mask' & 0xFF00 (a non-empty list is
// reported, and changed anyway). Return the user flags after the change; 0
// for a null list.
uint16_t kr_list_set_flags_user(kr_list_t *list, uint16_t mask);
uint16_t kr_list_clear_flags_user(kr_list_t *list, uint16_t mask);

// flags & 0xFF00 & mask; 0 for a null list.
uint16_t kr_list_get_flags_user(kr_list_t *list, uint16_t mask);

// 1 when the list is automatic, else 0 (0 for a null list).
int kr_list_is_automatic(kr_list_t *list);

// The number the next list will get.
uint32_t kr_list_get_kr_list_ID(void);

// The master list of named lists.
kr_list_t *kr_list_get_listQ(void);

// ---- Element primitives: no checks, no pool use --------------------------------

// Links 'element' after 'after', or at the head when 'after' is null.
void kr_list_insert_element(kr_list_t *list, kr_list_element_t *after, kr_list_element_t *element);

// Unlinks 'element' from the list it is on and clears its links and list.
void kr_list_remove_element(kr_list_t *list, kr_list_element_t *element);

// Moves 'element' from its list to the tail of 'to' ('to's max is not
// checked). Nothing unless the element is on a valid, non-empty list and
// 'to' is valid.
void kr_list_move(kr_list_t *to, kr_list_element_t *element);

// Appends every element of 'from' to 'to', leaving 'from' empty. Both must be
// valid, equally automatic and use the default actions, and 'to's max must
// hold both counts. Returns 1 when done (or 'from' is empty), else 0 with
// neither changed.
int kr_list_merge(kr_list_t *to, kr_list_t *from);

// Removes 'element' from a valid, non-empty list without reading its own
// links, which may be damaged: its neighbours are found by walking the list
// from both ends. The element is not changed or freed.
void kr_list_excise(kr_list_t *list, kr_list_element_t *element);

// One step of a checked walk. The caller holds the current element, the next
// element it expects and the current data. When the links still agree, moves
// on (element := next, data := its data, next := its next) and returns 1.
// Otherwise sets element to null and returns 1 at the normal end (next was
// null) or 0 when the list changed under the walker.
int kr_list_check(kr_list_element_t **element, kr_list_element_t **next, void **data);
