#include "ecp_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "aipc.h"
#include "dpa_module.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krint32list.h"
#include "krlog.h"
#include "kr_upacket.h"
#include "mts.h"

namespace ecp_host {

host *current = nullptr;

static int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (geteuid() != 0) return "needs root: a network namespace, a veth and an AF_PACKET socket";
    if (sh("command -v ip") != 0) return "needs ip (apt-get install -y iproute2)";
    if (sh("/usr/bin/python3 -c 'import scapy'") != 0) return "needs the system's python3-scapy (apt-get install -y python3-scapy)";
    if (sh("command -v tshark") != 0) return "needs tshark (apt-get install -y tshark)";
    return "";
}

// Every operation goes to the data path; those of 761 and 769 are kept.
static int recording_call(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    int rc = kr_dpa_call_indirect1(op, ident, flags, buffer, size, count);
    auto *b = static_cast<uint8_t *>(buffer);
    if (current == nullptr || b == nullptr) return rc;
    if (op == KR_OP_ECP_TX_PDU && count != nullptr) current->sent.push_back({bytes(b, b + *count), rc});
    if (op == KR_OP_ECP_PROTOCOL_STATUS && size >= 4) current->switched.push_back(kr_get_le32(b));
    return rc;
}

// The agent's log lines stay in this program.
static int keep_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (current != nullptr && buffer != nullptr && size >= KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        current->log.push_back({e.level, e.text});
    }
    return 0;
}

static void indicate(const ecp_ulp_ind_t *ind, const uint8_t *payload)
{
    if (current != nullptr)
        current->delivered.push_back({ind->payload_len, ind->ingress_ltl, bytes(payload, payload + ind->payload_len)});
}

