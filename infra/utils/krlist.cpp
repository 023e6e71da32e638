// Generic lists with action vectors.
#include "krlist.h"

#include <cstring>

#include "kr_platform.h"
#include "krlog.h"

// Keeps doubly linked lists whose enqueue, dequeue, insert, remove and lookup go through an action
// vector that each list can replace. Elements belong to the caller, or on automatic lists come
// from a shared pool and return to it when they leave the list. Named lists are themselves entered
// in listQ through the link element inside their header. kr_list_init must run before pooled or
// named lists are created. This code takes no lock of its own: KR_LIST_INTERRUPT_SAFE is merely
// stored here.
uint32_t kr_debug_print_krlist = KR_DEBUG_DEFAULT;

// Both pools are null outside the span from kr_list_init to kr_list_exit, and the code that takes
// from them tests for that.
kr_mempool_t *krlist_element_pool = nullptr;
kr_mempool_t *krlist_header_pool = nullptr;

static constexpr uint32_t KR_LIST_POOL_MAX = 1000000;

// The id the next list will get. kr_list_init resets it and then creates listQ, so listQ has id 0
// and the list after it id 1.
static uint32_t kr_list_ID = 0;
// Registry of the named lists. Its actions pointer is null until kr_list_init has run, which
// kr_list_create uses to refuse named lists before then.
static kr_list_t listQ;

// KR_LIST_VALID is set as the last step of kr_list_create and cleared by kr_list_destroy. Null is
// accepted here, but not by is_automatic, whose callers must check first.
static bool is_valid(const kr_list_t *list) { return list != nullptr && (list->flags & KR_LIST_VALID) != 0; }
static bool is_automatic(const kr_list_t *list) { return (list->flags & KR_LIST_AUTOMATIC) != 0; }

// Links an element between 'before' and 'after' (either may be null).
static void link_between(kr_list_t *list, kr_list_element_t *before, kr_list_element_t *element,
                         kr_list_element_t *after)
{
    // The two neighbours must be next to each other on the list. No 'before' makes the element the
    // head, no 'after' the tail, and on an empty list it becomes both.
    element->prev = before;
    element->next = after;
    if (before != nullptr)
        before->next = element;
    else
        list->head = element;
    if (after != nullptr)
        after->prev = element;
    else
        list->tail = element;
    // A non-null list marks the element as in use; refuse_add turns such an element away.
    element->list = list;
    list->count++;
}

// Unlinks an element of 'list' and clears its links and list.
static void unlink_element(kr_list_t *list, kr_list_element_t *element)
{
    // Head and tail are corrected here too, so the element must really be on this list, not
    // another one.
    if (element->prev != nullptr)
        element->prev->next = element->next;
    else
        list->head = element->next;
    if (element->next != nullptr)
        element->next->prev = element->prev;
    else
        list->tail = element->prev;
    list->count--;
    element->next = nullptr;
    element->prev = nullptr;
    // With its list cleared, the element can be added to a list again.
    element->list = nullptr;
}

// Returns an element to the element pool: automatic lists only.
static void free_element(kr_list_t *list, kr_list_element_t *element)
{
    // The flag decides, not where the element came from, so an element of the caller's own must
    // not be put on an automatic list.
    if (is_automatic(list)) kr_mempool_free(krlist_element_pool, element);
}

// The element an enqueue, requeue or insert works with: the caller's, or on
// an automatic list one from the pool. *taken says the list took it itself.
static kr_list_element_t *element_for(kr_list_t *list, kr_list_element_t *element, bool *taken)
{
    *taken = false;
    // A null list is let through, as refuse_add rejects it afterwards. If the pool is missing or
    // empty the element stays null and is refused there as well.
    if (element == nullptr && list != nullptr && is_automatic(list) && krlist_element_pool != nullptr) {
        element = static_cast<kr_list_element_t *>(kr_mempool_alloc(krlist_element_pool));
        if (element != nullptr) {
            // Memory from the pool may hold old contents, and a leftover list pointer would make
            // refuse_add reject the new element.
            memset(element, 0, sizeof *element);
            *taken = true;
        }
    }
    return element;
}

// The refusals shared by enqueue, requeue and insert. A refused element that
// the list took itself goes back to the pool.
static bool refuse_add(kr_list_t *list, kr_list_element_t *element, bool taken)
{
    // The validity test comes first because it also covers a null list, which the tests after it
    // would read. A max of 0 means no limit; with max 3, the fourth element is refused.
    const bool refuse = !is_valid(list) || (list->max != 0 && list->count >= list->max) || element == nullptr ||
                        element->list != nullptr;
    if (refuse && taken) kr_mempool_free(krlist_element_pool, element);
    return refuse;
}

