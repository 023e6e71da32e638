// The LACP port utilities built so far: clearing a port, which every
// deletion runs before the entry is freed (its timers must not outlive it).
// The others are not built yet (placeholders_lacp.cpp).
#include "kr_lacp_utils.h"

#include "kr_lacp_proto.h"
#include "kr_platform.h"
#include "krlog.h"

#define UT_ERR(...) KR_LOG(kr_debug_print_kr_lacp_utils, KR_LVL_LOG, __VA_ARGS__)
#define UT_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_utils, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

bool in_port_list(const kr_lacp_channel_t *c, const kr_lacp_port_t *p)
{
    for (const kr_lacp_port_t *q = c->port_list; q != nullptr; q = q->chan_next)
        if (q == p) return true;
    return false;
}

// Unlinks the port from its channel's port_list; the channel goes with its
// last member.
void unlink_from_channel(kr_lacp_port_t *p)
{
    const char *fn = "kr_lacp_utils_clear_port";
    kr_lacp_channel_t *c = p->channel_entry;
    if (KR_ASSERT_FAILS(c->channel_no == p->config.channel_no)) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Config Channel (%d) != Channel entry's channel(%d)\n", fn,
               (int)p->ltl, (int)p->config.channel_no, (int)c->channel_no);
        return;
    }
    if (KR_ASSERT_FAILS(in_port_list(c, p))) {
        UT_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Channel Entry(%p), but LTL not found in port list of channel "
               "no: %d\n",
               fn, (int)p->ltl, static_cast<void *>(c), (int)c->channel_no);
        return;
    }
    if (p->chan_prev != nullptr)
        p->chan_prev->chan_next = p->chan_next;
    else
        c->port_list = p->chan_next;
    if (p->chan_next != nullptr) p->chan_next->chan_prev = p->chan_prev;
    p->chan_prev = p->chan_next = nullptr;
    p->channel_entry = nullptr;
    c->num_ifs--;
    if (c->port_list == nullptr) {
        if (KR_ASSERT_FAILS(c->num_ifs == 0))
            UT_ERR("LACP_AGENT_INTERNAL_ERR %s: Channel(%d): Port List NULL, Num ifs %d\n", fn, (int)c->channel_no,
                   (int)c->num_ifs);
        kr_lacp_db_pc_delete(c->channel_no);
    }
}

}  // namespace

void kr_lacp_utils_clear_port(kr_lacp_port_t *port)
{
    if (port == nullptr) return;
    kr_lacp_proto_set_sel(port, 0);
    port->actor_oper = {};
    port->partner_oper = {};
    port->port_flags = 0;
    for (uint64_t &t : port->tx_times) t = 0;
    port->next_tx_time = 0;
    for (kr_lacp_timer_info_t *t : {&port->periodic_tx_timer, &port->partner_rx_timer, &port->partner_sync_timer,
                                    &port->partner_hw_prog_timer, &port->hw_prog_timer})
        kr_lacp_timer_stop(t);
    if (port->channel_entry != nullptr) unlink_from_channel(port);
    port->chan_prev = port->chan_next = nullptr;
    UT_TRACE("Cleared LACP Port info for LTL %d\n", (int)port->ltl);
}