static std::string mac_text(const uint8_t *m)
{
    char b[24];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

host::host(const char *prefix, far_end end)
{
    current = this;
    host_ = std::make_unique<krtest::running_host>(prefix);
    if (!host_->ready()) {
        why_ = "the host did not start";
        return;
    }
    std::string id = std::to_string(getpid());
    ns_ = "krecp" + id;
    veth_ = "krec" + id;
    pcap_ = host_->root() + "/bridge.pcap";
    sh("ip netns del " + ns_);
    if (sh("ip netns add " + ns_) != 0 || sh("ip link add " + veth_ + " type veth peer name eth0 netns " + ns_) != 0) {
        why_ = "no namespace or veth";
        return;
    }
    sh("sysctl -qw net.ipv6.conf." + veth_ + ".disable_ipv6=1");
    sh("ip netns exec " + ns_ + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    sh("ip link set " + veth_ + " up");
    sh("ip netns exec " + ns_ + " ip link set eth0 up");
    sh("ip netns exec " + ns_ + " ip link set lo up");
    for (std::string cmd : {std::string("portset create dvs0"),
                            std::string("port add dvs0 uplink vmnic0 speed 10000 duplex full link up"),
                            "port attach vmnic0 afpacket " + veth_, std::string("port connect vmnic0"),
                            std::string("port up vmnic0")}) {
        std::string r = host_->ctl(cmd);
        if (r.find("error") != std::string::npos) {
            why_ = cmd + ": " + r;
            return;
        }
    }
    // The uplink a trunk forwarding on its native VLAN, as the supervisor's
    // uplink profile makes it: an uplink that forwards nothing lets the
    // agent's frames out only to a bridge group address, and the
    // acknowledgements to the bridge's own address would stay in.
    std::string trunk = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " trunk " +
                                    std::to_string(NATIVE_VLAN) + " 100 " + std::to_string(UPLINK) + " 2>&1");
    if (trunk.find("ltl " + std::to_string(UPLINK)) == std::string::npos) {
        why_ = "the uplink did not become a trunk: " + trunk;
        return;
    }

    // The agent: its clock driven, the host's card and domain as the
    // supervisor connection sets them, the link brought up as corvald does.
    kr_agent_clock_set_virtual(1800000000, 0);
    if (kr_dpa_api_init() != 0) {
        why_ = "no data-path device";
        return;
    }
    uint8_t w[4];
    kr_put_le32(w, 42);
    kr_dpa_call_indirect1(KR_OP_SET_CARD_DOMAIN, 0, 2, w, 4, nullptr);
    kr_put_le32(w, 5);
    kr_dpa_call_indirect1(KR_OP_SET_CARD_NUMBER, 0, 2, w, 4, nullptr);
    kr_log_set_output(stderr);
    if (infra_module_init() != 0) {
        why_ = "the agent's runtime did not start";
        return;
    }
    runtime_ = 1;
    if (pontak_aipc_setup("control0") != 0 || kr_agent_init() != 0) {
        why_ = "the agent's runtime did not start";
        return;
    }
    runtime_ = 2;
    if (kr_notify_agent_init() != 0) {
        why_ = "the agent's runtime did not start";
        return;
    }
    if (aipc_verify_domain_id() != 0 || kr_dpa_platform_aipc_init() != 0) {
        why_ = "the link did not come up";
        return;
    }
    mts_receiving = 1;
    uint8_t mac[6] = {};
    uint32_t n = 6;
    kr_dpa_call_indirect1(KR_OP_GET_PORT_MAC_ADDR, KR_ECP_STATION_LTL, 5, mac, 0, &n);
    if (memcmp(mac, "\0\0\0\0\0\0", 6) == 0) {
        memcpy(mac, aipc_physical_dev->mac, 6);
        kr_dpa_call_indirect1(KR_OP_SET_PORT_MAC_ADDR, KR_ECP_STATION_LTL, 2, mac, 6, nullptr);
    }
    station_ = mac_text(mac);

    kr_agent_dpa_call = recording_call;
    evb_global.state = KR_EVB_STATE_ON;
    kr_log_forward = keep_log;
    // Traces too: the tests wait for the agent to have taken a frame.
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    if (!restart()) {
        why_ = "the ECP agent did not start";
        return;
    }
    if (end == far_end::none) {
        ready_ = true;
        return;
    }

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    bridge_ = fork();
    if (bridge_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execlp("ip", "ip", "netns", "exec", ns_.c_str(), "/usr/bin/python3", KR_EVB_BRIDGE, "--iface", "eth0",
               "--station", station_.c_str(), "--pcap", pcap_.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_bridge_ = in[1];
    from_bridge_ = out[0];
    fcntl(from_bridge_, F_SETFL, O_NONBLOCK);
    if (!until([&] { return count("ready") > 0; }, 20000)) {
        why_ = "the bridge did not start: " + partial_;
        return;
    }
    ready_ = true;
}

host::~host()
{
    if (to_bridge_ >= 0) {
        if (write(to_bridge_, "quit\n", 5) != 5) {}
        close(to_bridge_);
    }
    if (bridge_ > 0) {
        for (int i = 0; i < 50 && waitpid(bridge_, nullptr, WNOHANG) == 0; i++) usleep(100000);
        kill(bridge_, SIGKILL);
        waitpid(bridge_, nullptr, 0);
    }
    if (from_bridge_ >= 0) close(from_bridge_);
    kr_ecp_agent_exit(0);
    // The runtime stopped as corvald stops it, then device 0, which the
    // link's stop leaves to the process's exit: the next host of this
    // process opens it again and starts the runtime afresh.
    mts_receiving = 0;
    if (runtime_ >= 2) {
        kr_notify_agent_exit();
        kr_agent_exit();
    }
    if (aipc_socket >= 0) {
        aipc_dev_close(aipc_socket);
        aipc_socket = -1;
    }
    if (runtime_ >= 1) infra_module_exit();
    evb_global.state = 0;
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    kr_dpa_api_exit();
    sh("ip netns del " + ns_);
    sh("ip link del " + veth_);
    kr_agent_clock_use_real();
    current = nullptr;
}

void host::read_bridge(int wait_ms)
{
    if (from_bridge_ < 0) return;
    pollfd p = {from_bridge_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(from_bridge_, buf, sizeof buf)) > 0) {
        partial_.append(buf, (size_t)n);
        size_t at;
        while ((at = partial_.find('\n')) != std::string::npos) {
            events_.push_back(partial_.substr(0, at));
            partial_.erase(0, at + 1);
        }
    }
}

int host::read_one()
{
    pollfd q = {aipc_socket, POLLIN, 0};
    if (aipc_socket < 0 || poll(&q, 1, 0) <= 0) return 0;
    kr_upacket_t *pak = kr_alloc_upacket();
    if (pak == nullptr) return 0;
    pak->pkt = kr_platform_alloc_packet(AIPC_READ_SIZE);
    if (pak->pkt == nullptr) {
        kr_free_upacket(pak);
        return 0;
    }
    pak->pkt_size = AIPC_READ_SIZE;
    ssize_t got = aipc_dev_read(aipc_socket, pak->pkt, AIPC_READ_SIZE);
    if (got < (ssize_t)(AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN) ||
        memcmp(pak->pkt + AIPC_ETH_HDR_LEN, aipc_llc_snap_header, AIPC_LLC_SNAP_LEN) != 0) {
        kr_upacket_release(pak);
        return got <= 0 ? 0 : 2;
    }
    pak->length = (uint32_t)got;
    pak->data_start = pak->mac_start = pak->pkt;
    pak->dev = aipc_physical_dev;
    pak->network_start = pak->pkt + AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN;
    aipc_rcv(pak, aipc_physical_dev, 0);
    while (kr_upacket_t *m = kr_upacket_dequeue(&mts_recv_q)) {
        mts_msg_t h = {MTS_MSG_MAGIC, m, 0, 0};
        uint32_t opcode = (uint32_t)mts_opc_get(&h);
        kr_agent_handler_t handler = nullptr;
        if (kr_int32hash_tbl_read(kr_agent_hash, opcode, &handler) == 0 && handler != nullptr)
            handler(&h, opcode, mts_payload_get(&h), mts_payload_size(&h));
        mts_drop(0, &h);
    }
    return 1;
}

void host::pump(int wait_ms)
{
    pollfd p[2] = {{aipc_socket, POLLIN, 0}, {from_bridge_, POLLIN, 0}};
    poll(p, from_bridge_ >= 0 ? 2 : 1, wait_ms);
    // What the select loop does with a readable device 0, without its wait.
    while (read_one() != 0) {}
    read_bridge(0);
}

bool host::restart()
{
    kr_ecp_agent_exit(0);
    sent.clear();
    switched.clear();
    delivered.clear();
    log.clear();
    return kr_ecp_agent_init() == 0 &&
           ecp_register_ulp(1, 0x0180C200, 0x0000, 0, indicate, KR_ECP_SUBTYPE_VDP) == 0;
}

int host::logged(const std::string &needle, uint32_t level) const
{
    int n = 0;
    for (const log_line &l : log)
        if (l.text.find(needle) != std::string::npos && (level == 0 || l.level == level)) n++;
    return n;
}

bool host::new_pcap(const std::string &name)
{
    std::string path = host_->root() + "/" + name + ".pcap";
    if (!bridge("pcap " + path)) return false;
    pcap_ = path;
    return true;
}

bool host::bridge(const std::string &command)
{
    std::string line = command + "\n";
    if (write(to_bridge_, line.data(), line.size()) != (ssize_t)line.size()) return false;
    size_t before = count("ok " + command);
    return until([&] { return count("ok " + command) > before; });
}

size_t host::count(const std::string &prefix) const
{
    size_t n = 0;
    for (const std::string &e : events_)
        if (e.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
}

bool host::until(const std::function<bool()> &f, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump(10);
    }
    return true;
}

void host::settle(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) pump(10);
}

void host::advance(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

static bytes unhex(const std::string &h)
{
    bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

static std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(c, at);
        out.push_back(s.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

std::vector<dissected> dissect(const std::string &path)
{
    std::vector<dissected> out;
    // Fields in order; several values of one field are joined by ','.
    std::string cmd = "tshark -r '" + path + "' -Y eth.type==0x8940 -T fields -E separator=';' -E occurrence=a" +
                      " -E aggregator=, -e frame.len -e eth.src -e eth.dst -e ecp.ver -e ecp.op -e ecp.subtype" +
                      " -e ecp.seqno -e vdp21.tlvtype -e vdp21.tlvlen -e vdp21.data -e data.data 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    for (const std::string &line : krtest::lines(text)) {
        std::vector<std::string> f = split(line, ';');
        if (f.size() < 11) continue;
        dissected d;
        d.len = (uint32_t)strtoul(f[0].c_str(), nullptr, 10);
        d.src = f[1];
        d.dst = f[2];
        d.version = (uint32_t)strtoul(f[3].c_str(), nullptr, 0);
        d.op = (uint32_t)strtoul(f[4].c_str(), nullptr, 0);
        d.subtype = (uint32_t)strtoul(f[5].c_str(), nullptr, 0);
        d.seq = (uint32_t)strtoul(f[6].c_str(), nullptr, 0);
        if (!f[7].empty()) {
            std::vector<std::string> types = split(f[7], ','), lens = split(f[8], ','), values = split(f[9], ',');
            d.readable = types.size() == lens.size() && types.size() == values.size();
            for (size_t i = 0; d.readable && i < types.size(); i++) {
                uint32_t type = (uint32_t)strtoul(types[i].c_str(), nullptr, 0);
                uint32_t len = (uint32_t)strtoul(lens[i].c_str(), nullptr, 0);
                bytes v = unhex(values[i]);
                d.readable = v.size() == len;
                d.payload.push_back((uint8_t)(type << 1 | len >> 8));
                d.payload.push_back((uint8_t)len);
                d.payload.insert(d.payload.end(), v.begin(), v.end());
            }
        }
        bytes data = unhex(f[10]);
        d.payload.insert(d.payload.end(), data.begin(), data.end());
        out.push_back(d);
    }
    return out;
}

namespace {

sup_link::sup_session::settings sup_settings()
{
    sup_link::sup_session::settings s;
    s.link.mac = sup_behind_uplink::MAC;
    s.link.node = sup_behind_uplink::NODE;
    s.link.domain = 42;
    return s;
}

std::string hex_of(const bytes &b)
{
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

}  // namespace

sup_behind_uplink::sup_behind_uplink(host &h)
    : h_(h), peer_(sup_settings(), [&h](const bytes &f) {
          return h.vmk().ctl("port inject vmnic0 " + hex_of(f) + " vlan " + std::to_string(CONTROL_VLAN))
                     .compare(0, 2, "ok") == 0;
      })
{
    uint8_t m[6];
    memcpy(m, MAC.data(), 6);
    if (kr_dov_info_create(kr_mac(m), &rec_) != 0) return;
    rec_->state = KR_DOV_STATE_MODINS_END;
    kr_set_dov_nodeid_info(rec_, KR_DOV_ROLE_STANDALONE, NODE);
    aipc_set_dest_mac_addrs(NODE, 1, m);
    seen_ = pcap_frames(h.pcap_path()).size();
}

sup_behind_uplink::~sup_behind_uplink()
{
    if (rec_ == nullptr) return;
    // Out of the supervisor list first: the record alone would leave the list
    // pointing at freed memory.
    kr_int32_list_remove(&dov_list, kr_get_mac_hash(kr_mac(rec_->mac)));
    kr_dov_info_delete(rec_);
}

std::vector<std::string> sup_behind_uplink::syslogs(const std::string &needle)
{
    std::vector<bytes> frames = pcap_frames(h_.pcap_path());
    for (; seen_ < frames.size(); seen_++) {
        bytes f = frames[seen_];
        if (f.size() < 18 || kr_get_be16(&f[12]) != 0x8100 || (kr_get_be16(&f[14]) & 0xFFF) != CONTROL_VLAN) continue;
        f.erase(f.begin() + 12, f.begin() + 16);
        peer_.on_frame(f);
    }
    std::vector<std::string> out;
    for (const auto &n : peer_.notifications) {
        std::string text(n.payload.begin(), n.payload.end());
        if (n.h.dst_sap == 52 && text.find(needle) != std::string::npos) out.push_back(text);
    }
    return out;
}

bool carry_control_vlan(host &h)
{
    std::string trunk = krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.vmk().root() + " trunk " +
                                    std::to_string(host::NATIVE_VLAN) + " " +
                                    std::to_string(sup_behind_uplink::CONTROL_VLAN) + " " +
                                    std::to_string(host::UPLINK) + " 2>&1");
    return trunk.find("ltl " + std::to_string(host::UPLINK)) != std::string::npos;
}

std::vector<bytes> pcap_frames(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<bytes> out;
    if (f.size() < 24) return out;
    // The file's own byte order, microsecond or nanosecond stamps alike.
    uint32_t magic = kr_get_le32(&f[0]);
    bool le = magic == 0xa1b2c3d4 || magic == 0xa1b23c4d;
    if (!le && kr_get_be32(&f[0]) != 0xa1b2c3d4 && kr_get_be32(&f[0]) != 0xa1b23c4d) return out;
    for (size_t at = 24; at + 16 <= f.size();) {
        uint32_t incl = le ? kr_get_le32(&f[at + 8]) : kr_get_be32(&f[at + 8]);
        if (at + 16 + incl > f.size()) break;
        out.emplace_back(f.begin() + (long)at + 16, f.begin() + (long)(at + 16 + incl));
        at += 16 + incl;
    }
    return out;
}

bytes tlv_payload(size_t n, uint8_t seed)
{
    bytes p;
    if (n == 1 || n == 2) abort();   // no TLV with a value is that short
    uint8_t v = seed;
    while (p.size() < n) {
        // A TLV holds at most 511 bytes; what is left must make a TLV with a value.
        size_t rest = n - p.size() - 2;
        size_t len = rest > 511 ? (rest - 511 < 3 ? 508 : 511) : rest;
        p.push_back((uint8_t)(9 << 1 | len >> 8));
        p.push_back((uint8_t)len);
        for (size_t i = 0; i < len; i++) p.push_back(v += 7);
    }
    return p;
}

}  // namespace ecp_host