// ---- Default actions ---------------------------------------------------------------

static int kr_list_enqueue_default(kr_list_t *list, kr_list_element_t *element, void *data)
{
    bool taken;
    element = element_for(list, element, &taken);
    // Must come before list->tail is read below, since list may still be null up to here.
    if (refuse_add(list, element, taken)) return 0;
    element->data = data;
    link_between(list, list->tail, element, nullptr);
    return 1;
}

static int kr_list_requeue_default(kr_list_t *list, kr_list_element_t *element, void *data)
{
    bool taken;
    element = element_for(list, element, &taken);
    if (refuse_add(list, element, taken)) return 0;
    element->data = data;
    // Differs from enqueue only in the end used: the element becomes the head and is the next one
    // dequeued.
    link_between(list, nullptr, element, list->head);
    return 1;
}

static void *kr_list_dequeue_default(kr_list_t *list)
{
    if (!is_valid(list) || list->head == nullptr) return nullptr;
    kr_list_element_t *element = list->head;
    // Read before the element is freed, as it may belong to the pool again afterwards. A null
    // result means an empty or invalid list, or an element that held null.
    void *data = element->data;
    unlink_element(list, element);
    free_element(list, element);
    return data;
}

// Keeps the list in ascending order without duplicates, provided the same compare was used for all
// inserts. With 10, 20 and 40 on the list and a compare that subtracts its second argument from
// its first, inserting 30 gives -20, -10 and then +10, so it is linked before 40. Inserting 20
// gives 0 at the second element and is refused.
static int kr_list_insert_default(kr_list_t *list, kr_list_element_t *element, void *data,
                                  kr_list_compare_t compare)
{
    bool taken;
    element = element_for(list, element, &taken);
    if (refuse_add(list, element, taken)) return 0;
    if (compare == nullptr) {
        if (taken) kr_mempool_free(krlist_element_pool, element);
        return 0;
    }
    kr_list_element_t *e = list->head;
    for (; e != nullptr; e = e->next) {
        const int c = compare(e->data, data);
        if (c == 0) {
            if (taken) kr_mempool_free(krlist_element_pool, element);
            return 0;
        }
        if (c > 0) break;
    }
    element->data = data;
    // Without a larger element, the new one goes to the tail.
    if (e != nullptr)
        link_between(list, e->prev, element, e);
    else
        link_between(list, list->tail, element, nullptr);
    return 1;
}

static void *kr_list_remove_default(kr_list_t *list, kr_list_element_t *element, void *data)
{
    if (!is_valid(list) || list->head == nullptr) return nullptr;
    // Without an element, the first one holding this very data pointer is removed; the pointers
    // are compared, not what they point to.
    if (element == nullptr) {
        if (data == nullptr) return nullptr;
        for (element = list->head; element != nullptr && element->data != data; element = element->next) {}
        if (element == nullptr) return nullptr;
    }
    // Unlinking an element of another list would spoil the head, tail and count of both.
    if (element->list != list) return nullptr;
    void *found = element->data;
    unlink_element(list, element);
    free_element(list, element);
    return found;
}

// The key travels in the data field of a spare element. On a list that is not automatic the caller
// must supply that element, or the result is null; its data is overwritten with the key and stays
// so. An automatic list borrows one from the pool and gives it back. The element is not linked in
// either case.
static void *kr_list_lookup_default(kr_list_t *list, kr_list_element_t *element, void *key,
                                    kr_list_compare_t compare)
{
    if (!is_valid(list)) return nullptr;
    bool taken = false;
    // Without a compare nothing is taken from the pool, so the early return below has nothing to
    // give back.
    if (compare != nullptr) element = element_for(list, element, &taken);
    if (element == nullptr || compare == nullptr) return nullptr;
    element->data = key;
    void *found = nullptr;
    for (kr_list_element_t *e = list->head; e != nullptr; e = e->next) {
        // Checks each element up to the first match, so unlike insert it does not depend on the
        // order of the list.
        if (compare(e->data, element->data) == 0) {
            found = e->data;
            break;
        }
    }
    if (taken) kr_mempool_free(krlist_element_pool, element);
    return found;
}

