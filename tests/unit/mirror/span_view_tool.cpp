// keltar's "show span" over a scripted data path: the source address, the
// sessions in use with their destinations, sources and filters, and what a
// failed read leaves.
#include <gtest/gtest.h>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t kUnused = 0xFFFFFFFF;

struct Session {
    uint32_t id, dst, md, type, erspan_id, hdr_ver;
    std::vector<uint32_t> dests, rx, tx;
    std::vector<uint16_t> rx_vlans, tx_vlans;
};

// Answers the six operations from 'sessions'; 'failing' names an operation
// that answers 2.
struct Script {
    uint8_t src_ip[4] = {};
    std::vector<Session> sessions;
    uint32_t failing = 0;

    const Session *by_id(uint32_t id) const
    {
        for (const Session &s : sessions)
            if (s.id == id) return &s;
        return nullptr;
    }
    const Session *by_md(uint32_t md) const
    {
        for (const Session &s : sessions)
            if (s.md == md) return &s;
        return nullptr;
    }
    static void ltls(uint8_t *buf, uint32_t size, const std::vector<uint32_t> &v)
    {
        for (uint32_t i = 0; i < size / 4; i++) kr_put_le32(buf + 4 * i, i < v.size() ? v[i] : kUnused);
    }
    static void vlans(uint8_t *buf, const std::vector<uint16_t> &v)
    {
        memset(buf, 0, 512);
        for (uint16_t x : v) buf[x >> 3] |= (uint8_t)(1u << (x & 7));
    }
    int answer(const fake_call_t &c, uint8_t *buf, uint32_t size) const
    {
        EXPECT_EQ(c.flags, 0x05u) << c.opcode;
        if (c.opcode == failing) return 2;
        const Session *s = c.opcode == 576 ? by_md(c.ident) : by_id(c.ident);
        switch (c.opcode) {
        case 305:
            EXPECT_EQ(size, 1564u);
            memcpy(buf, src_ip, 4);
            for (uint32_t n = 0; n < 65; n++) kr_put_le32(buf + 4 + 24 * n, kUnused);
            for (const Session &x : sessions) {
                uint8_t *e = buf + 4 + 24 * x.id;
                for (uint32_t i = 0, w[6] = {x.id, x.dst, x.md, x.type, x.erspan_id, x.hdr_ver}; i < 6; i++)
                    kr_put_le32(e + 4 * i, w[i]);
            }
            return 0;
        case 576:
            EXPECT_EQ(size, 128u);
            if (s == nullptr) return 2;
            ltls(buf, size, s->dests);
            return 0;
        case 632:
        case 633:
            EXPECT_EQ(size, 512u);
            if (s == nullptr) return 2;
            ltls(buf, size, c.opcode == 632 ? s->rx : s->tx);
            return 0;
        case 631:
        case 706:
            EXPECT_EQ(size, 512u);
            if (s == nullptr) return 2;
            vlans(buf, c.opcode == 631 ? s->rx_vlans : s->tx_vlans);
            return 0;
        default:
            ADD_FAILURE() << c.opcode;
            return 2;
        }
    }
};

std::string show(const Script &script)
{
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *buf, uint32_t size) { return script.answer(c, buf, size); };
    return capture_rcli([] { EXPECT_EQ(kr_show_span_info(nullptr), 0); });
}

TEST(SpanView, SessionsWithTheirDestinationsSourcesAndFilters)
{
    Script s;
    const uint8_t ip[4] = {10, 0, 0, 1};
    memcpy(s.src_ip, ip, 4);
    s.sessions = {
        {2, 0, 4671, 0, 0, 0, {20, 21, 560}, {50, 51}, {}, {10, 20}, {0, 4095}},
        {9, 0x0A010203, 0, 2, 513, 3, {}, {52}, {53}, {}, {100}},
    };
    EXPECT_EQ(show(s),
              "\nRIX SOURCE IP: 10.0.0.1\n\n"
              "HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
              "        2                 local   20,21,560\n"
              "RX Sources :50,51,\n"
              "TX Sources :\n"
              "Source Filter RX :10,20,\n"
              "Source Filter TX:4095,\n"
              "        9         513         3   10.1.2.3\n"
              "RX Sources :52,\n"
              "TX Sources :53,\n"
              "Source Filter RX :\n"
              "Source Filter TX:100,\n");
}

TEST(SpanView, NothingInUseAndFailedReads)
{
    Script none;
    EXPECT_EQ(show(none), "\nRIX SOURCE IP NOT CONFIGURED.\n\nHW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n");

    Script broken;
    broken.failing = 305;
    EXPECT_EQ(show(broken), "Error getting span session info.\n");

    // A failed list or filter read leaves its line empty.
    for (uint32_t op : {576u, 632u, 706u}) {
        SCOPED_TRACE(op);
        Script s;
        s.sessions = {{1, 0, 4700, 0, 0, 0, {30}, {31}, {32}, {5}, {6}}};
        s.failing = op;
        std::string want = "\nRIX SOURCE IP NOT CONFIGURED.\n\nHW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n";
        want += std::string("        1                 local   ") + (op == 576 ? "" : "30") + "\n";
        want += std::string("RX Sources :") + (op == 632 ? "" : "31,") + "\n";
        want += "TX Sources :32,\nSource Filter RX :5,\n";
        want += std::string("Source Filter TX:") + (op == 706 ? "" : "6,") + "\n";
        EXPECT_EQ(show(s), want);
    }
}

}  // namespace
