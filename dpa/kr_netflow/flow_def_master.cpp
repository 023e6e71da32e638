// Masters, templates and the flow-definition library's debug selection.
#include "flow_def_master.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flow_checks.h"
#include "flow_def_alternate.h"
#include "flow_field_table.h"

// Keeps masters, which collect key and non-key fields with a running record size, and templates,
// which collect internal fields, alternates and a format function. Both hang on global lists made
// when the first object is created. A lock count on a master and a user count on a template block
// field changes and deletion. A master deleted while flow definitions still hang on it leaves the
// list at once but is freed only when the last definition and lock are gone. Debug levels, chosen
// globally or per master, are turned into the masks that decide which messages print.
uint32_t flow_def_master_current_id = 0;

namespace {

// Null until the first create, and again after flow_def_exit has dropped an empty list, so readers
// test for null first.
kr_list_t *flow_def_master_list = nullptr;
kr_list_t *flow_def_template_list = nullptr;

uint32_t debug_config_flags = 0;
// Worked out from debug_config_flags by set_level, not chosen separately. A new master starts with
// a copy of both words.
uint32_t debug_buginf_flags = 0;
// Indexed by level, as are the names below: level 0 has the value 2, level 1 the value 1 and level
// 2 the value 4.
constexpr uint32_t debug_config_flag_array[] = {2, 1, 4};
constexpr const char *debug_level_names[] = {
    "Flow Record standard debugging",
    "Flow Record error debugging",
    "Flow Record detailed debugging",
};

// The counter pairs: one counter in 32 and in 64 bits.
constexpr uint32_t counter_pairs[][2] = {
    {FLOW_FIELD_CNT_BYTES, FLOW_FIELD_CNT_BYTES_LONG},
    {FLOW_FIELD_CNT_PKTS, FLOW_FIELD_CNT_PKTS_LONG},
};

uint32_t counter_partner(uint32_t id)
{
    // Works both ways, from the 32-bit id to the 64-bit one and back. The answer 0 can mean no
    // partner because 0 is no valid field id.
    for (const auto &p : counter_pairs) {
        if (p[0] == id) return p[1];
        if (p[1] == id) return p[0];
    }
    return 0;
}

bool id_in_range(uint32_t id) { return id >= 1 && id <= FLOW_FIELD_MAX; }

uint32_t mask_of(uint32_t config)
{
    // The strongest level selected decides alone: config 6, levels 0 and 2 together, gives 7, and
    // config 3 gives 3. When the strongest is cleared the next one takes over, so 6 without 4
    // falls back to 2.
    if (config & 4) return 7;
    if (config & 1) return 3;
    if (config & 2) return 2;
    return 0;
}

void copy_name(char *dst, const char *src, uint32_t max)
{
    // Longer input is cut at max characters. The destination needs max + 1 bytes, as the
    // terminator can land at dst[max].
    const uint32_t n = flow_strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

template <class T>
T *data_of(const kr_list_element_t *e)
{
    return e == nullptr ? nullptr : static_cast<T *>(e->data);
}

// A global list, made when missing; null when it cannot be.
kr_list_t *global_list(kr_list_t *&list, const char *name, const char *failure)
{
    // 'list' refers to the global pointer itself, so a new list is stored there. After a failure
    // it stays null and the next create tries again.
    if (list == nullptr) {
        list = kr_list_create(nullptr, 0, name, 0);
        if (list == nullptr) flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE, "%s", failure);
    }
    return list;
}

kr_list_t *master_list()
{
    return global_list(flow_def_master_list, "FDEF Master list", "\nFlow record: Failed to initialise master list");
}

kr_list_t *template_list()
{
    return global_list(flow_def_template_list, "FDEF Template list",
                       "\nFlow record: Failed to initialise template list");
}

flow_def_master_st *flow_def_master_list_lookup(const char *client_name, const char *name)
{
    if (flow_def_master_list == nullptr) return nullptr;
    for (const kr_list_element_t *e = flow_def_master_list->head; e != nullptr; e = e->next) {
        auto *m = data_of<flow_def_master_st>(e);
        // Client and name together identify a master, so two clients may use the same name. A
        // deleted master has left this list and its name is free again, even while definitions
        // keep it in memory.
        if (strcmp(m->client_name, client_name) == 0 && strcmp(m->name, name) == 0) return m;
    }
    return nullptr;
}

flow_def_template_st *flow_def_template_list_lookup(const char *name)
{
    if (flow_def_template_list == nullptr) return nullptr;
    for (const kr_list_element_t *e = flow_def_template_list->head; e != nullptr; e = e->next) {
        auto *t = data_of<flow_def_template_st>(e);
        // An empty name marks a template created without one, which is never found by name.
        if (t->name[0] != '\0' && strcmp(t->name, name) == 0) return t;
    }
    return nullptr;
}

void free_master(flow_def_master_st *m)
{
    // The global list is not touched here, so the master must already be off it or never have been
    // on it. The definition list is part of the master and has to go before its memory does.
    kr_list_destroy(&m->fdef_list);
    flow_def_field_list_clear_destroy(m->field_list);
    kr_heap_free(kr_agent_heap, m);
}

// Frees a deleted master once no definition and no lock holds it.
void flow_def_master_cleanup(flow_def_master_st *m)
{
    // Called wherever a hold can end: on delete, on unlock and when a definition leaves. After it
    // returns, the master has to be treated as possibly gone.
    if (m->deleted == 0 || m->fdef_list.count != 0 || m->refcount != 0) return;
    flow_def_print(m->debug_mask, FLOW_DEF_MSG_LIFECYCLE, "\nFlow record: Master(%s) Destroyed", m->name);
    free_master(m);
}

// Frees a field that could not be added, reporting a failed free.
void drop_field(flow_def_field_st **f)
{
    const flow_status st = flow_def_field_delete(f);
    if (st != FLOW_STATUS_SUCCESS)
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE, "\nFlow record: Failed to delete field: %s",
                       flow_status_to_string(st));
}

