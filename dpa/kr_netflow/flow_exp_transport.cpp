// The exporter's transport: the layer registry with its one layer, "MTS",
// which sends every completed export packet to the active supervisors as
// notification 55299, and the drop path of an exporter without a layer.
#include <cstring>

#include "flow_exp.h"
#include "flow_neighbours.h"
#include "kr_upacket.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

#define EXP_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_LOG, __VA_ARGS__)
#define EXP_DETAIL(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

void flow_common_flush_layout(void *layout);   // flow_common.cpp

const char *const flow_exp_ipwrite_error_msgs[FLOW_EXP_OUTCOMES] = {
    "Successfuly sent",
    "No route",
    "No adjacency",
    "Adjacency incomplete",
    "Queueing failed",
    "IPC failed",
    "Output failed",
    "Fragmentation needed",
    "Encapsulation failed",
    "Rate limited",
    "Reason not given",
    "Interface down",
    "No destination address",
};

flow_exp_transport_layer_st *transport_layer = nullptr;

namespace {

kr_list_t flow_exp_transport_layer_list;
constexpr int kNoSupervisor = -99;

struct mts_priv_t {
    uint32_t opcode;
    uint32_t sap;
};

bool registry_made() { return (flow_exp_transport_layer_list.flags & KR_LIST_VALID) != 0; }

void release(kr_upacket_t *pak)
{
    if (pak == nullptr) return;
    kr_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    kr_free_upacket(pak);
}

flow_status mts_initialise(flow_exp_st *, void **priv)
{
    auto *p = static_cast<mts_priv_t *>(kr_heap_alloc(kr_agent_heap, sizeof(mts_priv_t)));
    if (p == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    p->opcode = FLOW_EXP_MTS_OPCODE;
    p->sap = 0;
    *priv = p;
    return FLOW_STATUS_SUCCESS;
}

flow_status mts_update(flow_exp_st *, void **) { return FLOW_STATUS_SUCCESS; }

void mts_cleanup(void *priv)
{
    if (priv != nullptr) kr_heap_free(kr_agent_heap, priv);
}

uint32_t mts_encap_size(void) { return 0; }

flow_status mts_send(kr_upacket_t *pak, flow_exp_st *exporter, void *priv)
{
    if (priv == nullptr) {
        EXP_ERR("DPANF_MTS_ERR Missing MTS handle\n");
        release(pak);
        return FLOW_STATUS_FAILURE;
    }
    const auto *p = static_cast<const mts_priv_t *>(priv);
    const uint32_t length = pak->length;
    EXP_DETAIL("Exporting packet, opcode:%d sap:%d length:%d\n", (int)p->opcode, (int)p->sap, (int)length);
    const int rc = kr_agent_send_notification(p->opcode, p->sap, pak->pkt, length, 0);
    release(pak);
    // Only "no supervisor active" is a quiet answer; any other negative
    // result lost the packet.
    if (rc < 0 && rc != kNoSupervisor) {
        exporter->transport.packets[FLOW_EXP_NO_REASON]++;
        EXP_ERR("DPANF_MTS_ERR Failed to send export packet via direct output: (%s)",
                flow_exp_ipwrite_error_msgs[FLOW_EXP_NO_REASON]);
        return FLOW_STATUS_FAILURE;
    }
    exporter->transport.bytes[FLOW_EXP_SENT] += length;
    EXP_DETAIL("Export packet sent successfully\n");
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

const flow_exp_transport_ft_st flow_exp_mts_aipc_ft = {
    "MTS", "mts", "mts transport protocol", mts_initialise, mts_update, mts_cleanup, mts_encap_size, mts_send,
};

void flow_exp_transport_init(void)
{
    if (!registry_made() && kr_list_create(&flow_exp_transport_layer_list, 0, "Flow exp transport layer list", 0) ==
                                nullptr)
        return;
    if (transport_layer != nullptr) {
        EXP_DETAIL("%s : Already initialised\n", "flow_exp_transport_mts_aipc_init");
        return;
    }
    const flow_status st = flow_exp_transport_layer_create(&transport_layer, &flow_exp_mts_aipc_ft);
    if (st != FLOW_STATUS_SUCCESS) EXP_ERR("DPANF_INTERNAL_ERR Couldn't register the MTS transport (%d)\n", (int)st);
}

void flow_exp_transport_exit(void)
{
    flow_exp_transport_layer_destroy(&transport_layer);
    if (registry_made()) kr_list_destroy(&flow_exp_transport_layer_list);
}

flow_status flow_exp_transport_layer_create(flow_exp_transport_layer_st **out, const flow_exp_transport_ft_st *ft)
{
    if (out == nullptr || ft == nullptr || ft->send == nullptr || ft->get_encap_size == nullptr ||
        ft->name == nullptr || ft->name[0] == '\0')
        return FLOW_STATUS_INVALID_ARGS;
    if (ft->get_encap_size() > FLOW_EXP_MAX_ENCAP) return FLOW_STATUS_TOO_LONG;
    auto *l = static_cast<flow_exp_transport_layer_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_exp_transport_layer_st)));
    if (l == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(l, 0, sizeof *l);
    l->ft = *ft;
    if (!registry_made() ||
        flow_exp_transport_layer_list.actions->enqueue(&flow_exp_transport_layer_list, &l->element, l) == 0) {
        kr_heap_free(kr_agent_heap, l);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    *out = l;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_transport_layer_destroy(flow_exp_transport_layer_st **layer)
{
    if (layer == nullptr || *layer == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_exp_transport_layer_st *l = *layer;
    if (l->element.list != nullptr)
        flow_exp_transport_layer_list.actions->remove(&flow_exp_transport_layer_list, &l->element, l);
    kr_heap_free(kr_agent_heap, l);
    *layer = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_exp_transport_layer_st *flow_exp_transport_layer_lookup(const char *name)
{
    if (name == nullptr || !registry_made()) return nullptr;
    for (kr_list_element_t *e = flow_exp_transport_layer_list.head; e != nullptr; e = e->next) {
        auto *l = static_cast<flow_exp_transport_layer_st *>(e->data);
        if (strcmp(l->ft.name, name) == 0) return l;
    }
    return nullptr;
}

flow_exp_transport_layer_st *flow_exp_transport_layer_get_default(void) { return flow_exp_transport_layer_lookup("MTS"); }

void flow_exp_clear_transport_stats(flow_exp_transport_st *block)
{
    if (block == nullptr) return;
    memset(block->packets, 0, sizeof block->packets);
    memset(block->bytes, 0, sizeof block->bytes);
    block->cleared_at = kr_platform_uptime();
}

flow_status flow_exp_transport_initialise(flow_exp_transport_st *block)
{
    if (block == nullptr) return FLOW_STATUS_INVALID_ARGS;
    block->layer = flow_exp_transport_layer_get_default();
    flow_exp_clear_transport_stats(block);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_transport_setup(flow_exp_st *exporter)
{
    if (exporter == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // A rebinding never mixes two transports in one packet.
    for (flow_exp_data_layout_st *l = flow_exp_layout_walk(exporter, nullptr); l != nullptr;
         l = flow_exp_layout_walk(exporter, l))
        flow_common_flush_layout(l->protocol_layout);
    flow_exp_transport_st &b = exporter->transport;
    b.exporter = exporter;
    if (b.layer == nullptr) {
        exporter->config.headroom = 0;
        b.send = flow_exp_transport_none;
        return FLOW_STATUS_SUCCESS;
    }
    if (b.priv != nullptr) return b.layer->ft.update != nullptr ? b.layer->ft.update(exporter, &b.priv) : FLOW_STATUS_SUCCESS;
    if (b.layer->ft.initialise != nullptr) {
        const flow_status st = b.layer->ft.initialise(exporter, &b.priv);
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    exporter->config.headroom = b.layer->ft.get_encap_size();
    b.send = b.layer->ft.send;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_transport_send_pak(kr_upacket_t *pak, flow_exp_st *exporter)
{
    if (exporter == nullptr || exporter->transport.send == nullptr) {
        release(pak);
        return FLOW_STATUS_INVALID_ARGS;
    }
    return exporter->transport.send(pak, exporter, exporter->transport.priv);
}

void flow_exp_transport_close(flow_exp_transport_st *block)
{
    if (block == nullptr || block->layer == nullptr || block->layer->ft.cleanup == nullptr) return;
    block->layer->ft.cleanup(block->priv);
    block->priv = nullptr;
}

flow_status flow_exp_transport_none(kr_upacket_t *pak, flow_exp_st *exporter, void *)
{
    release(pak);
    if (exporter != nullptr) exporter->transport.packets[FLOW_EXP_NO_DESTINATION]++;
    EXP_DETAIL("Packet dropped - no destination\n");
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_exp_set_transport_layer(flow_exp_st *exporter, flow_exp_transport_layer_st *layer)
{
    if (exporter == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (exporter->transport.layer == layer) return FLOW_STATUS_SUCCESS;
    flow_exp_transport_close(&exporter->transport);
    exporter->transport.layer = layer;
    return flow_exp_transport_setup(exporter);
}
