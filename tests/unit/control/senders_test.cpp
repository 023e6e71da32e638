// The notification senders: each type's record as device 0 queues it for the
// agent, byte by byte, and what each does when the record cannot be sent.
#include <cstring>
#include <string>

#include "kripdb.h"
#include "control_test_util.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krheap.h"

namespace {

using namespace control_test;

class Senders : public Control {
protected:
    // The one notification queued since the last look.
    static dp_test::notice_t one()
    {
        std::vector<dp_test::notice_t> got = take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? dp_test::notice_t{} : got[0];
    }
};

Bytes le32s(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) {
        Bytes x = u32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

Bytes counting(size_t n, uint8_t from)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(from + i);
    return b;
}

// The senders whose record is a fixed copy or a few words: type and bytes.
TEST_F(Senders, EachTypeCarriesItsRecord)
{
    Bytes aged = counting(16, 0x10), vx = counting(16, 0x40), learn = counting(20, 0x60);
    // A batch of three learns: the count, then the entries, the last seven zero.
    Bytes batch(204, 0);
    kr_put_le32(batch.data(), 3);
    for (int i = 0; i < 3; i++) memcpy(&batch[4 + 20 * i], counting(20, (uint8_t)(0x80 + 20 * i)).data(), 20);
    struct Case {
        const char *what;
        void (*send)(Bytes &);
        Bytes rec;
        uint32_t type;
        Bytes expect;
    };
    const Case cases[] = {
        {"link state", [](Bytes &) { EXPECT_EQ(kr_datapath_link_state_update(19, 2, 10000, 1), 0); }, {}, 1,
         le32s({19, 2, 10000, 1})},
        {"domain id", [](Bytes &) { kr_datapath_card_domain_id_changed(300); }, {}, 4, le32s({300})},
        {"switch up", [](Bytes &) { kr_dvs_status_changed(5); }, {}, 12, le32s({5})},
        {"switch down", [](Bytes &) { kr_dvs_status_changed(0); }, {}, 12, le32s({0})},
        {"secure MAC aged", [](Bytes &r) { kr_datapath_smac_aged_notfn(r.data()); }, aged, 6, aged},
        {"segment MAC aged", [](Bytes &r) { kr_datapath_vxlan_mac_aged_notfn(r.data()); }, vx, 36, vx},
        {"secure MAC learned", [](Bytes &r) { kr_datapath_smac_new_learn_notif(r.data()); }, learn, 14, learn},
        {"batched learns", [](Bytes &r) { kr_datapath_batched_smac_new_learn_notif(r.data()); }, batch, 17, batch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rec = c.rec;
        c.send(rec);
        dp_test::notice_t n = one();
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.data, c.expect);
        EXPECT_EQ(n.frame.size(), 110 + c.expect.size());
    }
}

// The switch's state traces "UP" for any non-zero status.
TEST_F(Senders, SwitchStatusTraces)
{
    kr_debug_print_krnotify |= KR_LVL_INFO;
    kr_dvs_status_changed(5);
    kr_dvs_status_changed(0);
    kr_debug_print_krnotify = KR_DEBUG_DEFAULT;
    EXPECT_EQ(dp_test::log_count("Sending DVS UP notif to DPA"), 1);
    EXPECT_EQ(dp_test::log_count("Sending DVS DOWN notif to DPA"), 1);
    take();
}

// A syslog record: severity, the tag cut to 49 characters, the text to 799,
// each terminated, the rest zero; its block goes back to the heap.
TEST_F(Senders, SyslogRecordsAreCutAndTerminated)
{
    const std::string tag(60, 't'), text(900, 'x');
    const uint64_t blocks = kr_datapath_heap->objects;
    kr_datapath_syslog_print(3, tag.c_str(), "%s%d", text.c_str(), 7);
    EXPECT_EQ(kr_datapath_heap->objects, blocks);
    dp_test::notice_t n = one();
    EXPECT_EQ(n.type, 8u);
    ASSERT_EQ(n.data.size(), KR_SYSLOG_NOTIFY_SIZE);
    Bytes expect(KR_SYSLOG_NOTIFY_SIZE, 0);
    kr_put_le32(expect.data(), 3);
    memset(&expect[KR_SYSLOG_TAG_OFF], 't', 49);
    memset(&expect[KR_SYSLOG_TEXT_OFF], 'x', 799);
    EXPECT_EQ(n.data, expect);

    kr_datapath_syslog_print(5, "PVLAN-RIX", "port %d down", 51);
    n = one();
    EXPECT_STREQ(reinterpret_cast<const char *>(&n.data[KR_SYSLOG_TAG_OFF]), "PVLAN-RIX");
    EXPECT_STREQ(reinterpret_cast<const char *>(&n.data[KR_SYSLOG_TEXT_OFF]), "port 51 down");

    // No block for the record: the message is dropped with its own line.
    const uint32_t limit = kr_datapath_heap->max_bytes;
    kr_datapath_heap->max_bytes = kr_datapath_heap->bytes;
    kr_datapath_syslog_print(3, "x", "y");
    kr_datapath_heap->max_bytes = limit;
    EXPECT_EQ(dp_test::log_count("SYSLOG_NO_MEM syslog_print: Cannot alloc syslog notify"), 1);
    EXPECT_TRUE(take().empty());
}

// Each sender logs a failed hand-over under its own tag.
TEST_F(Senders, FailedSendsAreLogged)
{
    Bytes rec(204, 0);
    dp_test::notify_refuse(true);
    EXPECT_NE(kr_datapath_link_state_update(19, 2, 100, 2), 0);
    kr_datapath_card_domain_id_changed(1);
    kr_dvs_status_changed(1);
    kr_datapath_smac_aged_notfn(rec.data());
    kr_datapath_vxlan_mac_aged_notfn(rec.data());
    kr_datapath_smac_new_learn_notif(rec.data());
    kr_datapath_batched_smac_new_learn_notif(rec.data());
    kr_datapath_syslog_print(3, "t", "m");
    dp_test::notify_refuse(false);
    for (const char *line : {"PORTNOTIFY_INTERNAL_ERR kr_datapath_link_state_update: Sending datapath to DPA notification failed",
                             "CARDNOTIFY_INTERNAL_MSG kr_datapath_card_domain_id_changed: Failed sending card domain_id update",
                             "CARDNOTIFY_INTERNAL_MSG kr_dvs_status_changed: Failed sending dvs status update",
                             "PORTNOTIFY_INTERNAL_ERR kr_datapath_smac_aged_notfn: Sending Secure MAC Aged notfn failed",
                             "PORTNOTIFY_INTERNAL_ERR kr_datapath_vxlan_mac_aged_notfn: Sending Vxlan MAC Aged notfn failed",
                             "PORTNOTIFY_INTERNAL_ERR kr_datapath_smac_new_learn_notif: Sending Secure MAC new learn notif failed",
                             "PORTNOTIFY_INTERNAL_ERR kr_datapath_batched_smac_new_learn_notif: Sending Batched Secure MAC new "
                             "learn notif failed",
                             "SYSLOG_INTERNAL_MSG syslog_print: Failed sending syslog print notification"})
        EXPECT_EQ(dp_test::log_count(line), 1) << line;
    EXPECT_TRUE(take().empty());
}

// The attach record goes out whole; an attach records the port as the
// supervisor's when its MAC is one of the supervisor's, any other operation
// forgets it (also when the send then fails); the IP database hears of a
// record only once it was sent: the attach makes the port's stored address
// live, the unsent detach leaves it so.
TEST_F(Senders, AttachAndDetach)
{
    ASSERT_EQ(kr_ipdb_init(), 0);
    kr_ipdb_entry_t stored{};
    stored.ip_addr = 0x0A000007;
    stored.ltl = KR_LTL_VIRT_FIRST + 7;
    stored.bd = 10;
    kr_ipdb_add_to_port_pod_table(&stored);
    const uint8_t dov[6] = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0x01};
    ASSERT_EQ(kr_set_card_pri_dov_mac(0, const_cast<uint8_t *>(dov)), 0);
    Bytes rec(KR_ATTACH_REC_SIZE, 0);
    rec[KR_ATTACH_OP_OFF] = 1;
    rec[KR_ATTACH_UUID_TYPE_OFF] = 1;
    kr_put_le32(&rec[KR_ATTACH_PORT_INDEX_OFF], 7);
    memcpy(&rec[KR_ATTACH_MAC_OFF], dov, 6);
    kr_put_text(&rec[KR_ATTACH_UUID_OFF], KR_ATTACH_UUID_SIZE, "4211c4d5-0000-0000-0000-000000000001");
    kr_put_text(&rec[KR_ATTACH_CLIENT_NAME_OFF], KR_ATTACH_CLIENT_NAME_SIZE, "vsm-a");
    for (size_t i = KR_ATTACH_STATS_OFF; i < rec.size(); i++) rec[i] = (uint8_t)i;
    const Bytes sent = rec;