// Takes a field of the master out and frees it, its size leaving the record.
flow_status remove_field(flow_def_master_st *m, flow_def_field_st *f)
{
    const flow_status st = flow_def_field_list_remove(m->field_list, f);
    if (st != FLOW_STATUS_SUCCESS) return st;
    m->record_size -= f->size;
    drop_field(&f);
    return FLOW_STATUS_SUCCESS;
}

// Gives a master field its id, type, size and param; a field the master
// held already leaves its old size first, so the record size stays the sum.
void set_master_field(flow_def_master_st *m, flow_def_field_st *f, bool existed, uint32_t id, uint32_t type,
                      uint32_t param)
{
    // A new field is not in the sum yet, so nothing is taken off for it. For a field held at 4
    // bytes that now comes out at 8, a record size of 12 goes to 12 - 4 + 8 = 16.
    if (existed) m->record_size -= f->size;
    f->field = id;
    f->type = type;
    f->param = param;
    // This call takes only the field, so id, type and param have to be in place before the size is
    // worked out.
    flow_def_field_set_size(f);
    m->record_size += f->size;
}

}  // namespace

void flow_def_print(uint32_t mask, uint32_t bit, const char *fmt, ...)
{
    // One bit common to both words is enough to print.
    if ((mask & bit) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// Lets code without a master at hand, such as the alternates, print under the global selection.
uint32_t flow_def_debug_global_mask(void) { return debug_buginf_flags; }

void flow_def_init(void) {}

void flow_def_exit(void)
{
    // A list that still holds objects is left alone, since their elements name it and their own
    // delete compares against it. Once they are gone, another call can drop it.
    for (kr_list_t **l : {&flow_def_master_list, &flow_def_template_list}) {
        if (*l != nullptr && (*l)->count == 0) {
            kr_list_destroy(*l);
            *l = nullptr;
        }
    }
}

// ---- Masters ---------------------------------------------------------------------

flow_status flow_def_master_create(flow_def_master_st **out, const char *client_name, const char *name)
{
    // With a holder, *out is cleared at once whatever it held, so it is null after any failure.
    // flow_def_template_create differs: it refuses a holder that is not empty.
    if (out == nullptr) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE, "\nFlow record: Master failed to create - Null pointer");
        return FLOW_STATUS_INVALID_ARGS;
    }
    *out = nullptr;
    // The names are checked before the lookup, which hands both to strcmp. A name the client
    // already uses reports the same status as a malformed one.
    if (!flow_name_is_valid(client_name) || !flow_name_is_valid(name) ||
        flow_def_master_list_lookup(client_name, name) != nullptr) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE, "\nFlow record: Master failed to create - Name problem");
        return FLOW_STATUS_INVALID_ARGS;
    }
    auto *m = static_cast<flow_def_master_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_master_st)));
    if (m == nullptr) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE,
                       "\nFlow record: Master(%s) failed to create - Memory fail", name);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    memset(m, 0, sizeof *m);
    copy_name(m->client_name, client_name, FLOW_NAME_MAX);
    copy_name(m->name, name, FLOW_NAME_MAX);
    strcpy(m->desc, "User defined");
    // What has to be undone grows from here on: only the memory if this step fails, the definition
    // list and the field list too, through free_master, for the later steps.
    if (kr_list_create(&m->fdef_list, 0, "FDEF Master Flow Def list", 0) == nullptr) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE,
                       "\nFlow record: Master(%s) failed to create - Failed to init. lists", m->name);
        kr_heap_free(kr_agent_heap, m);
        return FLOW_STATUS_FAILURE;
    }
    if (flow_def_field_list_create(&m->field_list) != FLOW_STATUS_SUCCESS) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE,
                       "\nFlow record: Master(%s) failed to create - Failed to init. lists", m->name);
        free_master(m);
        return FLOW_STATUS_FAILURE;
    }
    m->debug_config = debug_config_flags;
    m->debug_mask = debug_buginf_flags;

    kr_list_t *list = master_list();
    // The master joins the list with id 0, which the search below does not ask for, so it cannot
    // collide with itself.
    if (list == nullptr || list->actions->enqueue(list, &m->element, m) == 0) {
        flow_def_print(m->debug_mask, FLOW_DEF_MSG_FAILURE,
                       "\nFlow record: Master(%s) failed to create - Failed to add to list", m->name);
        free_master(m);
        return FLOW_STATUS_FAILURE;
    }
    // The next id after the last one given, past 0 and every id in use. The
    // list holds fewer masters than there are ids, so the search ends.
    uint32_t id = flow_def_master_current_id;
    // After 4294967295 the count wraps to 0, which is skipped, and goes on at 1 if that is free.
    do {
        id++;
    } while (id == 0 || flow_def_master_lookup_id(id) != nullptr);
    m->id = id;
    flow_def_master_current_id = id;

    flow_def_print(m->debug_mask, FLOW_DEF_MSG_LIFECYCLE, "\nFlow record: Master(%s) Created", m->name);
    *out = m;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_delete(flow_def_master_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_master_st *m = *holder;
    // Locks stop the delete, definitions do not. With definitions left the master is only unlinked
    // and marked here, and the last flow_def_master_fdef_list_remove frees it if no lock is held
    // then.
    if (m->refcount > 0) return FLOW_STATUS_IN_USE;
    // A second delete of a master that definitions alone keep alive fails here, as it is no longer
    // on the list.
    if (flow_def_master_list == nullptr || m->element.list != flow_def_master_list ||
        flow_def_master_list->actions->remove(flow_def_master_list, &m->element, nullptr) == nullptr)
        return FLOW_STATUS_FAILURE;
    *holder = nullptr;
    // The mark has to be set before the cleanup, which otherwise does nothing.
    m->deleted = 1;
    flow_def_print(m->debug_mask, FLOW_DEF_MSG_LIFECYCLE, "\nFlow record: Master(%s) Deleted", m->name);
    flow_def_master_cleanup(m);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_lookup(flow_def_master_st **out, const char *client_name, const char *name)
{
    if (out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *out = nullptr;
    if (!flow_name_is_valid(client_name) || !flow_name_is_valid(name)) return FLOW_STATUS_INVALID_ARGS;
    *out = flow_def_master_list_lookup(client_name, name);
    return *out != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

flow_def_master_st *flow_def_master_lookup_id(uint32_t id)
{
    if (id == 0 || flow_def_master_list == nullptr) return nullptr;
    for (const kr_list_element_t *e = flow_def_master_list->head; e != nullptr; e = e->next)
        if (data_of<flow_def_master_st>(e)->id == id) return data_of<flow_def_master_st>(e);
    return nullptr;
}

flow_def_master_st *flow_def_master_list_walk(flow_def_master_st *master, const char *client_name)
{
    if (client_name == nullptr) return nullptr;
    const kr_list_element_t *e;
    if (master == nullptr)
        e = flow_def_master_list != nullptr ? flow_def_master_list->head : nullptr;
    else
        e = master->element.next;
    for (; e != nullptr; e = e->next)
        if (strcmp(data_of<flow_def_master_st>(e)->client_name, client_name) == 0)
            return data_of<flow_def_master_st>(e);
    return nullptr;
}

flow_def_master_st *flow_def_master_next(const flow_def_master_st *master)
{
    // Null starts at the head. Otherwise the link inside the given master is read, so a loop that
    // deletes has to fetch the next one first.
    const kr_list_element_t *e = master != nullptr              ? master->element.next
                                 : flow_def_master_list != nullptr ? flow_def_master_list->head
                                                                   : nullptr;
    return e != nullptr ? data_of<flow_def_master_st>(e) : nullptr;
}

flow_def_template_st *flow_def_template_next(const flow_def_template_st *templ)
{
    const kr_list_element_t *e = templ != nullptr                  ? templ->element.next
                                 : flow_def_template_list != nullptr ? flow_def_template_list->head
                                                                     : nullptr;
    return e != nullptr ? data_of<flow_def_template_st>(e) : nullptr;
}

flow_status flow_def_master_add_key(flow_def_master_st *master, uint32_t id, uint32_t param)
{
    if (master == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    if (master->refcount > 0) return FLOW_STATUS_IN_USE;
    // The lookup takes a field of any type, so an id held as a non-key field becomes a key instead
    // of appearing twice, and adding a key again just updates it. flow_def_master_add_non_key is
    // stricter and refuses an id held as a key.
    flow_def_field_st *f = flow_def_field_list_lookup(master->field_list, id, 0);
    const bool existed = f != nullptr;
    if (!existed) {
        flow_status st = flow_def_field_create(&f);
        if (st == FLOW_STATUS_SUCCESS) {
            f->field = id;
            st = flow_def_field_list_add(master->field_list, f, FLOW_DEF_FIELD_LIST_APPEND);
            if (st != FLOW_STATUS_SUCCESS) {
                flow_def_print(master->debug_mask, FLOW_DEF_MSG_FAILURE,
                               "\nFlow record: Master failed to add key field - Failed to add to list");
                drop_field(&f);
            }
        }
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    set_master_field(master, f, existed, id, FLOW_DEF_FIELD_TYPE_KEY, param);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_add_non_key(flow_def_master_st *master, uint32_t id, uint32_t param)
{
    if (master == nullptr || !id_in_range(id)) {
        flow_def_print(debug_buginf_flags, FLOW_DEF_MSG_FAILURE,
                       "\nFlow record: Master failed to add non-key field - Invalid Args");
        return FLOW_STATUS_INVALID_ARGS;
    }
    const uint32_t mask = master->debug_mask;
    if (master->refcount > 0) {
        flow_def_print(mask, FLOW_DEF_MSG_FAILURE, "\nFlow record: Master failed to add non-key field - Object locked");
        return FLOW_STATUS_IN_USE;
    }
    flow_def_field_st *f = nullptr;
    // The reserved id skips both lookups, so each call adds another field of it. Any other id
    // occurs once among the non-key fields.
    if (id != FLOW_FIELD_MISC_RESERVED) {
        if (flow_def_field_list_lookup(master->field_list, id, FLOW_DEF_FIELD_TYPE_KEY) != nullptr) {
            flow_def_print(mask, FLOW_DEF_MSG_FAILURE,
                           "\nFlow record: Master failed to add non-key field - Field already present");
            return FLOW_STATUS_ALREADY_EXISTS;
        }
        f = flow_def_field_list_lookup(master->field_list, id, FLOW_DEF_FIELD_TYPE_NON_KEY);
    }
    const bool existed = f != nullptr;
    if (!existed) {
        // Created before the counter partner is removed, so running out of memory here leaves the
        // old counter in place.
        flow_status st = flow_def_field_create(&f);
        if (st != FLOW_STATUS_SUCCESS) {
            flow_def_print(mask, FLOW_DEF_MSG_FAILURE, "\nFlow record: Master failed to add non-key field - %s",
                           flow_status_to_string(st));
            return st;
        }
        // The non-key fields hold one width of a counter at a time: adding
        // FLOW_FIELD_CNT_BYTES_LONG drops FLOW_FIELD_CNT_BYTES, and the other way round. Finding
        // none to drop is normal, so the status is ignored.
        if (const uint32_t other = counter_partner(id)) flow_def_master_remove_non_key(master, other);
        f->field = id;
        st = flow_def_field_list_add(master->field_list, f, FLOW_DEF_FIELD_LIST_APPEND);
        if (st != FLOW_STATUS_SUCCESS) {
            flow_def_print(mask, FLOW_DEF_MSG_FAILURE,
                           "\nFlow record: Master failed to add non-key field - Failed to add to list");
            drop_field(&f);
            return st;
        }
    }
    set_master_field(master, f, existed, id, FLOW_DEF_FIELD_TYPE_NON_KEY, param);
    flow_def_print(mask, FLOW_DEF_MSG_SUCCESS, "\nFlow record: Master succeeded to add non-key field");
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_remove_key(flow_def_master_st *master, uint32_t id)
{
    if (master == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    if (master->refcount > 0) return FLOW_STATUS_IN_USE;
    // Asks for key fields only; an id held as a non-key field gives FLOW_STATUS_NOT_FOUND.
    flow_def_field_st *f = flow_def_field_list_lookup(master->field_list, id, FLOW_DEF_FIELD_TYPE_KEY);
    if (f == nullptr) return FLOW_STATUS_NOT_FOUND;
    return remove_field(master, f);
}

flow_status flow_def_master_remove_non_key(flow_def_master_st *master, uint32_t id)
{
    if (master == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    if (master->refcount > 0) return FLOW_STATUS_IN_USE;
    flow_def_field_st *f = flow_def_field_list_lookup(master->field_list, id, FLOW_DEF_FIELD_TYPE_NON_KEY);
    if (f == nullptr) {
        // Either id of a counter pair removes the one that is there: with only
        // FLOW_FIELD_CNT_PKTS_LONG held, asking for FLOW_FIELD_CNT_PKTS takes it out. The exact id
        // is tried first.
        if (const uint32_t other = counter_partner(id))
            f = flow_def_field_list_lookup(master->field_list, other, FLOW_DEF_FIELD_TYPE_NON_KEY);
    }
    if (f == nullptr) return FLOW_STATUS_NOT_FOUND;
    return remove_field(master, f);
}

flow_status flow_def_master_update_fields(flow_def_master_st *master, const flow_def_field_list_st *list)
{
    // The master's own list would be gone before it is read.
    if (master == nullptr || list == nullptr || list == master->field_list) return FLOW_STATUS_INVALID_ARGS;
    if (master->refcount > 0) return FLOW_STATUS_IN_USE;
    // The old fields go before the new ones are tried, so a failure from here on does not bring
    // them back.
    flow_def_field_list_clear_destroy(master->field_list);
    master->field_list = nullptr;
    master->record_size = 0;
    flow_status st = flow_def_field_list_create(&master->field_list);
    if (st != FLOW_STATUS_SUCCESS) return st;
    for (const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(list, f, 0)) {
        // The add functions apply their rules to the incoming list too: of a counter pair the
        // later one stays, and a non-key field whose id came earlier as a key ends the update.
        // Fields of other types are passed over.
        if (f->type == FLOW_DEF_FIELD_TYPE_KEY)
            st = flow_def_master_add_key(master, f->field, f->param);
        else if (f->type == FLOW_DEF_FIELD_TYPE_NON_KEY)
            st = flow_def_master_add_non_key(master, f->field, f->param);
        if (st != FLOW_STATUS_SUCCESS) {
            flow_def_field_list_delete(&master->field_list);
            master->record_size = 0;
            return st;
        }
    }
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_lock(flow_def_master_st *master)
{
    if (master == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Locks are counted, and each needs its own unlock. While one is held, changing fields and
    // deleting are refused; description, properties and config can still change.
    const uint32_t old = master->refcount++;
    flow_def_print(master->debug_mask, FLOW_DEF_MSG_LIFECYCLE, "\nFlow record: Master(%s) Locked: refcount %d -> %d",
                   master->name, (int)old, (int)master->refcount);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_unlock(flow_def_master_st *master)
{
    if (master == nullptr) return FLOW_STATUS_INVALID_ARGS;
    const uint32_t old = master->refcount;
    // An unlock too many leaves the count at 0 instead of wrapping it.
    if (master->refcount > 0) master->refcount--;
    // Printed before the cleanup, which may free the master and its name.
    flow_def_print(master->debug_mask, FLOW_DEF_MSG_LIFECYCLE,
                   "\nFlow record: Master(%s) Unlocked: refcount %d -> %d", master->name, (int)old,
                   (int)master->refcount);
    // A deleted master kept by this lock alone goes with it.
    if (old > 0) flow_def_master_cleanup(master);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_fdef_list_add(flow_def_master_st *master, flow_def_st *def)
{
    if (master == nullptr || def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (master->fdef_list.actions->enqueue(&master->fdef_list, &def->element, def) == 0) return FLOW_STATUS_FAILURE;
    def->master = master;
    return FLOW_STATUS_SUCCESS;
}

flow_def_st *flow_def_master_fdef_list_lookup(flow_def_master_st *master, const flow_def_template_st *templ)
{
    if (master == nullptr) return nullptr;
    for (const kr_list_element_t *e = master->fdef_list.head; e != nullptr; e = e->next)
        if (data_of<flow_def_st>(e)->templ == templ) return data_of<flow_def_st>(e);
    return nullptr;
}

flow_status flow_def_master_fdef_list_remove(flow_def_master_st *master, flow_def_st *def)
{
    if (master == nullptr || def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (def->element.list != &master->fdef_list ||
        master->fdef_list.actions->remove(&master->fdef_list, &def->element, nullptr) == nullptr)
        return FLOW_STATUS_FAILURE;
    // Cleared before the cleanup, which may free the master. A caller that passes a deleted master
    // must not use it after this returns.
    def->master = nullptr;
    flow_def_master_cleanup(master);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_set_desc(flow_def_master_st *master, const char *desc)
{
    if (master == nullptr || !flow_desc_is_valid(desc)) return FLOW_STATUS_INVALID_ARGS;
    copy_name(master->desc, desc, FLOW_DESC_MAX);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_set_properties(flow_def_master_st *master, uint32_t bits)
{
    if (master == nullptr || bits == 0) return FLOW_STATUS_INVALID_ARGS;
    // Adds to the bits already set, whereas flow_def_master_set_config replaces its whole word.
    master->properties |= bits;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_remove_properties(flow_def_master_st *master, uint32_t bits)
{
    if (master == nullptr || bits == 0) return FLOW_STATUS_INVALID_ARGS;
    master->properties &= ~bits;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_master_set_config(flow_def_master_st *master, uint32_t word)
{
    if (master == nullptr || word == 0) return FLOW_STATUS_INVALID_ARGS;
    master->config = word;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_def_master_get_id(const flow_def_master_st *master) { return master == nullptr ? 0 : master->id; }

const char *flow_def_master_get_name(const flow_def_master_st *master)
{
    // Points into the master and ends with it; copy the text to keep it longer.
    return master == nullptr ? nullptr : master->name;
}

const char *flow_def_master_get_client_name(const flow_def_master_st *master)
{
    return master == nullptr ? nullptr : master->client_name;
}

const char *flow_def_master_get_desc(const flow_def_master_st *master)
{
    return master == nullptr ? nullptr : master->desc;
}

uint32_t flow_def_master_get_properties(const flow_def_master_st *master)
{
    return master == nullptr ? 0 : master->properties;
}

uint32_t flow_def_master_get_refcount(const flow_def_master_st *master)
{
    return master == nullptr ? 0 : master->refcount;
}

uint32_t flow_def_master_get_record_size(const flow_def_master_st *master)
{
    // The plain sum of field sizes that set_master_field and remove_field keep, without the
    // padding a formatter may add.
    return master == nullptr ? 0 : master->record_size;
}

flow_def_field_list_st *flow_def_master_get_field_list(const flow_def_master_st *master)
{
    // The master's own list, not a copy. flow_def_master_update_fields replaces it, so an answer
    // got earlier is dead after that, and a field changed straight on the list is missed by the
    // record size.
    return master == nullptr ? nullptr : master->field_list;
}

// ---- Templates ---------------------------------------------------------------------

namespace {

void free_template(flow_def_template_st *t)
{
    flow_def_field_list_clear_destroy(t->internal);
    // The groups are made on first use and may be missing; flow_def_alternate_group_delete refuses
    // a null one.
    if (t->alts != nullptr) flow_def_alternate_group_delete(&t->alts);
    if (t->propagated_alts != nullptr) flow_def_alternate_group_delete(&t->propagated_alts);
    kr_heap_free(kr_agent_heap, t);
}

flow_status add_alts_internal(flow_def_template_st *t, flow_def_alternate_group_st **mine,
                              const flow_def_alternate_group_st *group)
{
    if (t == nullptr || group == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (t->users > 0) return FLOW_STATUS_IN_USE;
    // A template without alternates carries no group. If the merge below fails, the group stays
    // with what it got so far.
    if (*mine == nullptr) {
        const flow_status st = flow_def_alternate_group_create(mine, "Template alts");
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    // Merging copies the alternates, so the caller keeps its group and may delete it afterwards.
    return flow_def_alternate_group_merge(*mine, group);
}

flow_status remove_alts_internal(flow_def_template_st *t, flow_def_alternate_group_st *mine,
                                 const flow_def_alternate_group_st *group)
{
    if (t == nullptr || group == nullptr || mine == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (t->users > 0) return FLOW_STATUS_IN_USE;
    // The group stays on the template even when its last alternate leaves, so a later
    // flow_def_template_get_alts succeeds with an empty group.
    return flow_def_alternate_group_split(mine, group);
}

flow_status get_group(const flow_def_template_st *t, flow_def_alternate_group_st *flow_def_template_st::*member,
                      flow_def_alternate_group_st **group)
{
    if (t == nullptr || group == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *group = t->*member;
    // 'member' chooses between the two groups. With FLOW_STATUS_NOT_FOUND *group is null and no
    // group has been made yet.
    return *group != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

}  // namespace

flow_status flow_def_template_create(flow_def_template_st **out, const char *name)
{
    if (out == nullptr || *out != nullptr || (name != nullptr && !flow_name_is_valid(name)))
        return FLOW_STATUS_INVALID_ARGS;
    // Only given names must be unique; several templates can go without one. A taken name is
    // FLOW_STATUS_IN_USE here, where a master reports invalid arguments.
    if (name != nullptr && flow_def_template_list_lookup(name) != nullptr) return FLOW_STATUS_IN_USE;
    auto *t = static_cast<flow_def_template_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_template_st)));
    if (t == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(t, 0, sizeof *t);
    const flow_status st = flow_def_field_list_create(&t->internal);
    if (st != FLOW_STATUS_SUCCESS) {
        kr_heap_free(kr_agent_heap, t);
        return st;
    }
    if (name != nullptr) copy_name(t->name, name, FLOW_NAME_MAX);
    t->format_function = flow_def_default_formatter;
    kr_list_t *list = template_list();
    if (list == nullptr || list->actions->enqueue(list, &t->element, t) == 0) {
        free_template(t);
        return FLOW_STATUS_FAILURE;
    }
    *out = t;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_template_delete(flow_def_template_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_template_st *t = *holder;
    // There is no delayed deletion as with masters: with users left the delete is refused,
    // otherwise the template is freed at once together with its groups.
    if (t->users > 0) return FLOW_STATUS_IN_USE;
    if (flow_def_template_list == nullptr || t->element.list != flow_def_template_list ||
        flow_def_template_list->actions->remove(flow_def_template_list, &t->element, nullptr) == nullptr)
        return FLOW_STATUS_FAILURE;
    free_template(t);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_template_lookup(flow_def_template_st **out, const char *name)
{
    if (out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *out = nullptr;
    if (!flow_name_is_valid(name)) return FLOW_STATUS_INVALID_ARGS;
    *out = flow_def_template_list_lookup(name);
    return *out != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

flow_status flow_def_template_add_internal(flow_def_template_st *templ, uint32_t id, uint32_t param)
{
    if (templ == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    if (templ->users > 0) return FLOW_STATUS_IN_USE;
    // As in a master, the reserved id may occur several times; each one adds space at the head of
    // the record in the default and packed layouts.
    if (id != FLOW_FIELD_MISC_RESERVED &&
        flow_def_field_list_lookup(templ->internal, id, FLOW_DEF_FIELD_TYPE_INTERNAL) != nullptr)
        return FLOW_STATUS_ALREADY_EXISTS;
    flow_def_field_st *f = nullptr;
    flow_status st = flow_def_field_create(&f);
    if (st != FLOW_STATUS_SUCCESS) return st;
    f->field = id;
    f->type = FLOW_DEF_FIELD_TYPE_INTERNAL;
    f->param = param;
    flow_def_field_set_size(f);
    st = flow_def_field_list_add(templ->internal, f, FLOW_DEF_FIELD_LIST_APPEND);
    if (st != FLOW_STATUS_SUCCESS) drop_field(&f);
    return st;
}

flow_status flow_def_template_remove_internal(flow_def_template_st *templ, uint32_t id)
{
    if (templ == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    if (templ->users > 0) return FLOW_STATUS_IN_USE;
    // One field goes per call, so several reserved fields need several calls.
    flow_def_field_st *f = flow_def_field_list_lookup(templ->internal, id, FLOW_DEF_FIELD_TYPE_INTERNAL);
    if (f == nullptr) return FLOW_STATUS_NOT_FOUND;
    const flow_status st = flow_def_field_list_remove(templ->internal, f);
    if (st != FLOW_STATUS_SUCCESS) return st;
    drop_field(&f);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_template_add_alts(flow_def_template_st *templ, const flow_def_alternate_group_st *group)
{
    return templ == nullptr ? FLOW_STATUS_INVALID_ARGS : add_alts_internal(templ, &templ->alts, group);
}

flow_status flow_def_template_add_propagated_alts(flow_def_template_st *templ,
                                                  const flow_def_alternate_group_st *group)
{
    return templ == nullptr ? FLOW_STATUS_INVALID_ARGS : add_alts_internal(templ, &templ->propagated_alts, group);
}

flow_status flow_def_template_remove_alts(flow_def_template_st *templ, const flow_def_alternate_group_st *group)
{
    // A template that never got alternates passes null for its own group and gets
    // FLOW_STATUS_INVALID_ARGS.
    return templ == nullptr ? FLOW_STATUS_INVALID_ARGS : remove_alts_internal(templ, templ->alts, group);
}

flow_status flow_def_template_remove_propagated_alts(flow_def_template_st *templ,
                                                     const flow_def_alternate_group_st *group)
{
    return templ == nullptr ? FLOW_STATUS_INVALID_ARGS : remove_alts_internal(templ, templ->propagated_alts, group);
}

flow_status flow_def_template_set_format_function(flow_def_template_st *templ, flow_def_format_func_t function)
{
    if (templ == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (templ->users > 0) return FLOW_STATUS_IN_USE;
    // Null puts the default formatter back, so a null function is not stored.
    templ->format_function = function != nullptr ? function : flow_def_default_formatter;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_template_get_internal(const flow_def_template_st *templ, flow_def_field_list_st **list)
{
    // Hands out the template's own list; changes made through it bypass the check on users.
    if (templ == nullptr || list == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *list = templ->internal;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_template_get_alts(const flow_def_template_st *templ, flow_def_alternate_group_st **group)
{
    return get_group(templ, &flow_def_template_st::alts, group);
}

flow_status flow_def_template_get_propagated_alts(const flow_def_template_st *templ,
                                                  flow_def_alternate_group_st **group)
{
    return get_group(templ, &flow_def_template_st::propagated_alts, group);
}

// ---- Debug selection ------------------------------------------------------------------

uint32_t flow_def_debug_is_valid(uint32_t level) { return level <= FLOW_DEF_DEBUG_DETAILED ? 1 : 0; }

namespace {

void set_level(uint32_t &config, uint32_t &mask, uint32_t level, bool on)
{
    // The level indexes the array, so both callers check it first. From config 2, turning level 2
    // on gives 6 and mask 7; turning it off again gives 2 and mask 2.
    if (on)
        config |= debug_config_flag_array[level];
    else
        config &= ~debug_config_flag_array[level];
    mask = mask_of(config);
}

flow_status debug_global(uint32_t level, bool on)
{
    if (!flow_def_debug_is_valid(level)) return FLOW_STATUS_INVALID_ARGS;
    set_level(debug_config_flags, debug_buginf_flags, level, on);
    // Switches this one level in each listed master and leaves their other levels as they are. A
    // deleted master that definitions keep alive is off the list and is not reached.
    if (flow_def_master_list != nullptr)
        for (const kr_list_element_t *e = flow_def_master_list->head; e != nullptr; e = e->next) {
            auto *m = data_of<flow_def_master_st>(e);
            set_level(m->debug_config, m->debug_mask, level, on);
        }
    return FLOW_STATUS_SUCCESS;
}

flow_status debug_master(flow_def_master_st *m, uint32_t level, bool on)
{
    if (m == nullptr || !flow_def_debug_is_valid(level)) return FLOW_STATUS_INVALID_ARGS;
    // Holds until the same level is switched globally, which overwrites it here too.
    set_level(m->debug_config, m->debug_mask, level, on);
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

flow_status flow_def_debug_enable(uint32_t level) { return debug_global(level, true); }

flow_status flow_def_debug_disable(uint32_t level) { return debug_global(level, false); }

flow_status flow_def_master_debug_enable(flow_def_master_st *master, uint32_t level)
{
    return debug_master(master, level, true);
}

flow_status flow_def_master_debug_disable(flow_def_master_st *master, uint32_t level)
{
    return debug_master(master, level, false);
}

void flow_def_debug_show(void)
{
    // Remembers whether the heading is out, so it prints once, whether the first entry is global
    // or a master's, and not at all when there is nothing to show.
    bool printed = false;
    if (debug_config_flags != 0) {
        printf("\nFlow Record:");
        printed = true;
        for (uint32_t level = 0; level <= FLOW_DEF_DEBUG_DETAILED; level++)
            if (debug_config_flags & debug_config_flag_array[level]) printf("\n%s%s is on", "  ", debug_level_names[level]);
    }
    if (flow_def_master_list == nullptr) return;
    for (const kr_list_element_t *e = flow_def_master_list->head; e != nullptr; e = e->next) {
        const auto *m = data_of<flow_def_master_st>(e);
        if (m->debug_config == debug_config_flags) continue;
        if (!printed) printf("\nFlow Record:");
        printed = true;
        printf("\n  Flow Record %s:", m->name);
        for (uint32_t level = 0; level <= FLOW_DEF_DEBUG_DETAILED; level++) {
            // Only levels that differ are printed. With the global word at 2 and a master at 5,
            // level 0 is shown as off and levels 1 and 2 as on.
            const uint32_t bit = debug_config_flag_array[level];
            if ((debug_config_flags & bit) && !(m->debug_config & bit))
                printf("\n%s%s is off", "    ", debug_level_names[level]);
            else if (!(debug_config_flags & bit) && (m->debug_config & bit))
                printf("\n%s%s is on", "    ", debug_level_names[level]);
        }
    }
}