// Filled by position, so the entries must follow the field order of kr_list_actions_t. Lists point
// at this one object, and kr_list_merge recognises default lists by its address.
kr_list_actions_t kr_list_action_vectors_default = {
    kr_list_enqueue_default, kr_list_dequeue_default, kr_list_requeue_default,
    kr_list_insert_default,  kr_list_remove_default,  kr_list_lookup_default,
};

// ---- Layer lifecycle -----------------------------------------------------------------

int kr_list_init(void)
{
    krlist_element_pool = kr_mempool_create("krlist_elements", sizeof(kr_list_element_t));
    if (krlist_element_pool == nullptr) {
        KR_LOG(kr_debug_print_krlist, KR_LVL_ERROR, "Can't create krlist_element pool\n");
        return -1;
    }
    kr_mempool_set_max(krlist_element_pool, KR_LIST_POOL_MAX);
    krlist_header_pool = kr_mempool_create("krlist_headers", sizeof(kr_list_t));
    if (krlist_header_pool == nullptr) {
        KR_LOG(kr_debug_print_krlist, KR_LVL_ERROR, "Can't create krlist_header pool\n");
        // Undoes the first half, so that a failed init leaves both pools null.
        kr_mempool_destroy(krlist_element_pool);
        krlist_element_pool = nullptr;
        return -1;
    }
    kr_mempool_set_max(krlist_header_pool, KR_LIST_POOL_MAX);
    kr_list_ID = 0;
    // Created without a name, because a named list would have to be entered in listQ itself.
    kr_list_create(&listQ, 0, nullptr, KR_LIST_INTERRUPT_SAFE);
    return 0;
}

int kr_list_exit(void)
{
    // Both pools must exist, so a call without a successful init, or a second exit, returns -1.
    if (KR_ASSERT_FAILS(krlist_element_pool != NULL)) return -1;
    if (KR_ASSERT_FAILS(krlist_header_pool != NULL)) return -1;
    kr_mempool_destroy(krlist_element_pool);
    kr_mempool_destroy(krlist_header_pool);
    krlist_element_pool = nullptr;
    krlist_header_pool = nullptr;
    return 0;
}

// ---- Lists ------------------------------------------------------------------------------

int kr_list_info_default(kr_list_t *, void *) { return 0; }

// Uses the caller's header, or takes one from the pool when list is null. The header is wiped, so
// it must not be one still in use. The name is kept as a pointer and must outlive the list.
kr_list_t *kr_list_create(kr_list_t *list, uint16_t max, const char *name, uint16_t flags)
{
    bool pooled = false;
    if (list == nullptr) {
        if (krlist_header_pool == nullptr) return nullptr;
        list = static_cast<kr_list_t *>(kr_mempool_alloc(krlist_header_pool));
        if (list == nullptr) return nullptr;
        pooled = true;
    }
    memset(list, 0, sizeof *list);
    list->id = kr_list_ID++;
    list->max = max;
    // KR_LIST_POOLED records who owns the header, and kr_list_destroy frees it by this flag.
    // Caller flags outside KR_LIST_CREATE_MASK are dropped.
    list->flags = (uint16_t)((flags & KR_LIST_CREATE_MASK) | (pooled ? KR_LIST_POOLED : 0));
    list->info = kr_list_info_default;
    list->actions = &kr_list_action_vectors_default;

    if (name != nullptr) {
        list->name = name;
        // Goes through the actions of listQ, so a replaced vector there sees this call too. The
        // link's list pointer was zeroed by the memset above, which the default enqueue requires.
        if (!listQ.actions || listQ.actions->enqueue(&listQ, &list->link, list) == 0) {
            KR_LOG(kr_debug_print_krlist, KR_LVL_WARNING, "List(%u): Create - failure!failed to insert list 0x%p\n",
                   list->id, (void *)list);
            if (pooled) kr_mempool_free(krlist_header_pool, list);
            return nullptr;
        }
    } else {
        list->name = "(unknown)";
    }
    // Set only after the registration has worked, so a caller's header from a failed create is
    // refused by the default actions.
    list->flags |= KR_LIST_VALID;
    KR_LOG(kr_debug_print_krlist, KR_LVL_DEBUG, "List(%u): Create - list 0x%p, flags 0x%x, name %s\n", list->id,
           (void *)list, list->flags, list->name);
    return list;
}

