// The LACP agent's debug commands: switching the offload and LACP on one
// uplink without the supervisor, and the show commands of uplinks and
// channels, local or run by the supervisor one entry per call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "krdpa_indirect.h"
#include "krlacpagent.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr int kLabel = 21;
constexpr size_t kArgMax = 239;

const char *yes_no(bool b) { return b ? "Yes" : "No"; }

const char *name_of(const char *const *names, uint32_t count, uint32_t i)
{
    return i < count && names[i] != nullptr ? names[i] : "Unknown";
}
const char *state_name(uint32_t s) { return name_of(kr_lacp_fsm_state_names, KR_LACP_FSM_STATES, s); }
const char *event_name(uint32_t e) { return name_of(kr_lacp_fsm_event_names, KR_LACP_FSM_EVENTS, e); }

std::string sysid_str(uint16_t priority, const uint8_t *mac)
{
    char b[48];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x, %d", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
             (int)priority);
    return b;
}

std::string portid_str(uint16_t priority, uint16_t number)
{
    char b[32];
    snprintf(b, sizeof b, "0x%x, 0x%x", priority, number);
    return b;
}

void show_proto_info(const kr_lacp_port_info_t *i)
{
    kr_rcli_print("Port Info: Sys ID(%s), Key(%d), Port ID (%s)\n", sysid_str(i->sys_priority, i->sys_mac).c_str(),
                  (int)i->key, portid_str(i->port_priority, i->port_number).c_str());
    auto bit = [&](int b) { return yes_no((i->state >> b) & 1); };
    kr_rcli_print("Port State: Aggr(%s), Active(%s), SYNC(%s), COLL(%s), DIST(%s), Default(%s), Expired(%s), Short "
                  "Timeout(%s)\n",
                  bit(2), bit(0), bit(3), bit(4), bit(5), bit(6), bit(7), bit(1));
    kr_rcli_print("\n");
}

void print_transition(const kr_fsm_hist_t *h)
{
    const time_t at = (time_t)h->sec;
    char date[64] = "\n";
    struct tm tm_at {};
    if (localtime_r(&at, &tm_at) != nullptr) asctime_r(&tm_at, date);
    kr_rcli_print("Transition at %d usecs after %s", (int)h->usec, date);
    kr_rcli_print("    Prev State:[%s]\n", state_name(h->prev_state));
    kr_rcli_print("    Triggered Event:[%s]\n", event_name(h->event));
    kr_rcli_print("    Curr State:[%s]\n\n", state_name(h->next_state));
}

bool has_word(const char *args)
{
    if (args == nullptr) return false;
    for (const char *c = args; *c != 0; c++)
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return true;
    return false;
}

// The words of a remote command's argument (at most 239 characters).
std::vector<std::string> words_of(const char *args)
{
    std::string copy(args != nullptr ? args : "");
    if (copy.size() > kArgMax) copy.resize(kArgMax);
    std::vector<std::string> out;
    size_t i = 0;
    while (i < copy.size()) {
        while (i < copy.size() && (copy[i] == ' ' || copy[i] == '\n')) i++;
        size_t j = i;
        while (j < copy.size() && copy[j] != ' ' && copy[j] != '\n') j++;
        if (j > i) out.push_back(copy.substr(i, j - i));
        i = j;
    }
    return out;
}

uint32_t number(const std::string &w) { return (uint32_t)strtoul(w.c_str(), nullptr, 0); }

// The first uplink from 'from' on with an entry, shown; the continuation.
uint32_t show_next_ltl(uint32_t from)
{
    for (uint32_t ltl = std::max(from, KR_LACP_FIRST_LTL); ltl <= KR_LACP_LAST_LTL; ltl++) {
        if (kr_lacp_db_get_port(ltl) == nullptr) continue;
        kr_lacp_show_ltl(ltl);
        return ltl == KR_LACP_LAST_LTL ? 0 : ltl + 1;
    }
    return 0;
}

void show_one_ltl(uint32_t n)
{
    if (n <= KR_LACP_LAST_LTL) kr_lacp_show_ltl(n);
    else kr_rcli_print("Invalid LTL, LTL has to be less than %d\n", (int)KR_LACP_LAST_LTL);
}

bool channel_exists(uint32_t no)
{
    kr_lacp_channel_t *c = nullptr;
    return kr_lacp_db_get_pc(no, &c) == 0 && c != nullptr;
}

uint32_t show_next_channel(uint32_t from)
{
    for (uint32_t no = from; no < KR_LACP_MAX_CHANNELS; no++) {
        if (!channel_exists(no)) continue;
        kr_lacp_show_channel(no);
        return no + 1;
    }
    return 0;
}

}  // namespace

// ---- Local switches ----