    EXPECT_EQ(kr_datapath_attach(rec.data()), 0);
    EXPECT_EQ(rec, sent) << "the caller's record is not touched";
    std::vector<dp_test::notice_t> got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 2u);
    EXPECT_EQ(got[0].data, sent);
    EXPECT_EQ(got[1].type, 16u) << "the stored address learnt";
    EXPECT_EQ(kr_get_card_pri_dov_lveth(), 7u);
    EXPECT_EQ(kr_ipdb_total_ips(), 1u);

    rec[KR_ATTACH_OP_OFF] = 2;
    dp_test::notify_refuse(true);
    EXPECT_EQ(kr_datapath_attach(rec.data()), -1);
    dp_test::notify_refuse(false);
    EXPECT_EQ(kr_get_card_pri_dov_lveth(), 0u) << "the detach forgot the role before its send failed";
    EXPECT_EQ(kr_ipdb_total_ips(), 1u) << "not told of an unsent detach";
    EXPECT_EQ(dp_test::log_count("ATTACHNOTIFY_INTERNAL_ERR kr_datapath_attach: Sending datapath to DPA notification "
                                 "failed"),
              1);
    EXPECT_EQ(kr_datapath_attach(nullptr), -1);
    EXPECT_EQ(dp_test::log_count("ATTACHNOTIFY_INV_DATA kr_datapath_attach: kr_datapath_attach() called with NULL pointer"),
              1);
    EXPECT_TRUE(take().empty());
    kr_ipdb_exit();
}

}  // namespace
