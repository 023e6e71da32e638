// A private host root for the SRG and SSH key handlers, a received message
// from a given station and node, and the answers the handlers send.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdov_switchover.h"
#include "kragent.h"
#include "krheap.h"
#include "mts.h"
#include "sup_env.h"

namespace sshsrg {

using bytes = std::vector<uint8_t>;

inline std::vector<bytes> &answers()
{
    static std::vector<bytes> a;
    return a;
}

inline int capture_answer(mts_msg_t *, const void *payload, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    answers().emplace_back(p, p + length);
    return (int)length;
}

// A received MTS message: its frame came from 'mac', its header names
// 'node' as the source.
struct rx_msg {
    rx_msg(const mac6 &mac, uint32_t node, uint32_t opcode, const bytes &payload)
    {
        buf.assign(14 + MTS_HDR_LEN + payload.size(), 0);
        memcpy(buf.data() + 6, mac.data(), 6);
        uint8_t *h = buf.data() + 14;
        kr_put_be32(h + MTS_OFF_VERSION, MTS_VERSION);
        kr_put_be32(h + MTS_OFF_SRC_NODE, node);
        kr_put_be32(h + MTS_OFF_SRC_SAP, 744);
        kr_put_be32(h + MTS_OFF_DST_SAP, KR_AGENT_SAP);
        kr_put_be32(h + MTS_OFF_OPCODE, opcode);
        kr_put_be32(h + MTS_OFF_TOTAL_LEN, (uint32_t)payload.size());
        if (!payload.empty()) memcpy(h + MTS_HDR_LEN, payload.data(), payload.size());
        pak.data_start = pak.mac_start = buf.data();
        pak.network_start = h;
        pak.length = (uint32_t)buf.size();
        msg.pak = &pak;
    }
    rx_msg(const rx_msg &) = delete;
    uint8_t *payload() { return buf.data() + 14 + MTS_HDR_LEN; }
    uint32_t payload_len() const { return (uint32_t)(buf.size() - 14 - MTS_HDR_LEN); }
    bytes buf;
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

inline bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

inline std::string read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string &p, const std::string &text, mode_t mode = 0644)
{
    std::string dir = p.substr(0, p.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// A supervisor store (sup_env) under a fresh private host root, with the
// module manager's answers collected.
class RootedStore : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        if (kr_agent_heap == nullptr) {
            ASSERT_EQ(kr_agent_heap_init(), 0);
        }
        char tmpl[] = "/tmp/sshsrg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("KR_HOST_ROOT", root.c_str(), 1);
        answers().clear();
        kr_pfm_send_response = capture_answer;
    }
    void TearDown() override
    {
        kr_pfm_send_response = kr_agent_send_response;
        unsetenv("KR_HOST_ROOT");
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        Store::TearDown();
    }
    std::string root;
};

}  // namespace sshsrg
