// The attach debug commands of the agent's debug channel: dump the attach
// records, mask a port so that the supervisors see it detached (or keep a
// port not attached yet from being announced), and unmask it again. Output
// goes to the agent's standard output (its log file: flushed after each
// command).
//
// Locking: none; the agent's main thread.
#include <cstdio>
#include <cstring>

#include "krheap.h"
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"

namespace {

bool valid_ifindex(if_index_t ifindex)
{
    uint8_t type = 0;
    if (if_index_get_type(ifindex, &type) != 0) return false;
    return type == KR_IFTYPE_ETH || type == KR_IFTYPE_LVETH || type == KR_IFTYPE_RIX_ETH;
}

bool masked(const kr_attach_info *r) { return (r->desired_state & KR_ATT_DS_MASKED) != 0; }

// Slot 0, then slot 1, of 'r' that are in use (and attached, when asked) run
// the state machine afresh.
void rerun_slots(kr_attach_info *r, bool attached_only)
{
    for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++) {
        dov_att_info &s = r->slots[i];
        if (s.in_use == 0 || (attached_only && s.current_state != KR_ATT_CS_ATTACHED)) continue;
        s.attempts = 0;
        kr_port_check_attach_now(r, i);
    }
}

void print_header(void)
{
    printf("%-18.18s%-11.11s %-11.11s %-2.2s %-2.2s %-8.8s %-8.8s %-8.8s %-8.8s %-1s %-2s %-4s\n", "DOV MAC",
           "interface", "attachment", "ds", "cs", "cookie", "attempts", "att_cook", "upd_cook", "p", "pt", "pnum");
}

}   // namespace

void kr_port_debug_attach_print(kr_attach_info *r)
{
    if (r == nullptr) return;
    char attachment[KR_ATT_NAME_LEN] = {};
    if (r->veth_ifindex != 0)
        snprintf_if_index_short(attachment, sizeof attachment, (if_index_t)r->veth_ifindex);
    else if (r->notify.port_kind() == KR_PORT_KIND_VMNIC)
        snprintf(attachment, sizeof attachment, "vmnic%u", (unsigned)r->notify.ls_port());
    char name[KR_ATT_NAME_LEN + 1] = {};
    memcpy(name, r->name, KR_ATT_NAME_LEN);
    for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++) {
        const dov_att_info &s = r->slots[i];
        if (s.in_use == 0) continue;
        char mac[18];
        snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", s.dov_mac[0], s.dov_mac[1], s.dov_mac[2],
                 s.dov_mac[3], s.dov_mac[4], s.dov_mac[5]);
        printf("%-18.19s", mac);
        printf("%-11.11s %-11.11s %02x %02x %08x %08x %08x %08x %s %2u ", name, attachment, (unsigned)r->desired_state,
               (unsigned)s.current_state, (unsigned)s.cookie, (unsigned)s.attempts, (unsigned)r->cookie,
               (unsigned)r->update_cookie, r->pending_link != nullptr ? "Y" : "N", (unsigned)r->notify.port_type());
        uint32_t ds_port = r->notify.ds_port();
        if (ds_port == 0xFFFFFFFF)
            printf("n/a \n");
        else
            printf("%4u\n", (unsigned)ds_port);
    }
}

int kr_port_debug_attach_dump(if_index_t ifindex)
{
    if (ifindex != 0 && !valid_ifindex(ifindex)) {
        printf("dump attach: invalid ifindex %08x\n", (unsigned)ifindex);
        fflush(stdout);
        return -1;
    }
    if (ifindex != 0) {
        kr_attach_info *r = kr_find_attach_info(ifindex);
        if (r == nullptr) return 0;
        print_header();
        kr_port_debug_attach_print(r);
    } else {
        print_header();
        for (kr_attach_info *r = attach_list; r != nullptr; r = r->next) kr_port_debug_attach_print(r);
    }
    fflush(stdout);
    return 0;
}

int kr_port_debug_attach_mask(if_index_t ifindex)
{
    if (!valid_ifindex(ifindex)) {
        printf("attach mask: invalid ifindex %08x\n", (unsigned)ifindex);
        fflush(stdout);
        return -1;
    }
    kr_attach_info *r = kr_find_attach_info(ifindex);
    if (r == nullptr) {
        // A placeholder that keeps a later attach queued behind it, unannounced.
        r = kr_create_attach_info(ifindex, nullptr);
        if (r == nullptr) {
            printf("No mem\n");
            fflush(stdout);
            return -1;
        }
        if (kr_update_dov_attach_info(r) != 0) {
            printf("Error in updating DOV Attach info\n");
            fflush(stdout);
            kr_heap_free(kr_attach_info_heap, r);
            return -1;
        }
        r->desired_state = KR_ATT_DS_MASKED | KR_ATT_DS_DETACH;
        kr_add_attach_info(r);
        return 0;
    }
    if (masked(r)) return 0;
    if (r->pending_link != nullptr) {
        printf("attach mask: attach is busy\n");
        fflush(stdout);
        return -1;
    }
    r->desired_state |= KR_ATT_DS_MASKED;
    rerun_slots(r, true);
    return 0;
}

int kr_port_debug_attach_unmask(if_index_t ifindex)
{
    if (!valid_ifindex(ifindex)) {
        printf("attach unmask: invalid ifindex\n");
        fflush(stdout);
        return -1;
    }
    kr_attach_info *r = kr_find_attach_info(ifindex);
    if (r == nullptr || !masked(r)) return 0;
    r->desired_state &= (uint8_t)~KR_ATT_DS_MASKED;
    if (r->desired_state == KR_ATT_DS_DETACH) {
        bool all_pending = true;
        for (const dov_att_info &s : r->slots)
            if (s.in_use != 0 && s.current_state != KR_ATT_CS_PENDING) all_pending = false;
        if (all_pending) {
            r = kr_free_attach_info(r);
            if (r == nullptr) return 0;
        }
    }
    rerun_slots(r, false);
    return 0;
}
