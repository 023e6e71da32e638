// The uplinks' NIC devices: an uplink that a Linux interface backs is also a
// character device named after the uplink, whose ethtool request (vmkdev.h)
// that interface's own driver answers, as a NIC's driver answers it on the
// host. Only the driver identification (ETHTOOL_GDRVINFO) is served.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "port_internal.h"
#include "vmkdev.h"

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::mutex g_nicdev_mutex;
std::set<std::string> &g_offered = *new std::set<std::string>();

VMK_ReturnStatus nic_ioctl(vmk_CharDevFdAttr *attr, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    *result = -EOPNOTSUPP;
    if (cmd != VMKDEV_NIC_ETHTOOL) return VMK_NOT_SUPPORTED;
    uint8_t req[VMKDEV_NIC_REQ_LEN];
    if (vmk_CopyFromUser(req, arg, sizeof req) != VMK_OK) return VMK_INVALID_ADDRESS;
    const vmk_UserVA data = le32(req + VMKDEV_NIC_REQ_DATA);
    struct ethtool_drvinfo info {};
    if (vmk_CopyFromUser(&info, data, sizeof info.cmd) != VMK_OK) return VMK_INVALID_ADDRESS;
    if (info.cmd != ETHTOOL_GDRVINFO) return VMK_NOT_SUPPORTED;
    // The uplink may have lost its interface since the device was made.
    const std::string ifname = vmksim::port_nic_ifname(*static_cast<const std::string *>(attr->deviceData));
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        *result = -ENODEV;
        return VMK_NOT_FOUND;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *result = -errno;
        return VMK_FAILURE;
    }
    struct ifreq ifr {};
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    ifr.ifr_data = reinterpret_cast<char *>(&info);
    int rc = ioctl(s, SIOCETHTOOL, &ifr);
    int err = errno;
    close(s);
    if (rc != 0) {
        *result = -err;
        return VMK_FAILURE;
    }
    if (vmk_CopyToUser(data, &info, sizeof info) != VMK_OK) return VMK_INVALID_ADDRESS;
    *result = 0;
    return VMK_OK;
}

const vmk_CharDevOps kNicOps = {nullptr, nullptr, nic_ioctl, nullptr, nullptr, nullptr};

}  // namespace

namespace vmksim {

void nicdev_offer(const std::string &uplink)
{
    std::lock_guard<std::mutex> g(g_nicdev_mutex);
    if (g_offered.count(uplink) != 0) return;
    // The name lives as long as the device: for the host's life.
    auto *name = new std::string(uplink);
    vmk_CharDevRegisterProps props{};
    props.moduleID = VMK_INVALID_MODULE_ID;
    vmk_NameInitialize(&props.name, uplink.c_str());
    props.ops = &kNicOps;
    props.deviceData = name;
    vmk_CharDev dev;
    if (vmk_CharDevRegister(&props, &dev) != VMK_OK) {
        delete name;
        return;
    }
    g_offered.insert(uplink);
}

}  // namespace vmksim