// The caller should empty the list first: elements still on it are reported, but neither unlinked
// nor freed.
void kr_list_destroy(kr_list_t *list)
{
    if (!is_valid(list)) return;
    KR_LOG(kr_debug_print_krlist, KR_LVL_DEBUG, "List(%u): Destroy - list 0x%p\n", list->id, (void *)list);
    if (list->count != 0)
        KR_LOG(kr_debug_print_krlist, KR_LVL_ERROR, "Removed a non-empty list(%p, name: %s), having %u elements\n",
               (void *)list, list->name, list->count);
    // Only a list entered in listQ has link.list set; unnamed lists skip this step. If the removal
    // fails, the list stays valid and its header is not freed.
    if (list->link.list != nullptr &&
        listQ.actions->remove(&listQ, &list->link, list) == nullptr) {
        KR_LOG(kr_debug_print_krlist, KR_LVL_WARNING, "List(%u): Destroy - failure! failed to remove list 0x%p\n",
               list->id, (void *)list);
        return;
    }
    // Read before the flags are cleared, which would lose it. Clearing them makes a second destroy
    // of a caller's own header do nothing.
    const bool pooled = (list->flags & KR_LIST_POOLED) != 0;
    list->flags = 0;
    if (pooled) kr_mempool_free(krlist_header_pool, list);
}

// Missing entries of the caller's vector are filled in place with the defaults, so the vector must
// be writable. The list keeps the pointer, so the vector must live as long as the list uses it. A
// null vector restores the defaults.
int kr_list_set_action(kr_list_t *list, kr_list_actions_t *vector)
{
    if (list == nullptr) return 0;
    if (vector == nullptr) {
        list->actions = &kr_list_action_vectors_default;
        return 1;
    }
    const kr_list_actions_t &d = kr_list_action_vectors_default;
    if (vector->enqueue == nullptr) vector->enqueue = d.enqueue;
    if (vector->dequeue == nullptr) vector->dequeue = d.dequeue;
    if (vector->requeue == nullptr) vector->requeue = d.requeue;
    if (vector->insert == nullptr) vector->insert = d.insert;
    if (vector->remove == nullptr) vector->remove = d.remove;
    if (vector->lookup == nullptr) vector->lookup = d.lookup;
    list->actions = vector;
    return 1;
}

kr_list_actions_t *kr_list_get_action(kr_list_t *list) { return list != nullptr ? list->actions : nullptr; }

int kr_list_set_info(kr_list_t *list, kr_list_info_t info)
{
    if (list == nullptr) return 0;
    // Null brings back the default, so the info pointer stays callable.
    list->info = info != nullptr ? info : kr_list_info_default;
    return 1;
}

kr_list_info_t kr_list_get_info(kr_list_t *list) { return list != nullptr ? list->info : nullptr; }

// Changing how a list behaves while it holds elements is allowed, but said.
static void warn_if_not_empty(kr_list_t *list)
{
    if (list->count != 0)
        KR_LOG(kr_debug_print_krlist, KR_LVL_WARNING, "List(%u): Change State - warning! non-empty list 0x%p\n",
               list->id, (void *)list);
}

static void change_flags(kr_list_t *list, uint16_t bits, int on)
{
    warn_if_not_empty(list);
    if (on)
        list->flags |= bits;
    else
        list->flags = (uint16_t)(list->flags & ~bits);
}

void kr_list_set_automatic(kr_list_t *list, int on)
{
    if (list != nullptr) change_flags(list, KR_LIST_AUTOMATIC, on);
}

void kr_list_set_interrupt_safe(kr_list_t *list, int on)
{
    if (list != nullptr) change_flags(list, KR_LIST_INTERRUPT_SAFE, on);
}

uint16_t kr_list_set_flags_user(kr_list_t *list, uint16_t mask)
{
    if (list == nullptr) return 0;
    // Bits outside KR_LIST_USER_FLAGS are dropped before the change. The result is the full set of
    // user flags after it, not just those in mask.
    change_flags(list, (uint16_t)(mask & KR_LIST_USER_FLAGS), 1);
    return list->flags & KR_LIST_USER_FLAGS;
}

uint16_t kr_list_clear_flags_user(kr_list_t *list, uint16_t mask)
{
    if (list == nullptr) return 0;
    change_flags(list, (uint16_t)(mask & KR_LIST_USER_FLAGS), 0);
    return list->flags & KR_LIST_USER_FLAGS;
}

uint16_t kr_list_get_flags_user(kr_list_t *list, uint16_t mask)
{
    return list != nullptr ? (uint16_t)(list->flags & KR_LIST_USER_FLAGS & mask) : 0;
}

int kr_list_is_automatic(kr_list_t *list) { return list != nullptr && is_automatic(list); }

