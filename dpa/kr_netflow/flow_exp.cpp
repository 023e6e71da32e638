// Exporters, clients, data layouts, the protocol registry and the
// attachment of exporters to monitors (flow_exp.h).
#include "flow_exp.h"

#include <cstdio>
#include <cstring>

#include "flow_checks.h"
#include "flow_field.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krnf_mon.h"
#include "tlv_utils.h"   // kr_debug_print_misc

// Keeps exporters in one list per table, each exporter with a list of clients and each client with
// a list of data layouts, all linked through elements embedded in the objects. An exporter takes
// its protocol when it is created, and layouts are built, fed and deleted through that protocol's
// function pointers. Attaching an exporter to a monitor registers a client under the monitor's
// name and then builds a layout for the monitor's definition. flow_exp_init has to run before
// anything is registered or created, because enqueue refuses a list that has not been set up.
#define EXP_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define EXP_LIFE(...) KR_LOG(kr_debug_print_misc, KR_LVL_INFO, __VA_ARGS__)
#define EXP_DETAIL(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

// Names are unique per owner within one table only, so the same exporter name may appear in
// several tables.
kr_list_t flow_exp_list[FLOW_EXP_TABLES];
// The last id handed out, shared by all tables. New ids continue from here, so the id of a deleted
// exporter is not reused until the counter comes round again.
uint32_t flow_exp_current_id = 0;
uint32_t flow_common_source_id = 0;