int kr_lacp_debug_enable_disable_offload(uint32_t on)
{
    uint8_t w[4];
    kr_put_le32(w, on);
    kr_agent_dpa_call(KR_OP_SET_LACP_OFFLOAD_STATE, 0, KR_DPA_COPY_IN, w, sizeof w, nullptr);
    return 0;
}

int kr_lacp_debug_enable_lacp(uint32_t ltl, uint32_t channel, uint32_t mode, uint32_t priority)
{
    kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
    if (p == nullptr) {
        kr_rcli_print("Could not create LACP Port for LTL %d\n", (int)ltl);
        return -1;
    }
    p->config.channel_no = channel;
    p->config.mode = (uint16_t)mode;
    p->config.priority = (uint16_t)(priority == 0 ? 32768 : priority);
    int rc = kr_lacp_trigger_event(kr_debug_print_krlacpagent, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP,
                                   KR_FSM_EV_START_TXN, nullptr);
    kr_rcli_print("LACP ENABLED Event returned %d\n", rc);
    return 0;
}

int kr_lacp_debug_disable_lacp(uint32_t ltl)
{
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        kr_rcli_print("Could not get LACP Port for LTL %d\n", (int)ltl);
        return -1;
    }
    if (p->ltl < KR_LACP_FIRST_LTL || p->ltl > KR_LACP_LAST_LTL || p->config.channel_no >= KR_LACP_MAX_CHANNELS ||
        (p->config.mode != KR_LACP_MODE_ACTIVE && p->config.mode != KR_LACP_MODE_PASSIVE)) {
        kr_rcli_print("Invalid LACP config for LTL %d\n", (int)ltl);
        return -1;
    }
    int rc = kr_lacp_trigger_event(kr_debug_print_krlacpagent, ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    kr_rcli_print("LACP DOWN Event returned %d\n", rc);
    kr_lacp_db_port_delete(ltl, 1);
    return rc;
}

// ---- One uplink, one channel ----

void kr_lacp_show_ltl(uint32_t ltl)
{
    const kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        kr_rcli_print("No LACP info for LTL %d\n", (int)ltl);
        return;
    }
    const kr_lacp_port_config_t &c = p->config;
    kr_rcli_print("LACP Information for LTL %2d\n", (int)ltl);
    kr_rcli_print("LACP Config \n");
    kr_rcli_print("%*s:\t%d\n", kLabel, "Channel No", (int)(c.channel_no + 1));
    kr_rcli_print("%*s:\t%s\n", kLabel, "Channel Mode",
                  c.mode == KR_LACP_MODE_ACTIVE ? "Active" : c.mode == KR_LACP_MODE_PASSIVE ? "Passive" : "Invalid");
    kr_rcli_print("%*s:\t%d\n", kLabel, "Port Priority", (int)c.priority);
    kr_rcli_print("%*s:\t%s\n", kLabel, "Compat Check failed", yes_no(c.compat_chk_failed != 0));
    kr_rcli_print("LACP Stats \n");
    kr_rcli_print("%*s:\t%u\n", kLabel, "PDUs Sent", (uint32_t)p->stats[KR_LACP_STAT_TX]);
    kr_rcli_print("%*s:\t%u\n", kLabel, "PDUs Rcvd", (uint32_t)p->stats[KR_LACP_STAT_RX]);
    kr_rcli_print("LACP Selection info \n");
    kr_rcli_print("%*s:\t%s\n", kLabel, "Current Selection", kr_lacp_get_sel_type_str(p->sel_info.curr_sel));
    kr_rcli_print("%*s:\t%s\n", kLabel, "Previous Selection", kr_lacp_get_sel_type_str(p->sel_info.last_sel));
    kr_rcli_print("LAG \n");
    const kr_lacp_lag_elem_t &lo = p->lag_id.low, &hi = p->lag_id.high;
    kr_rcli_print("Low Info: Sys ID(%s), Key(%d), Port ID (%s)\n", sysid_str(lo.sys_priority, lo.sys_mac).c_str(),
                  (int)lo.key, portid_str(lo.port_priority, lo.port_number).c_str());
    kr_rcli_print("High Info: Sys ID(%s), Key(%d), Port ID (%s)\n", sysid_str(hi.sys_priority, hi.sys_mac).c_str(),
                  (int)hi.key, portid_str(hi.port_priority, hi.port_number).c_str());
    kr_rcli_print("\n");
    kr_rcli_print("FSM Info \n");
    kr_rcli_print("TXN Cookie: %u\n", (uint32_t)p->fsm.txn_cookie);
    kr_rcli_print("Prev State: %s\n", state_name(p->fsm.prev_state));
    kr_rcli_print("Current State: %s\n", state_name(p->fsm.cur_state));
    if (rix_rcli_fromdpa == 0) {
        kr_rcli_print("Transitions\n");
        const kr_fsm_t &f = p->fsm;
        const uint16_t next = f.hist_next % KR_FSM_HIST_SIZE;
        if (f.hist_wrapped != 0)
            for (uint16_t i = next; i < KR_FSM_HIST_SIZE; i++) print_transition(&f.history[i]);
        for (uint16_t i = 0; i < next; i++) print_transition(&f.history[i]);
    }
    kr_rcli_print("\n");
    kr_rcli_print("Runtime Info \n");
    auto pf = [&](uint32_t flag) { return yes_no((p->port_flags & flag) != 0); };
    kr_rcli_print("Port Enabled(%s), Port Passive(%s), Port MISCFG(%s), NTT(%s), PA Seen(%s), NEW PDU RCVD(%s), PA SYNC "
                  "TO(%s)\n",
                  pf(KR_LACP_PF_ENABLED), pf(KR_LACP_PF_PASSIVE), pf(KR_LACP_PF_MISCONFIGURED), pf(KR_LACP_PF_NTT),
                  pf(KR_LACP_PF_PARTNER_RECORDED), pf(KR_LACP_PF_NEW_PDU), pf(KR_LACP_PF_PA_SYNC_TIMED_OUT));
    kr_rcli_print("\n");
    kr_rcli_print("Actor Info \n");
    show_proto_info(&p->actor_oper);
    kr_rcli_print("Partner Info \n");
    show_proto_info(&p->partner_oper);
    kr_rcli_print("\n");
}