// This is the id the next list will get, not the one handed out last.
uint32_t kr_list_get_kr_list_ID(void) { return kr_list_ID; }

kr_list_t *kr_list_get_listQ(void) { return &listQ; }

// ---- Element primitives -------------------------------------------------------------------

void kr_list_insert_element(kr_list_t *list, kr_list_element_t *after, kr_list_element_t *element)
{
    // A null 'after' puts the element at the head. Validity, the maximum and an earlier list
    // membership are not checked, so the caller must know them to be in order.
    link_between(list, after, element, after != nullptr ? after->next : list->head);
}

void kr_list_remove_element(kr_list_t *list, kr_list_element_t *element)
{
    // The element's own list is preferred over the argument, so that the right head, tail and
    // count are corrected. The element does not return to the pool and stays with the caller.
    unlink_element(element->list != nullptr ? element->list : list, element);
}

void kr_list_move(kr_list_t *to, kr_list_element_t *element)
{
    if (element == nullptr) return;
    kr_list_t *from = element->list;
    if (!is_valid(from) || from->count == 0 || !is_valid(to)) return;
    unlink_element(from, element);
    // to->tail is read after the unlinking. When both lists are the same and the element was its
    // tail, an earlier read would have linked the element to itself.
    link_between(to, to->tail, element, nullptr);
}

int kr_list_merge(kr_list_t *to, kr_list_t *from)
{
    if (!is_valid(to) || !is_valid(from)) return 0;
    if (is_automatic(to) != is_automatic(from)) return 0;
    if (to->actions != &kr_list_action_vectors_default || from->actions != &kr_list_action_vectors_default)
        return 0;
    // An empty source counts as success even if 'to' is already full.
    if (from->count == 0) return 1;
    // The sum is taken in 64 bits so it cannot wrap. With max 10 and 6 elements present, 4 more
    // are accepted and 5 are refused as a whole.
    if (to->max != 0 && to->max < (uint64_t)to->count + from->count) return 0;

    // Each element must name its new list, or a later remove from 'to' would refuse it. This makes
    // the merge linear in the length of 'from'; the splice itself takes constant time.
    for (kr_list_element_t *e = from->head; e != nullptr; e = e->next) e->list = to;
    if (to->tail != nullptr) {
        to->tail->next = from->head;
        from->head->prev = to->tail;
    } else {
        to->head = from->head;
    }
    to->tail = from->tail;
    to->count += from->count;
    from->head = nullptr;
    from->tail = nullptr;
    from->count = 0;
    return 1;
}

// Takes an element out without relying on its own links. On A, B, C with B given, the walk from
// the head stops at A and the walk from the tail at C, and these two are joined. The element's
// fields are neither read nor changed, so its list pointer must be cleared before it can be
// enqueued again.
void kr_list_excise(kr_list_t *list, kr_list_element_t *element)
{
    if (!is_valid(list) || list->count == 0 || element == nullptr) return;
    kr_list_element_t *pred = nullptr;
    if (element != list->head)
        for (pred = list->head; pred != nullptr && pred->next != element; pred = pred->next) {}
    kr_list_element_t *succ = nullptr;
    if (element != list->tail)
        for (succ = list->tail; succ != nullptr && succ->prev != element; succ = succ->prev) {}
    // Reached from neither end: not on this list, nothing to take out.
    if (pred == nullptr && succ == nullptr && element != list->head && element != list->tail) return;

    if (pred != nullptr) pred->next = succ;
    if (succ != nullptr) succ->prev = pred;
    if (element == list->head) list->head = succ;
    if (element == list->tail) list->tail = pred;
    list->count--;
}

// Moves a walk one step on, after checking that the remembered element, successor and data still
// agree with the list. On A, B with A and B held, it moves to B with a null next and returns 1;
// the following call sets *element to null and returns 1 for a normal end. A result of 0 means the
// links no longer match. Both elements are read, so their memory must still be valid.
int kr_list_check(kr_list_element_t **element, kr_list_element_t **next, void **data)
{
    kr_list_element_t *cur = *element;
    kr_list_element_t *nxt = *next;
    if (cur != nullptr && nxt != nullptr && cur->data == *data && cur->next == nxt && nxt->prev == cur &&
        nxt != cur && cur->list != nullptr && cur->list == nxt->list) {
        *element = nxt;
        *data = nxt->data;
        *next = nxt->next;
        return 1;
    }
    *element = nullptr;
    return nxt == nullptr;
}