namespace {

kr_list_t flow_exp_protocols_list;
// Copied into each new exporter, so a change affects only exporters created afterwards. Null is
// allowed and gives exporters without a protocol.
flow_exp_protocol_st *flow_exp_default_protocol = nullptr;
// The one owner value that flow_exp_create and flow_exp_lookup accept.
constexpr uint32_t kOwner = 0;
// Group under which monitors register; together with the monitor's name it identifies the client
// on an exporter.
constexpr const char *kMonitorGroup = "Flow Monitor";

// Callers depend on the zero fill: a new exporter's client_count, id and a layout's
// protocol_layout are not set explicitly. No constructor runs, so T must be a type for which
// all-zero bytes are a usable start.
template <typename T> T *alloc()
{
    auto *p = static_cast<T *>(kr_heap_alloc(kr_agent_heap, sizeof(T)));
    if (p != nullptr) memset(p, 0, sizeof(T));
    return p;
}

// The global lists start zeroed, so one that was never created lacks the flag.
bool valid(const kr_list_t &l) { return (l.flags & KR_LIST_VALID) != 0; }
// False means either that the list was not set up or that it refused the element; in both cases
// the data still belongs to the caller, who has to free it if it was allocated.
bool enqueue(kr_list_t &l, kr_list_element_t *e, void *data) { return valid(l) && l.actions->enqueue(&l, e, data) != 0; }
// The element knows its own list, so callers need not say which table or client it belongs to. An
// element on no list is left alone.
void dequeue(kr_list_element_t *e, void *data)
{
    if (e->list != nullptr) e->list->actions->remove(e->list, e, data);
}

// strncpy writes no terminator when the source fills the field, so the last byte is set by hand.
// dst must hold FLOW_EXP_NAME_SIZE bytes.
void copy_name(char *dst, const char *src)
{
    strncpy(dst, src, FLOW_EXP_NAME_SIZE - 1);
    dst[FLOW_EXP_NAME_SIZE - 1] = '\0';
}

// The table indexes the array directly, so callers must have passed it through bad_table first.
flow_exp_st *find(uint32_t owner, const char *name, uint32_t table)
{
    for (kr_list_element_t *e = flow_exp_list[table].head; e != nullptr; e = e->next) {
        auto *x = static_cast<flow_exp_st *>(e->data);
        if (x->owner == owner && strncmp(x->name, name, FLOW_EXP_NAME_SIZE) == 0) return x;
    }
    return nullptr;
}

// Returns true for a table out of range, after logging it under the caller's name, so that callers
// can simply return.
bool bad_table(uint32_t table, const char *fn, const char *word = "invalid")
{
    if (table < FLOW_EXP_TABLES) return false;
    EXP_ERR("DPANF_INVALID_ARG %s: %s table id %d\n", fn, word, (int)table);
    return true;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------------------

void flow_exp_init(void)
{
    // Only lists without the valid flag are created, so a repeated call keeps what is already
    // registered.
    for (kr_list_t &l : flow_exp_list)
        if (!valid(l)) kr_list_create(&l, 0, "Flow Exporter list", 0);
    if (!valid(flow_exp_protocols_list)) kr_list_create(&flow_exp_protocols_list, 0, "Flow export protocols list", 0);
    flow_exp_transport_init();
}

void flow_exp_exit(void)
{
    flow_exp_transport_exit();
    if (valid(flow_exp_protocols_list)) kr_list_destroy(&flow_exp_protocols_list);
    // Cleared along with the registry, so that an exporter created later does not pick up a
    // protocol that is no longer registered.
    flow_exp_default_protocol = nullptr;
    for (kr_list_t &l : flow_exp_list)
        if (valid(l)) kr_list_destroy(&l);
}

// ---- Protocols -----------------------------------------------------------------------------

flow_status flow_exp_protocol_register(flow_exp_protocol_st *p)
{
    // send_data is the one callback a protocol must supply; the others are tested for null before
    // use.
    if (p == nullptr || p->send_data == nullptr || flow_name_is_valid(p->name) == 0) {
        EXP_ERR("DPANF_NULL_ARG Protocol registration failed (%s)\n", flow_status_to_string(FLOW_STATUS_INVALID_ARGS));
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_exp_protocol_st *existing = nullptr;
    if (flow_exp_protocol_lookup(p->name, &existing) == FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Protocol %s already registered\n", p->name);
        return FLOW_STATUS_ALREADY_EXISTS;
    }
    // The protocol is linked through its own element, not copied, so the structure has to stay in
    // place for as long as it is registered.
    if (!enqueue(flow_exp_protocols_list, &p->element, p)) {
        EXP_ERR("DPANF_INTERNAL_ERR Could not  add protocol %s to registration list\n", p->name);
        return FLOW_STATUS_FAILURE;
    }
    return FLOW_STATUS_SUCCESS;
}

// A null protocol, or one that is on no list, also counts as success. Exporters keep their own
// pointer to the protocol, so its structure must stay in place while any of them still use it.
flow_status flow_exp_protocol_unregister(flow_exp_protocol_st *p)
{
    if (p != nullptr && p->element.list != nullptr) dequeue(&p->element, p);
    return FLOW_STATUS_SUCCESS;
}

// The result is cleared before the search, so a miss leaves null and not an old pointer. Names are
// compared in full and with case.
flow_status flow_exp_protocol_lookup(const char *name, flow_exp_protocol_st **protocol)
{
    if (name == nullptr || protocol == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *protocol = nullptr;
    if (!valid(flow_exp_protocols_list)) return FLOW_STATUS_NOT_FOUND;
    for (kr_list_element_t *e = flow_exp_protocols_list.head; e != nullptr; e = e->next) {
        auto *p = static_cast<flow_exp_protocol_st *>(e->data);
        if (strcmp(p->name, name) == 0) {
            *protocol = p;
            return FLOW_STATUS_SUCCESS;
        }
    }
    return FLOW_STATUS_NOT_FOUND;
}

flow_exp_protocol_st *flow_exp_get_default_protocol(void) { return flow_exp_default_protocol; }
void flow_exp_set_default_protocol(flow_exp_protocol_st *protocol) { flow_exp_default_protocol = protocol; }

// ---- Exporters -----------------------------------------------------------------------------

flow_status flow_exp_create(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table)
{
    // Nothing is allocated until the arguments, the table and the name have passed, so these early
    // returns have nothing to undo and leave *exporter as it was.
    if (exporter == nullptr || name == nullptr || owner != kOwner) {
        EXP_ERR("DPANF_INVALID_ARG Couldn't create exporter - invalid parameters.\n");
        return FLOW_STATUS_INVALID_ARGS;
    }
    if (bad_table(table, __func__)) return FLOW_STATUS_INVALID_ARGS;
    if (flow_name_is_valid(name) == 0) {
        EXP_ERR("DPANF_INTERNAL_ERR Couldn't create exporter - name is invalid.\n");
        return FLOW_STATUS_INVALID_ARGS;
    }
    if (find(owner, name, table) != nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Couldn't create exporter '%s', it already exists in table id %d.\n", name,
                (int)table);
        return FLOW_STATUS_ALREADY_EXISTS;
    }
    flow_exp_st *x = alloc<flow_exp_st>();
    if (x == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Couldn't create exporter - no memory available.\n");
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    copy_name(x->name, name);
    strcpy(x->description, "User defined");
    x->owner = owner;
    const flow_status st = flow_exp_transport_initialise(&x->transport);
    if (st != FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INTERNAL_ERR Failure setting Flow Exporter transport defaults for '%s' (%s).\n", name,
                flow_status_to_string(st));
        kr_heap_free(kr_agent_heap, x);
        return st;
    }
    // Set before the protocol's init_configuration runs, so that the protocol can replace this
    // value with its own.
    x->config.resend_time = 600;
    x->protocol = flow_exp_default_protocol;
    if (x->protocol != nullptr && x->protocol->init_configuration != nullptr) x->protocol->init_configuration(&x->config);
    // The client list comes first, and a failure there skips the enqueue, so an exporter is never
    // listed without a place for its clients.
    if (kr_list_create(&x->clients, 0, "Flow Exporter Client list", 0) == nullptr ||
        !enqueue(flow_exp_list[table], &x->element, x)) {
        EXP_ERR("DPANF_INTERNAL_ERR Couldn't create exporter - couldn't add to list.\n");
        // Either half of the condition may have failed, so the list is destroyed only if it was
        // created.
        if (valid(x->clients)) kr_list_destroy(&x->clients);
        kr_heap_free(kr_agent_heap, x);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    // The new exporter is already listed with id 0 from the zeroed allocation. Candidates are
    // never 0, since the counter goes from its maximum to 1, so the lookup cannot hit the new
    // exporter itself. With the counter at 7 and id 8 taken in this table, the result is 9.
    uint32_t id = flow_exp_current_id;
    do {
        id = id + 1 == 0 ? 1 : id + 1;
        flow_exp_current_id = id;
    } while (flow_exp_lookup_id(id, table) != nullptr);
    x->id = id;
    EXP_LIFE("Flow Exporter %s created.\n", x->name);
    *exporter = x;
    return FLOW_STATUS_SUCCESS;
}

// Bad arguments leave *exporter untouched, while a miss sets it to null.
flow_status flow_exp_lookup(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table)
{
    if (exporter == nullptr || name == nullptr || owner != kOwner) return FLOW_STATUS_INVALID_ARGS;
    if (bad_table(table, __func__)) return FLOW_STATUS_INVALID_ARGS;
    *exporter = find(owner, name, table);
    return *exporter != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

// Null stands both for an unknown id and for a bad table; only the latter is logged.
flow_exp_st *flow_exp_lookup_id(uint32_t id, uint32_t table)
{
    if (bad_table(table, __func__)) return nullptr;
    for (kr_list_element_t *e = flow_exp_list[table].head; e != nullptr; e = e->next)
        if (static_cast<flow_exp_st *>(e->data)->id == id) return static_cast<flow_exp_st *>(e->data);
    return nullptr;
}

// Relies on client_count, which flow_exp_client_register raises and flow_exp_client_unregister
// lowers.
uint32_t flow_exp_in_use(const flow_exp_st *exporter) { return exporter != nullptr && exporter->client_count > 0; }

// Refused while clients are registered, because they hold a pointer to the exporter. The caller's
// pointer is cleared on success; other copies of it must not be used afterwards.
flow_status flow_exp_delete(flow_exp_st **exporter, uint32_t table)
{
    if (exporter == nullptr || *exporter == nullptr || bad_table(table, __func__)) return FLOW_STATUS_INVALID_ARGS;
    flow_exp_st *x = *exporter;
    if (flow_exp_in_use(x)) return FLOW_STATUS_IN_USE;
    // Everything inside the exporter is released, and its name logged, before the memory goes.
    flow_exp_transport_close(&x->transport);
    kr_list_destroy(&x->clients);
    dequeue(&x->element, x);
    EXP_LIFE("Flow Exporter %s deleted.\n", x->name);
    kr_heap_free(kr_agent_heap, x);
    *exporter = nullptr;
    return FLOW_STATUS_SUCCESS;
}

// The empty string for null lets error messages name an exporter that may be missing.
const char *flow_exp_get_name(const flow_exp_st *exporter) { return exporter != nullptr ? exporter->name : ""; }

uint16_t flow_exp_get_version(const flow_exp_st *exporter)
{
    return exporter != nullptr && exporter->protocol != nullptr ? exporter->protocol->version : 0;
}

// The returned text belongs to the protocol and must not be freed.
const char *flow_exp_get_version_name(const flow_exp_st *exporter)
{
    if (exporter == nullptr || exporter->protocol == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Couldn't get exporter protocol - (%s)\n",
                flow_status_to_string(FLOW_STATUS_INVALID_ARGS));
        return "none";
    }
    return exporter->protocol->description;
}

// The stored time reaches later layouts through the config passed to create_layout; existing ones
// are told one by one here. If the protocol has no callback for this, the value is still stored,
// but the result is FLOW_STATUS_FEATURE_UNSUPPORTED.
flow_status flow_exp_set_template_resend_time(flow_exp_st *exporter, uint32_t seconds)
{
    if (exporter == nullptr || exporter->protocol == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (exporter->config.resend_time == seconds) return FLOW_STATUS_SUCCESS;
    exporter->config.resend_time = seconds;
    if (exporter->protocol->set_template_resend_time == nullptr) return FLOW_STATUS_FEATURE_UNSUPPORTED;
    for (flow_exp_data_layout_st *l = flow_exp_layout_walk(exporter, nullptr); l != nullptr;
         l = flow_exp_layout_walk(exporter, l))
        exporter->protocol->set_template_resend_time(l->protocol_layout, seconds);
    return FLOW_STATUS_SUCCESS;
}

void flow_exp_set_source_id(uint32_t source_id) { flow_common_source_id = source_id; }

// FLOW_STATUS_INVALID_ARGS also covers a protocol without such a check, so a caller looking for
// unsupported fields should compare with FLOW_STATUS_FIELD_UNSUPPORTED, not test for failure.
flow_status flow_exp_is_field_supported(const flow_exp_st *exporter, uint32_t field)
{
    if (exporter == nullptr || exporter->protocol == nullptr || exporter->protocol->is_field_supported == nullptr)
        return FLOW_STATUS_INVALID_ARGS;
    return exporter->protocol->is_field_supported(field);
}

// Works as an iterator: previous = 0 asks for the first field and a result of 0 ends the walk. A
// missing protocol or callback also gives 0, so such loops end at once.
uint32_t flow_exp_walk_mandatory_field_list(const flow_exp_st *exporter, uint32_t previous)
{
    if (exporter == nullptr || exporter->protocol == nullptr || exporter->protocol->walk_mandatory_fields == nullptr)
        return 0;
    return exporter->protocol->walk_mandatory_fields(previous);
}

// Gives 0 for a bad table or before flow_exp_init, without logging.
uint32_t flow_exp_number_configured(uint32_t table)
{
    return table < FLOW_EXP_TABLES && valid(flow_exp_list[table]) ? flow_exp_list[table].count : 0;
}

// Adds up the counters of the exporter's layouts: two layouts with 100 and 50 bytes report 150. A
// null output pointer is skipped, and without a protocol or callback the sums are 0.
void flow_exp_get_statistics(const flow_exp_st *exporter, uint64_t *bytes, uint64_t *packets, uint64_t *records)
{
    uint64_t sum[3] = {};
    // The cast is there because flow_exp_layout_walk takes a non-const exporter; the walk itself
    // changes nothing.
    auto *x = const_cast<flow_exp_st *>(exporter);
    if (x != nullptr && x->protocol != nullptr && x->protocol->get_stats != nullptr)
        for (flow_exp_data_layout_st *l = flow_exp_layout_walk(x, nullptr); l != nullptr; l = flow_exp_layout_walk(x, l)) {
            // Zeroed for each layout, so an entry the protocol leaves unset adds nothing instead
            // of repeating the previous layout's number.
            uint64_t s[3] = {};
            x->protocol->get_stats(l->protocol_layout, s);
            for (int i = 0; i < 3; i++) sum[i] += s[i];
        }
    if (bytes != nullptr) *bytes = sum[0];
    if (packets != nullptr) *packets = sum[1];
    if (records != nullptr) *records = sum[2];
}

// ---- Clients and data layouts ----------------------------------------------------------------

flow_status flow_exp_client_register(flow_exp_client_st **client, const char *name, const char *group,
                                     flow_exp_st *exporter, flow_exp_client_send_fn_t *send, uint32_t owner)
{
    if (client == nullptr || name == nullptr || exporter == nullptr || group == nullptr || send == nullptr) {
        // The exporter may be the null argument here, hence flow_exp_get_name; the messages
        // further down can use exporter->name directly.
        EXP_ERR("DPANF_INVALID_ARG Exp: %s Client %s - registration failure - invalid parameters.\n",
                flow_exp_get_name(exporter), name != nullptr ? name : "");
        return FLOW_STATUS_INVALID_ARGS;
    }
    if (flow_name_is_valid(name) == 0) {
        EXP_ERR("DPANF_INTERNAL_ERR Exporter %s, client name too long, %s\n", exporter->name, name);
        return FLOW_STATUS_INVALID_ARGS;
    }
    if (flow_name_is_valid(group) == 0) {
        EXP_ERR("DPANF_INTERNAL_ERR Exporter %s, client group name too long, %s\n", exporter->name, group);
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_exp_client_st *found = nullptr;
    // The key is name plus group, so clients of the same name may coexist in different groups.
    if (flow_exp_client_lookup(&found, exporter, name, group) == FLOW_STATUS_SUCCESS) {
        EXP_ERR("DPANF_INVALID_ARG Exp: %s Client: %s - registration failure - already exists.\n", exporter->name, name);
        return FLOW_STATUS_ALREADY_EXISTS;
    }
    flow_exp_client_st *c = alloc<flow_exp_client_st>();
    if (c == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Exp: %s Client: %s - registration failure - no memory available.\n",
                exporter->name, name);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    copy_name(c->name, name);
    copy_name(c->group, group);
    c->owner = owner;
    c->exporter = exporter;
    if (!enqueue(exporter->clients, &c->element, c)) {
        EXP_ERR("DPANF_INTERNAL_ERR Exp: %s Client: %s - registration failure - list add fail\n", exporter->name, name);
        kr_heap_free(kr_agent_heap, c);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    // The client is already on the exporter's list at this point, so a failure has to unlink it
    // before freeing it.
    if (kr_list_create(&c->layouts, 0, "Flow Exporter Client Layout list", 0) == nullptr) {
        dequeue(&c->element, c);
        kr_heap_free(kr_agent_heap, c);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    *send = flow_exp_send_client_data;
    // Counted only when nothing can fail any more, so no error path has to take the count back.
    exporter->client_count++;
    EXP_LIFE("Exporter %s successfully registered Client %s\n", exporter->name, c->name);
    *client = c;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_client_unregister(flow_exp_client_st **client)
{
    if (client == nullptr || *client == nullptr) {
        EXP_ERR("DPANF_INVALID_ARG Exporter Client unregister - invalid parameters\n");
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_exp_client_st *c = *client;
    // Unlinked first, so a flow_exp_layout_walk started from the exporter no longer reaches this
    // client's layouts while they are being deleted.
    dequeue(&c->element, c);
    // Taking the head each time works because flow_exp_delete_data_layout unlinks the layout
    // before it calls the protocol, so the list shrinks with each round.
    while (c->layouts.head != nullptr) {
        auto *l = static_cast<flow_exp_data_layout_st *>(c->layouts.head->data);
        if (flow_exp_delete_data_layout(&l) != FLOW_STATUS_SUCCESS && l != nullptr) {
            dequeue(&l->element, l);   // never loop on a layout that will not go
            kr_heap_free(kr_agent_heap, l);
        }
    }
    kr_list_destroy(&c->layouts);
    EXP_LIFE("Exporter %s - Client %s unregistered successfully.\n", flow_exp_get_name(c->exporter), c->name);
    // The exporter becomes deletable once this count is back at 0; the test keeps it from dropping
    // below that.
    if (c->exporter != nullptr && c->exporter->client_count > 0) c->exporter->client_count--;
    kr_heap_free(kr_agent_heap, c);
    *client = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_client_lookup(flow_exp_client_st **client, flow_exp_st *exporter, const char *name,
                                   const char *group)
{
    if (client == nullptr || exporter == nullptr || name == nullptr || group == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *client = nullptr;
    for (kr_list_element_t *e = exporter->clients.head; e != nullptr; e = e->next) {
        auto *c = static_cast<flow_exp_client_st *>(e->data);
        // The comparison covers the same length that copy_name stores.
        if (strncmp(c->name, name, FLOW_EXP_NAME_SIZE) == 0 && strncmp(c->group, group, FLOW_EXP_NAME_SIZE) == 0) {
            *client = c;
            return FLOW_STATUS_SUCCESS;
        }
    }
    return FLOW_STATUS_NOT_FOUND;
}

// The client's name doubles as the monitor's name: a client whose name matches no monitor in the
// table gets no layout. The layout is listed only after the protocol has accepted it, and *layout
// is set last, so a failure leaves the caller's pointer as it was.
flow_status flow_exp_create_data_layout(flow_exp_data_layout_st **layout, flow_exp_client_st *client,
                                        flow_def_st *def, uint32_t flags, uint32_t table)
{
    if (layout == nullptr || client == nullptr || def == nullptr) {
        EXP_ERR("DPANF_INVALID_ARG Exporter Client - create layout failed - invalid parameters.\n");
        return FLOW_STATUS_INVALID_ARGS;
    }
    if (bad_table(table, __func__, "Invalid")) return FLOW_STATUS_INVALID_ARGS;
    flow_exp_st *x = client->exporter;
    flow_exp_data_layout_st *l = alloc<flow_exp_data_layout_st>();
    if (l == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Exp: %s Client: %s - create layout failed - no memory available.\n", x->name,
                client->name);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    l->flags = flags;
    l->client = client;
    l->def = def;
    l->exporter = x;
    // A transport failure is logged but does not stop the layout from being created.
    if (flow_exp_transport_setup(x) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR Exp: %s could not setup transport layer\n", x->name);
    flow_def_alternate_group_st *alts = nullptr;
    flow_status st = flow_def_get_alts(def, &alts);
    if (st != FLOW_STATUS_SUCCESS) {
        kr_heap_free(kr_agent_heap, l);
        return st;
    }
    // The config belongs to the exporter and is reused for each layout, so without this a failed
    // lookup would leave the monitor of an earlier layout in it.
    x->config.monitor = nullptr;
    EXP_DETAIL("%s: looking up for monitor %s\n", __func__, client->name);
    kr_nf_dpa_mon_t *m = nullptr;
    const uint32_t found = kr_nf_dpa_mon_lookup(&m, client->name, table);
    if (found != 0) {
        EXP_ERR("DPANF_INTERNAL_ERR %s: could not find monitor: %s, error:%d\n", __func__, client->name, (int)found);
        kr_heap_free(kr_agent_heap, l);
        // The lookup's own result number is passed on unchanged.
        return (flow_status)found;
    }
    // These values describe the layout being built and replace those of the previous one. They
    // have to be complete before create_layout, which receives the config as its input.
    x->config.def = def;
    x->config.alts = alts;
    x->config.monitor = m;
    x->config.opts[0] = x->config.opts[1] = 0;
    x->config.transport = &x->transport;
    x->config.flags = flags;
    // Only the low 16 bits are kept: 0x10105 becomes 0x0105.
    x->config.template_id = m->template_id & 0xFFFFu;
    // Without a protocol or this callback the step is skipped, and protocol_layout keeps its zero
    // value.
    if (x->protocol != nullptr && x->protocol->create_layout != nullptr) {
        st = x->protocol->create_layout(&x->config, x, &l->protocol_layout);
        if (st != FLOW_STATUS_SUCCESS) {
            kr_heap_free(kr_agent_heap, l);
            return st;
        }
    }
    // Kept in the layout so that sending needs no detour through the exporter. It is null without
    // a protocol, which flow_exp_send_client_data answers with FLOW_STATUS_INVALID_ARGS.
    l->send_data = x->protocol != nullptr ? x->protocol->send_data : nullptr;
    if (!enqueue(client->layouts, &l->element, l)) {
        EXP_ERR("DPANF_INTERNAL_ERR Exp: %s Client: %s - create layout - add to list failed.\n", x->name, client->name);
        if (x->protocol->delete_layout != nullptr) x->protocol->delete_layout(&l->protocol_layout);
        kr_heap_free(kr_agent_heap, l);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    *layout = l;
    return FLOW_STATUS_SUCCESS;
}

// Unlinks the layout, lets the protocol release its part, then frees the memory. If the protocol
// refuses, the layout is already off its list but still allocated, and *layout still points to it,
// so the caller has to dispose of it, as flow_exp_client_unregister does.
flow_status flow_exp_delete_data_layout(flow_exp_data_layout_st **layout)
{
    if (layout == nullptr || *layout == nullptr) {
        EXP_ERR("DPANF_INVALID_ARG Exporter Client delete layout - invalid parameters\n");
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_exp_data_layout_st *l = *layout;
    dequeue(&l->element, l);
    const char *xn = flow_exp_get_name(l->exporter), *cn = l->client != nullptr ? l->client->name : "";
    if (l->exporter != nullptr && l->exporter->protocol != nullptr && l->exporter->protocol->delete_layout != nullptr) {
        const flow_status st = l->exporter->protocol->delete_layout(&l->protocol_layout);
        if (st != FLOW_STATUS_SUCCESS) {
            EXP_ERR("DPANF_INTERNAL_ERR Exp: %s Client: %s - failed to delete layout.\n", xn, cn);
            return st;
        }
    }
    EXP_LIFE("Exp: %s Client: %s - layout deleted successfully.\n", xn, cn);
    kr_heap_free(kr_agent_heap, l);
    *layout = nullptr;
    return FLOW_STATUS_SUCCESS;
}

// This is the function clients receive through the send argument of flow_exp_client_register. The
// record is handed on as it is, so its contents must match the definition the layout was built
// from.
flow_status flow_exp_send_client_data(flow_exp_data_layout_st *layout, const uint8_t *record)
{
    if (layout == nullptr || layout->send_data == nullptr) return FLOW_STATUS_INVALID_ARGS;
    return layout->send_data(layout->protocol_layout, record);
}

// Walks the layouts of all clients as one sequence: null starts it, and passing back the last
// result gives the next. With client A holding L1 and L2, B holding none and C holding L3, it
// returns L1, L2, L3 and then null. Its only state is the links of the previous layout and its
// client, so a layout must not be deleted before it is passed back.
flow_exp_data_layout_st *flow_exp_layout_walk(flow_exp_st *exporter, flow_exp_data_layout_st *previous)
{
    if (exporter == nullptr || !valid(exporter->clients)) return nullptr;
    kr_list_element_t *ce = exporter->clients.head;
    if (previous != nullptr) {
        if (previous->element.next != nullptr) return static_cast<flow_exp_data_layout_st *>(previous->element.next->data);
        ce = previous->client != nullptr ? previous->client->element.next : nullptr;
    }
    // Clients without layouts are stepped over; a client is in that state between registration and
    // its first layout.
    for (; ce != nullptr; ce = ce->next) {
        auto *c = static_cast<flow_exp_client_st *>(ce->data);
        if (c->layouts.head != nullptr) return static_cast<flow_exp_data_layout_st *>(c->layouts.head->data);
    }
    return nullptr;
}

// ---- Monitors ------------------------------------------------------------------------------

flow_status xty_mon_exporter_activate(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *a, uint32_t table)
{
    EXP_LIFE("Activating exporter\n");
    if (bad_table(table, __func__, "Invalid")) return a->activation_status;
    // Without a definition there is nothing to lay out. xty_mon_show_exporter_errors later reports
    // this status as a missing flow record.
    if (monitor->def == nullptr) {
        a->activation_status = FLOW_STATUS_NOT_FOUND;
        return a->activation_status;
    }
    // The result is kept in the attachment, not just returned, so that the reason can still be
    // shown later.
    a->activation_status = flow_exp_create_data_layout(&a->layout, a->client, monitor->def, 0, table);
    if (a->activation_status != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_WARN  '%s' could not create an exporter layout for exporter '%s'\n", monitor->name,
                flow_exp_get_name(a->exporter));
    return a->activation_status;
}

// The bare numbers returned here follow a scheme of their own: 3 for bad arguments, 2 for no
// memory, 1 for other failures. They must not be read as the flow_status names that have the same
// values.
flow_status xty_mon_add_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter, uint32_t table)
{
    EXP_LIFE("Adding exporter to monitor %s\n", monitor != nullptr ? monitor->name : "");
    if (monitor == nullptr || exporter == nullptr) {
        EXP_ERR("DPANF_INVALID_ARG  could not add exporter.");
        return (flow_status)3;
    }
    if (bad_table(table, __func__, "Invalid")) return (flow_status)3;
    xty_mon_exporter_st *a = alloc<xty_mon_exporter_st>();
    if (a == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR  '%s' could not add exporter '%s' - no memory.", monitor->name, exporter->name);
        return (flow_status)2;
    }
    a->exporter = exporter;
    // Registering under the monitor's name is what lets flow_exp_create_data_layout find the
    // monitor again. It also means the same monitor cannot be added twice to one exporter, as the
    // second registration is a duplicate.
    if (flow_exp_client_register(&a->client, monitor->name, kMonitorGroup, exporter, &a->send, kOwner) !=
        FLOW_STATUS_SUCCESS) {
        kr_heap_free(kr_agent_heap, a);
        EXP_ERR("DPANF_INTERNAL_ERR  '%s' could not register as client of '%s'", monitor->name, exporter->name);
        return (flow_status)1;
    }
    // Stored before activation, so the attachment and its status stay available even when no
    // layout could be made; xty_mon_remove_exporter releases it.
    monitor->exporter = a;
    const flow_status st = xty_mon_exporter_activate(monitor, a, table);
    switch (st) {
    case FLOW_STATUS_SUCCESS:
        EXP_LIFE("Success adding exporter to monitor\n");
        return FLOW_STATUS_SUCCESS;
    // In these cases the exporter stays attached but has no layout for the current record. They
    // share one result, and the exact cause remains in a->activation_status.
    case FLOW_STATUS_NOT_FOUND:
    case FLOW_STATUS_OVERFLOW:
    case FLOW_STATUS_PERMANENT_UNSUPPORTED:
    case FLOW_STATUS_FIELD_UNSUPPORTED:
    case FLOW_STATUS_FIELDS_EXCLUSIVE:
    case FLOW_STATUS_SUBSET_NOT_SATISFIED:
        EXP_LIFE("Success adding exporter to monitor\n");
        return FLOW_STATUS_NO_CREDIT;
    default:
        EXP_ERR("DPANF_INTERNAL_WARN  '%s' could not create export layout (%s).", monitor->name,
                flow_status_to_string(st));
        return (flow_status)1;
    }
}

// Turns the stored activation_status into messages. The heading is logged whatever the status is,
// so this should be called only after an activation has failed.
void xty_mon_show_exporter_errors(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *a)
{
    if (monitor == nullptr || a == nullptr) return;
    EXP_ERR("DPANF_INTERNAL_WARN Warning: Exporter %s could not be activated because", flow_exp_get_name(a->exporter));
    switch (a->activation_status) {
    case FLOW_STATUS_NOT_FOUND: EXP_ERR("DPANF_INTERNAL_ERR  there is no flow record.\n"); break;
    case FLOW_STATUS_OVERFLOW: EXP_ERR("DPANF_INTERNAL_ERR  the flow record is too big.\n"); break;
    case FLOW_STATUS_PERMANENT_UNSUPPORTED:
        EXP_ERR("DPANF_INTERNAL_ERR  the current export format does not support a permanent cache.\n");
        break;
    // The status says only that some field is unsupported, so each field is put to the protocol
    // again to name the ones concerned.
    case FLOW_STATUS_FIELD_UNSUPPORTED: {
        EXP_ERR("DPANF_INTERNAL_ERR  of the following unsupported fields:\n");
        // The two arrays run in parallel: key fields are taken from def, non-key fields from
        // show_def. Either definition may be null and is then skipped.
        const flow_def_st *defs[] = {monitor->def, monitor->show_def};
        const uint32_t types[] = {FLOW_DEF_FIELD_TYPE_KEY, FLOW_DEF_FIELD_TYPE_NON_KEY};
        for (int i = 0; i < 2; i++) {
            if (defs[i] == nullptr) continue;
            for (const flow_def_field_st *f = flow_def_field_list_walk(defs[i]->field_list, nullptr, types[i]); f != nullptr;
                 f = flow_def_field_list_walk(defs[i]->field_list, f, types[i]))
                if (flow_exp_is_field_supported(a->exporter, f->field) == FLOW_STATUS_FIELD_UNSUPPORTED)
                    EXP_ERR("DPANF_INTERNAL_WARN     %s\n", flow_field_get_cli_name(f->field));
        }
        break;
    }
    case FLOW_STATUS_FIELDS_EXCLUSIVE:
        EXP_ERR("DPANF_INTERNAL_ERR  the record contains two or more fields that cannot be exported simultaneously "
                "with the current export format.\n");
        break;
    case FLOW_STATUS_SUBSET_NOT_SATISFIED:
        EXP_ERR("DPANF_INTERNAL_ERR  the following fields are mandatory:\n");
        // Lists all the mandatory fields of the protocol, not just those the record lacks.
        for (uint32_t f = flow_exp_walk_mandatory_field_list(a->exporter, 0); f != 0;
             f = flow_exp_walk_mandatory_field_list(a->exporter, f))
            EXP_ERR("DPANF_INTERNAL_ERR %s\n", flow_field_get_cli_name(f));
        break;
    default: EXP_ERR("DPANF_INTERNAL_WARN : %s\n", flow_status_to_string(a->activation_status)); break;
    }
}

// With no layout, for instance after a failed activation, nothing is deleted and the status of
// that activation is returned again.
flow_status xty_mon_exporter_deactivate(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *a)
{
    if (a->layout != nullptr) {
        a->activation_status = flow_exp_delete_data_layout(&a->layout);
        EXP_LIFE("Deleted sw layout\n");
        if (a->activation_status != FLOW_STATUS_SUCCESS)
            EXP_ERR("DPANF_INTERNAL_WARN  '%s' could not delete software data layout", monitor->name);
    }
    EXP_LIFE("Deactivated exporter\n");
    return a->activation_status;
}

flow_status xty_mon_remove_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter)
{
    if (monitor == nullptr || exporter == nullptr) {
        EXP_ERR("DPANF_INVALID_ARG  could not remove exporter.");
        return FLOW_STATUS_IN_USE;
    }
    xty_mon_exporter_st *a = monitor->exporter;
    if (a == nullptr) {
        EXP_ERR("DPANF_INTERNAL_ERR Exporter not configured\n");
        return FLOW_STATUS_IN_USE;
    }
    // The order matters: the layout refers to its client, so it goes first, then the client, and
    // last the attachment, which holds the pointers both steps need.
    xty_mon_exporter_deactivate(monitor, a);
    if (flow_exp_client_unregister(&a->client) != FLOW_STATUS_SUCCESS)
        EXP_ERR("DPANF_INTERNAL_ERR  '%s' could not unregister exporter '%s'", monitor->name, exporter->name);
    kr_heap_free(kr_agent_heap, a);
    // Cleared so that the monitor does not keep a pointer to freed memory and a later removal
    // finds nothing attached.
    monitor->exporter = nullptr;
    EXP_LIFE(" '%s' removed exporter '%s'.\n", monitor->name, exporter->name);
    return FLOW_STATUS_SUCCESS;
}