void kr_lacp_show_channel(uint32_t channel)
{
    kr_lacp_channel_t *c = nullptr;
    if (kr_lacp_db_get_pc(channel, &c) != 0 || c == nullptr) {
        kr_rcli_print("No LACP Channel entry for channel %d\n", (int)(channel + 1));
        return;
    }
    kr_rcli_print("----------------------------------\n");
    kr_rcli_print("Channel Information for Channel %d\n", (int)(channel + 1));
    kr_rcli_print("----------------------------------\n");
    kr_rcli_print("%*s:\t%d\n", kLabel, "Channel No", (int)(c->channel_no + 1));
    kr_rcli_print("%*s:\t%d\n", kLabel, "Num ifs", (int)c->num_ifs);
    kr_rcli_print("\n");
}

// ---- The two show commands ----

int pekdpa_cmd_show_lacp_ltl(const char *args)
{
    if (rix_rcli_fromdpa == 0) {
        if (!has_word(args)) {
            for (uint32_t ltl = KR_LACP_FIRST_LTL; ltl <= KR_LACP_LAST_LTL; ltl++)
                if (kr_lacp_db_get_port(ltl) != nullptr) kr_lacp_show_ltl(ltl);
        } else {
            show_one_ltl((uint32_t)strtoul(args, nullptr, 0));
        }
        return 0;
    }
    if (args == nullptr) {
        rix_rcli_more_output = show_next_ltl(KR_LACP_FIRST_LTL);
        return 0;
    }
    const std::vector<std::string> w = words_of(args);
    if (w.empty()) {
        kr_rcli_print("Invalid arg\n");
        rix_rcli_more_output = 0;
    } else if (w.size() >= 2) {
        const uint32_t from = number(w[1]);
        rix_rcli_more_output = from > KR_LACP_LAST_LTL ? 0 : show_next_ltl(from);
    } else {
        show_one_ltl(number(w[0]));
        rix_rcli_more_output = 0;
    }
    return 0;
}

int pekdpa_cmd_show_lacp_channel(const char *args)
{
    if (rix_rcli_fromdpa == 0) {
        if (!has_word(args)) {
            for (uint32_t no = 0; no < KR_LACP_MAX_CHANNELS; no++)
                if (channel_exists(no)) kr_lacp_show_channel(no);
        } else if (uint32_t n = (uint32_t)strtoul(args, nullptr, 0); n >= 1 && n <= KR_LACP_MAX_CHANNELS) {
            kr_lacp_show_channel(n - 1);
        } else {
            kr_rcli_print("Invalid Channel, Channel Number has to be less than %d\n", (int)KR_LACP_MAX_CHANNELS);
        }
        return 0;
    }
    if (args == nullptr) {
        rix_rcli_more_output = show_next_channel(0);
        return 0;
    }
    const std::vector<std::string> w = words_of(args);
    rix_rcli_more_output = 0;
    if (w.empty()) {
        kr_rcli_print("Invalid arg\n");
    } else if (w.size() >= 2) {
        const uint32_t from = number(w[1]);
        if (from <= KR_LACP_MAX_CHANNELS) rix_rcli_more_output = show_next_channel(from);
    } else if (uint32_t n = number(w[0]); n >= 1 && n <= KR_LACP_MAX_CHANNELS) {
        kr_lacp_show_channel(n - 1);
    } else {
        kr_rcli_print("Invalid Channel, Channel no: has to be less than %d\n", (int)KR_LACP_MAX_CHANNELS);
    }
    return 0;
}
