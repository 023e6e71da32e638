/*
 * Builds a throwaway Open vSwitch instance out of shell commands, most of them run inside a
 * network namespace. The constructor only derives names; start() must succeed before links, bond
 * or client are added, since those need its namespace and br0. Links come before the bond that
 * names them. Setup goes through step(), so a chain stops at the first failing command and reports
 * it. The destructor undoes whatever was reached and ignores failures.
 */
#include "ovs_partner.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "running_host.h"

namespace krtest {

namespace {

constexpr const char *kSchema = "/usr/share/openvswitch/vswitch.ovsschema";

int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

bool step(const std::string &cmd, std::string *why)
{
    if (sh(cmd) == 0) return true;
    if (why != nullptr) *why = "failed: " + cmd;
    return false;
}

// A missing or unreadable pid file means nothing to stop. Zero and negative values are refused
// because kill() would signal whole process groups. After SIGTERM the process gets about 2 s (100
// polls of 20 ms) before SIGKILL.
void stop_pid(const std::string &file)
{
    std::ifstream f(file);
    pid_t pid = 0;
    if (!(f >> pid) || pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) usleep(20000);
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

}  // namespace

std::string ovs_partner::missing()
{
    if (geteuid() != 0) return "needs root (network namespaces and veths)";
    for (const char *tool : {"ip", "ping", "ovsdb-tool", "ovsdb-server", "ovs-vswitchd", "ovs-vsctl", "ovs-appctl"})
        if (sh(std::string("command -v ") + tool) != 0)
            return std::string("needs ") + tool + " (openvswitch-switch, iproute2, iputils-ping)";
    if (access(kSchema, R_OK) != 0) return std::string("needs ") + kSchema + " (openvswitch-switch)";
    return "";
}

ovs_partner::ovs_partner(const std::string &id)
    : id_(id), dir_("/tmp/krovs" + id), ns_("krovs" + id), client_("krovc" + id)
{
}

ovs_partner::~ovs_partner()
{
    // Closing the pipe gives ip its end of input, and pclose() then waits for it to exit.
    if (links_ != nullptr) pclose(links_);
    if (started_) {
        stop_pid(dir_ + "/vswitchd.pid");
        stop_pid(dir_ + "/ovsdb.pid");
    }
    // Deleting the host end of a veth removes its peer too.
    for (const std::string &e : host_ends_) sh("ip link del " + e);
    sh("ip netns del " + ns_);
    sh("ip netns del " + client_);
    sh("rm -rf " + dir_);
}

std::string ovs_partner::vsctl(const std::string &args) const
{
    return "ip netns exec " + ns_ + " ovs-vsctl --timeout=10 --db=unix:" + dir_ + "/db.sock " + args;
}

std::string ovs_partner::appctl(const std::string &args) const
{
    return run("ip netns exec " + ns_ + " ovs-appctl --timeout=10 -t " + dir_ + "/vswitchd.ctl " + args + " 2>&1");
}

bool ovs_partner::set_link(const std::string &member, bool up)
{
    if (links_ == nullptr) return false;
    // The flush sends the line to ip at once. True means it was written to the pipe, not that ip
    // has applied it.
    return fprintf(links_, "link set %s %s\n", member.c_str(), up ? "up" : "down") > 0 && fflush(links_) == 0;
}

bool ovs_partner::start(std::string *why)
{
    const std::string ex = "ip netns exec " + ns_ + " ";
    if (!step("rm -rf " + dir_ + " && mkdir -p " + dir_, why) || !step("ip netns add " + ns_, why) ||
        !step(ex + "ip link set lo up", why) ||
        !step("ovsdb-tool create " + dir_ + "/conf.db " + kSchema, why))
        return false;
    // Set before either daemon is launched, so the destructor also cleans up after a start that
    // failed halfway.
    started_ = true;
    // The "e" mode closes the pipe's descriptor in programs started later; a daemon holding it
    // open would keep ip from seeing end of input and pclose() from returning.
    links_ = popen(("ip netns exec " + ns_ + " ip -force -batch - >/dev/null 2>&1").c_str(), "we");
    // The database server must be listening before the others connect; init uses --no-wait because
    // ovs-vswitchd is not running yet.
    return links_ != nullptr && step(ex + "ovsdb-server " + dir_ + "/conf.db --remote=punix:" + dir_ + "/db.sock --pidfile=" + dir_ +
                    "/ovsdb.pid --unixctl=" + dir_ + "/ovsdb.ctl --log-file=" + dir_ + "/ovsdb.log --detach",
                why) &&
           step(vsctl("--no-wait init"), why) &&
           step(ex + "ovs-vswitchd unix:" + dir_ + "/db.sock --pidfile=" + dir_ + "/vswitchd.pid --unixctl=" + dir_ +
                    "/vswitchd.ctl --log-file=" + dir_ + "/vswitchd.log --detach",
                why) &&
           step(vsctl("add-br br0 -- set bridge br0 datapath_type=netdev"), why);
}

bool ovs_partner::add_link(const std::string &host_end, const std::string &member, std::string *why)
{
    // Recorded before creation, so a pair whose later steps fail is still removed.
    host_ends_.push_back(host_end);
    return step("ip link add " + host_end + " type veth peer name " + member + " netns " + ns_, why) &&
           step("ip link set " + host_end + " up", why) && step("ip netns exec " + ns_ + " ip link set " + member + " up", why);
}

bool ovs_partner::add_bond(const std::vector<std::string> &members, int vlan, const std::string &mode, bool lacp,
                           std::string *why)
{
    std::string list;
    for (const std::string &m : members) list += " " + m;
    return step(vsctl("add-bond br0 bond0" + list + " bond_mode=" + mode +
                      (lacp ? " lacp=active other_config:lacp-time=fast" : " lacp=off") + " tag=" + std::to_string(vlan)),
                why);
}

bool ovs_partner::add_client(int vlan, const std::string &ip, std::string *why)
{
    // Interface names hold at most 15 characters, which leaves 12 for the id. Both ends live in
    // namespaces, so this pair goes with them and needs no entry in host_ends_.
    const std::string port = "acc" + id_;
    return step("ip netns add " + client_, why) &&
           step("ip link add " + port + " netns " + ns_ + " type veth peer name eth0 netns " + client_, why) &&
           step("ip netns exec " + ns_ + " ip link set " + port + " up", why) &&
           step("ip netns exec " + client_ + " ip addr add " + ip + "/24 dev eth0", why) &&
           step("ip netns exec " + client_ + " ip link set eth0 up", why) &&
           step(vsctl("add-port br0 " + port + " tag=" + std::to_string(vlan)), why);
}

}  // namespace krtest
