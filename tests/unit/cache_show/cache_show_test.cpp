// The supervisor cache display, unpaged and paged by cookie, and the record
// display, on a fixture cache that holds every kind of item the display shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cache_env.h"
#include "kr_bytes.h"
#include "krcache_show.h"
#include "krdov_internal.h"
#include "krdov_switchover.h"
#include "krheap.h"
#include "krmempool.h"
#include "krvlan_caches.h"
#include "rix_cli.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aipc.h"
#include "krdpa_indirect.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovdbgagent.h"
#include "krint32list.h"
#include "mts.h"
#include "sup_link.h"
#include "sup_msgs.h"

using namespace cache_test;

namespace {

// A file that cannot be opened gives an empty string, so a missing golden shows up as a failed
// comparison in check_golden.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void check_golden(const std::string &out, const std::string &name)
{
    const std::string path = std::string(KR_GOLDEN_DIR) + "/" + name;
    // With KR_WRITE_GOLDEN set the file is written first and then compared with the same text, so
    // such a run says nothing about the output, and the new file has to be read by a person. The
    // temporary stream closes at the end of the statement, before read_file opens the path.
    if (getenv("KR_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << out;
    EXPECT_EQ(out, read_file(path)) << "golden " << name;
}

// One remote page: the text the response would carry and its next cookie.
struct page {
    std::string text;
    uint32_t next;
    int rc;
};

// Plays the part of the remote command's caller. The display works through globals: it writes text
// at rix_rcli_buffer_ptr and leaves the next cookie in rix_rcli_more_output. A start above 0 makes
// the buffer look partly used.
page remote(const uint8_t *mac, uint32_t cookie, size_t start = 0)
{
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer + start;
    rix_rcli_fromdpa = 1;
    rix_rcli_more_output = 0;
    rix_rcli_print_len = 0;
    page p;
    p.rc = kr_dov_cache_display(mac, cookie);
    // The display has moved the pointer past its text, so the distance from start is the length of
    // the page.
    p.text.assign(rix_rcli_buffer + start, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer) - start);
    // Taken before the lines below clear it. They put the globals back, so that a later run to
    // standard output does not find a remote command in progress.
    p.next = rix_rcli_more_output;
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_fromdpa = 0;
    rix_rcli_more_output = 0;
    return p;
}

// What an operator's run prints to standard output.
template <typename F>
std::string stdout_of(F run)
{
    // Text still buffered from before would otherwise land in the capture. The second flush brings
    // out what run printed before the capture ends.
    fflush(stdout);
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A cookie holds the type in its top byte and a resume index in the lower 24 bits: T(14) + 17 is
// 0x0e000011, and shifting it right by 24 gives 14 again.
constexpr uint32_t T(uint32_t type) { return type * 16777216u; }

// Adds builders for single rows and nodes to the two supervisors that Cache sets up. lists_ and
// seg_pool_ remember what TearDown has to destroy.
class CacheShow : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        // The resume words outlive a display: the segment section's resume list
        // rides along in the later cookies of other paged types.
        cfg_rid_next = 0;
        cfg_subtype_next = 0;
        // In UTC a zero time reads Thu Jan 1 00:00:00 1970 on any machine, which the record test
        // relies on. tzset makes the C library take up the new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        kr_dov_cache_t *c = &a->cache;
        // The lists go before the pool, because the segment entries were taken from it, and
        // Cache::TearDown comes last, because c points into A's record.
        for (kr_int32_list_t *l : lists_) kr_int32_list_destroy(l);
        if (seg_pool_ != nullptr) kr_mempool_destroy(seg_pool_);
        kr_delete_bmp(&c->vlan_cache.vlan);
        kr_delete_bmp(&c->vlan_cache.igmp_vlan);
        Cache::TearDown();
    }

    // Puts a zeroed node into A's table at its LTL. The allocation is checked with EXPECT because
    // gtest's ASSERT macros return no value and so cannot be used in a function that has to return
    // one.
    intf_cache *node(uint32_t ltl)
    {
        void *p = kr_heap_alloc_internal(kr_dov_info_heap, sizeof(intf_cache), "cache_show_test", __LINE__);
        EXPECT_NE(p, nullptr);
        memset(p, 0, sizeof(intf_cache));
        auto *n = static_cast<intf_cache *>(p);
        n->ltl = ltl;
        // Slots that a test does not fill hold KR_SGID_NONE, on the cached and on the temporary
        // side.
        for (uint32_t &s : n->pinned_sgid) s = KR_SGID_NONE;
        for (uint32_t &s : n->temp_pinned_sgid) s = KR_SGID_NONE;
        a->cache.intf[ltl] = n;
        return n;
    }
    // Gives the slot a bitmap of its own. An empty v still allocates one, so the slot then holds
    // an empty set and not a null pointer.
    bmp4096_t *vlans(bmp4096_t **slot, std::initializer_list<int> v)
    {
        EXPECT_EQ(kr_alloc_bmp(KR_BMP4096_SIZE, slot), 0);
        for (int x : v) bmp4096_set_bit(*slot, x);
        return *slot;
    }
    // A data_size of 0 makes a list of bare numbers, as the SPAN session uses; the segment lists
    // carry a kr_segment_cfg_t with each number and share one pool. The list is noted for
    // TearDown.
    kr_int32_list_t *list(kr_int32_list_t *l, uint32_t data_size, kr_mempool_t *pool = nullptr)
    {
        kr_int32_list_create_data(l, data_size, pool);
        lists_.push_back(l);
        return l;
    }
    void segment(kr_int32_list_t *l, uint32_t swbd, uint32_t id, uint32_t flags)
    {
        kr_segment_cfg_t s{};
        s.swbd = swbd;
        s.segment_id = id;
        const uint8_t ip[4] = {239, 1, 2, (uint8_t)swbd};
        memcpy(&s.group_ip, ip, 4);
        s.cfg_flags = flags;
        s.encap_mode = 1;
        s.flood_mode = 2;
        snprintf(s.name, sizeof s.name, "bd-%u", swbd);
        s.cache_flags = (uint8_t)(swbd & 4);
        ASSERT_EQ(kr_int32_list_add_data(l, swbd, &s), 0);
    }

    // Every kind of item the display shows.
    void fixture()
    {
        kr_dov_cache_t *c = &a->cache;
        // With 7 against 9 here and 300 against 120 below, a display that swapped cached and
        // temporary values would not match the golden text.
        c->pc_lb = {7, 9, 0};
        c->l2aging = {300, 120, 0};
        c->l2_uufb = {1, 0, 0};
        c->igmp_glb = {0, 1, 0};
        // A run from 1 to 3, a lone 10 and a high 4094. Here only the cached bitmap is allocated
        // and for the IGMP VLANs only the temporary one, so the display also meets a null on
        // either side.
        vlans(&c->vlan_cache.vlan.cached, {1, 2, 3, 10, 4094});
        vlans(&c->vlan_cache.igmp_vlan.temp, {20});

        // One pool object has to hold the list's entry header and the segment record together.
        seg_pool_ = kr_mempool_create("cshow_seg", KR_INT32_ENTRY_HDR_SIZE + sizeof(kr_segment_cfg_t));
        ASSERT_NE(seg_pool_, nullptr);
        list(&c->segment, sizeof(kr_segment_cfg_t), seg_pool_);
        list(&c->temp_segment, sizeof(kr_segment_cfg_t), seg_pool_);
        // Three cached and two temporary entries make the five segment pages that the paging test
        // counts; 5006, the last temporary one, also serves as a resume point.
        segment(&c->segment, 5000, 9001, 1);
        segment(&c->segment, 5001, 9002, 6);
        segment(&c->segment, 5002, 9003, 7);
        segment(&c->temp_segment, 5004, 9005, 3);
        segment(&c->temp_segment, 5006, 9007, 0);

        kr_pc_cache_entry_t &pc = c->pc_cfg[2], &tpc = c->temp_pc_cfg[2];
        pc.channel = 12;
        tpc.channel = 13;
        pc.ifindex = 0x16000000;
        pc.global_ltl = 0x1234;
        pc.ltl = 563;
        tpc.ltl = 563;
        bmp32_set_bit(&pc.sg_members[0], 0);
        bmp32_set_bit(&pc.sg_members[0], 1);
        // Bit 31 of word 3 is bit 3 * 32 + 31 = 127 of the members, far from bits 0 and 1 on the
        // cached side.
        bmp32_set_bit(&tpc.sg_members[3], 31);
        c->temp_pc_cfg[4].channel = 44;   // a temporary entry in a free cached slot is not shown

        kr_vsim_zone_t &z = c->vsim_cfg[1];
        z.zone_id = 7;
        c->temp_vsim_cfg[1].zone_id = 8;
        z.inside_ltl = 17;
        z.outside_ltl = 18;
        z.enabled = 1;
        z.default_action = 2;
        // The set begins at LTL 16, which is how bit 500 comes to be LTL 516; bits 0 and 1 are
        // LTLs 16 and 17.
        bitset_set_bit(kr_bmp_one(&z.members), 0);
        bitset_set_bit(kr_bmp_one(&z.members), 1);
        bitset_set_bit(kr_bmp_one(&z.members), 500);   // LTL 516: beyond the set, not shown

        kr_span_session_t &s = c->span_cfg[3];
        s.session = 3;
        s.type = 0;
        s.dest = 0x2a;
        s.erspan_id = 5;
        s.ttl = 64;
        s.ip_prec = 1;
        s.dscp = 2;
        s.mtu = 1500;
        s.hdr_version = 2;
        s.rx_filter[0] = 0x0e;   // VLANs 1, 2, 3
        // Byte 4095 / 8 = 511 with its bit 7 set is VLAN 511 * 8 + 7 = 4095, the last bit of the
        // filter's 4096.
        s.tx_filter[4095 / 8] = 0x80;
        list(&s.rx_src, 0);
        // tx_src is created but stays empty, so the display has an empty list to show beside
        // rx_src with 17 and 20.
        list(&s.tx_src, 0);
        list(&s.dest_list, 0);
        kr_int32_list_add(&s.rx_src, 17);
        kr_int32_list_add(&s.rx_src, 20);
        kr_int32_list_add(&s.dest_list, 49);

        intf_cache *n = node(20);
        n->port_mode = 1;
        n->temp_port_mode = 5;
        n->mtu = 9000;
        n->temp_mtu = 1500;
        n->autoneg = 1;
        n->temp_autoneg = 7;
        n->duplex = 1;
        n->temp_duplex = 2;
        n->speed = 1000;
        n->temp_speed = 10000;
        n->port_state = 1;        // up
        n->temp_port_state = 2;   // down in the data path's encoding
        n->pc_ltl = 561;
        n->native_vlan = 10;
        n->temp_native_vlan = 20;
        vlans(&n->vlan_list.cached, {1, 2, 3, 10});
        n->sgid = 3;
        n->temp_sgid = 32;
        n->pinned_sgid[0] = 1;
        n->temp_pinned_sgid[0] = 2;
        // Index 7 is the last pinned slot shown and index 8 the first left out, so the two
        // together fix the limit from both sides.
        n->temp_pinned_sgid[7] = 4;
        n->pinned_sgid[8] = 9;    // only the first eight are shown
        n->iscsi_mp = 1;
        n->uufb_override = 1;
        n->loop_detect.proto_mask = 0x12;
        n->temp_loop_detect = {0x1, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 0xff}, 8080, 17, {10, 0, 0, 1}};
        n->l2lisp_enable = 1;
        n->l3vnservice_enable = 1;
        n->auto_smac_learning = 0;
        n->temp_auto_smac_learning = 1;
        // Six neighbouring fields get the values 1 to 6, so a label printed with the wrong field
        // shows in the golden text.
        n->ps_enable = 1;
        n->ps_learn = 2;
        n->ps_max_addr = 3;
        n->ps_age_time = 4;
        n->ps_age_type = 5;
        n->ps_sticky = 6;
        n->sgt = 77;
        n->multi_mac_capable = 1;

        // Neither 0 nor 3 is the up state 1, so no Up may be printed for this LTL. It is also the
        // last node, after which paging has to move on to the next type.
        intf_cache *m = node(49);
        m->port_state = 0;
        m->temp_port_state = 3;

        // A primary and an isolated private VLAN, the latter a community one
        // in the replay.
        pvlan(200, {3, 3, 200, 200});
        // The values are cached type, temporary type, cached primary and temporary primary. Types
        // 3, 4 and 5 are displayed as primary, isolated and community.
        pvlan(201, {4, 5, 200, 200});

        // Static MACs as their row stores them: two cached in VLAN 10 (one
        // with no flag named), one cached in VLAN 30, one recorded during a
        // replay in VLAN 10.
        static_mac(10, {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01}, 49, 10, 0x05);
        static_mac(10, {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x02}, 50, 10, 0x00);
        static_mac(30, {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x03}, 17, 30, 0x12);
        // The record's state, not an argument, makes the update below part of a replay, so it is
        // set just before that call and moved on right after it.
        a->state = KR_DOV_STATE_MODINS_START;
        static_mac(10, {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x04}, 51, 10, 0x08);
        a->state = KR_DOV_STATE_MODINS_END;
    }
    // Writes the node straight into A's table without going through an update, so cached and
    // temporary values can be set in one step.
    void pvlan(uint32_t vlan, const kr_pvlan_cache_node_t &value)
    {
        void *mem = kr_heap_alloc_internal(kr_dov_info_heap, sizeof(kr_pvlan_cache_node_t), "cache_show_test", __LINE__);
        ASSERT_NE(mem, nullptr);
        *static_cast<kr_pvlan_cache_node_t *>(mem) = value;
        a->cache.vlan_cache.pvlan[vlan] = static_cast<kr_pvlan_cache_node_t *>(mem);
    }
    // Goes through the real update function, so the display is tested on what that function
    // builds. The record is laid out by offsets with little-endian numbers. item.mac names the
    // supervisor, while the static address travels inside r.
    void static_mac(uint32_t vlan, const mac6 &mac, uint32_t ltl, uint32_t swbd, uint8_t flags)
    {
        uint8_t r[KR_SMAC_REC_SIZE] = {};
        kr_put_le32(r + KR_SMAC_OFF_LTL, ltl);
        memcpy(r + KR_SMAC_OFF_MAC, mac.data(), 6);
        r[KR_SMAC_OFF_FLAGS] = flags;
        kr_put_le32(r + KR_SMAC_OFF_SWBD, swbd);
        kr_cfg_spec_t item{};
        item.cfg_type = KR_CFG_TYPE_MAC;
        item.sub_type = KR_SMAC_SUB_ADD;
        item.ltl_or_vlan = vlan;
        item.value = r;
        memcpy(item.mac, a->mac, 6);
        ASSERT_LE(kr_mac_update_cache(&a->cache, &item), 1);
    }

    std::vector<kr_int32_list_t *> lists_;
    kr_mempool_t *seg_pool_ = nullptr;
};

TEST_F(CacheShow, UnpagedDisplayOfEverySection)
{
    fixture();
    // -2 is neither of the results 0 and -1 that these tests expect from the display, so a 0
    // afterwards shows that the call was made.
    int rc = -2;
    const std::string out = stdout_of([&] { rc = kr_dov_cache_display(kA.data(), 0); });
    EXPECT_EQ(rc, 0);
    check_golden(out, "unpaged.txt");
    // The interface state in the data path's encoding: only 1 is up.
    EXPECT_NE(out.find("State(C):\tUp\n"), std::string::npos);
    EXPECT_NE(out.find("State(T):\tDOWN\n"), std::string::npos);
    // Searches from the heading of LTL 49 to the end of the output.
    EXPECT_EQ(out.find("\tUp\n", out.find("Interface LTL 49")), std::string::npos);
    // A MAC without a named flag: the next label follows on the same line.
    EXPECT_NE(out.find("MAC Flag     : 0 Ltl          : 50 \n"), std::string::npos);
}

TEST_F(CacheShow, PagedFromCookieZeroUntilTheDisplayIsComplete)
{
    fixture();
    std::string all;
    std::vector<uint32_t> cookies;
    uint32_t cookie = 0;
    // The limit of 100 ends the test should the display keep handing out cookies. Each page is
    // headed by its own cookie and the next one, so the golden file fixes the paging as well as
    // the text.
    for (int i = 0; i < 100; i++) {
        page p = remote(kA.data(), cookie);
        ASSERT_EQ(p.rc, 0);
        char head[64];
        snprintf(head, sizeof head, "==== page 0x%08x -> 0x%08x\n", cookie, p.next);
        all += head + p.text;
        cookies.push_back(cookie);
        if (p.next == 0) break;
        cookie = p.next;
    }
    // The loop is left before cookie is replaced, so it still names the last page asked for.
    ASSERT_EQ(cookie >> 24, 20u) << "the last page is that of type 20";
    check_golden(all, "paged.txt");
    // Segments: three cached and two temporary take five pages.
    int seg_pages = 0;
    for (uint32_t c : cookies) seg_pages += (c >> 24) == 17;
    EXPECT_EQ(seg_pages, 5);
    // Each type from 0 to 20 comes in ascending order.
    for (size_t i = 1; i < cookies.size(); i++) EXPECT_LE(cookies[i - 1] >> 24, cookies[i] >> 24);
}

// An index says where to resume, not which entry must exist. With nodes at 20 and 49, T(14) + 17
// shows 20 and returns 21, T(14) + 21 shows 49 and returns 50, and T(14) + 50 finds nothing and
// returns T(15).
TEST_F(CacheShow, CookiesAndTheNextPage)
{
    fixture();
    // Segment cookies divide the low 24 bits again, into a list number times 65536 and a swbd:
    // T(17) + 2 * 65536 + 5006 is 0x1102138e, entry 5006 of the temporary list.
    struct Case {
        const char *what;
        uint32_t cookie;
        uint32_t next;
        std::string text;   // exact, or "*" for any
    } cases[] = {
        {"per-port resume index past the last LTL", T(14) + 600, T(15), ""},
        {"per-port resume at 17 shows LTL 20 alone", T(14) + 17, T(14) + 21, "*"},
        {"per-port resume at 21 shows LTL 49, the last", T(14) + 21, T(14) + 50, "*"},
        {"per-port resume after the last node", T(14) + 50, T(15), ""},
        {"a type without a section", T(4), T(5), ""},
        {"the last type ends the display", T(20), 0, ""},
        {"private-VLAN index 5000", T(7) + 5000, T(8), ""},
        {"private-VLAN index 65535 never wraps to the first page", T(7) + 65535, T(8), ""},
        {"static MACs show nothing when paged", T(8), T(9), ""},
        {"port-channel slot past the table", T(11) + 8, T(12), ""},
        {"port-channel slot 3 after the only channel", T(11) + 3, T(12), ""},
        {"segment resume in the temporary list's last entry", T(17) + 2 * 65536 + 5006, T(18), "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        page p = remote(kA.data(), c.cookie);
        EXPECT_EQ(p.rc, 0);
        EXPECT_EQ(p.next, c.next);
        if (c.text != "*") {
            EXPECT_EQ(p.text, c.text);
        }
    }
    page p = remote(kA.data(), T(14) + 17);
    EXPECT_NE(p.text.find("Interface LTL 20"), std::string::npos);
    EXPECT_EQ(p.text.find("Interface LTL 49"), std::string::npos);
}

// Each section checks the cookie's type for itself. T(3) + 1 belongs to none of the four, so each
// prints its one line and nothing more; the 1234 is a mark that would be lost if a section began
// paging all the same.
TEST_F(CacheShow, SectionsGivenAnotherTypesCookie)
{
    fixture();
    struct Case {
        int (*section)(kr_dov_cache_t *, uint32_t);
        const char *line;
    } cases[] = {
        {kr_intf_cfg_print_cache, "CFG TYPE not INTF_CONFIG, invalid cookie\n"},
        {kr_pvlan_cfg_print_cache, "CFG TYPE not PVLAN_CONFIG, invalid cookie\n"},
        {kr_segment_print_cache, "CFG TYPE not SEGMENT_CONFIG, invalid cookie\n"},
        {kr_pc_print_cache, "CFG TYPE not PC_CONFIG, invalid cookie\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        cfg_rid_next = 1234;
        EXPECT_EQ(stdout_of([&] { c.section(&a->cache, T(3) + 1); }), c.line);
        EXPECT_EQ(cfg_rid_next, 1234) << "the resume state is left alone";
    }
}

TEST_F(CacheShow, EmptyCachePagesThroughEveryType)
{
    // B's cache holds nothing.
    std::vector<uint32_t> cookies;
    std::string seg;
    uint32_t cookie = 0;
    for (int i = 0; i < 40; i++) {
        page p = remote(kB.data(), cookie);
        cookies.push_back(cookie);
        if ((cookie >> 24) == 17) seg = p.text;
        // rfind from position 0 can match only at the very start, so this checks what the first
        // page begins with.
        if (i == 0) {
            EXPECT_EQ(p.text.rfind("Legend : (C) - Cached, (T) - Temp\nRIX Global Config\n", 0), 0u);
        }
        if (p.next == 0) break;
        cookie = p.next;
    }
    // An empty cache gives exactly one page for each type, 21 in all for types 0 to 20, with none
    // skipped or repeated.
    std::vector<uint32_t> want;
    for (uint32_t t = 0; t <= 20; t++) want.push_back(t == 0 ? 0 : T(t));
    EXPECT_EQ(cookies, want);
    // Two empty lists are reported together on one page, whereas filled ones take a page for each
    // entry.
    EXPECT_EQ(seg, "\nSegment Configuration\n-------------------\n\n Number of segments in cached list: 0 \n\n"
                   " Number of segments in temp   list: 0 \n\nCached list of Segments: \n-----------------------\n"
                   "NIL\n\nTemp list of Segments:   \n-----------------------\nNIL\n\n");
}

// No two of the set VLANs are neighbours, so nothing can be joined into a range and the line
// becomes very long: 2048 numbers with 7637 digits and 2047 commas between them, 9684 characters.
TEST_F(CacheShow, OddVlansPrintAsOneListOfNumbers)
{
    bmp4096_t *b = nullptr;
    vlans(&a->cache.vlan_cache.vlan.cached, {});
    b = a->cache.vlan_cache.vlan.cached;
    for (int v = 1; v < 4096; v += 2) bmp4096_set_bit(b, v);
    const std::string out = stdout_of([&] { kr_vlan_list_print_cache(&a->cache, 0); });
    const std::string label = "VLAN List(C):\t";
    size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos);
    std::string line = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    std::vector<int> nums;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) {
        ASSERT_FALSE(item.empty()) << "two commas in a row";
        ASSERT_EQ(item.find('-'), std::string::npos);
        nums.push_back(std::stoi(item));
    }
    ASSERT_EQ(nums.size(), 2048u);
    for (size_t i = 0; i < nums.size(); i++) EXPECT_EQ(nums[i], (int)(2 * i + 1));
    // The temporary bitmap was not allocated in this test, and its line reads None.
    EXPECT_NE(out.find("VLAN List(T):\tNone\n"), std::string::npos);
}

// A page holds ten nodes: VLANs 100 to 109 fill the first, whose cookie resumes at 110, and 110
// and 111 are left for the second.
TEST_F(CacheShow, TwelvePrivateVlanNodesTakeTwoPages)
{
    for (uint32_t v = 100; v < 112; v++) {
        void *mem = kr_heap_alloc_internal(kr_dov_info_heap, sizeof(kr_pvlan_cache_node_t), "cache_show_test", __LINE__);
        ASSERT_NE(mem, nullptr);
        // Past VLAN 100 the temporary type is v % 7: 110 gives 5, shown as Community, and 111
        // gives 6, which is shown as Unknown. VLAN 111 also gets a temporary primary of 0.
        auto *n = static_cast<kr_pvlan_cache_node_t *>(mem);
        *n = {uint8_t(v == 100 ? 3 : 4), uint8_t(v == 100 ? 3 : v % 7), 100, uint16_t(v == 111 ? 0 : 100)};
        a->cache.vlan_cache.pvlan[v] = n;
    }
    page p1 = remote(kA.data(), T(7));
    page p2 = remote(kA.data(), p1.next);
    EXPECT_EQ(p1.next, T(7) + 110);
    EXPECT_EQ(p2.next, T(8));
    // Counts headings; each search starts one character past the last hit, so that the same
    // heading is not found again.
    auto count = [](const std::string &t) {
        size_t n = 0;
        for (size_t at = t.find("PVLAN Configuration for"); at != std::string::npos;
             at = t.find("PVLAN Configuration for", at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(p1.text), 10u);
    EXPECT_EQ(count(p2.text), 2u);
    EXPECT_EQ(p2.text, "\nPVLAN Configuration for 110\n---------------------------\n"
                       "               Primary VLAN(C):\t100\n               Primary VLAN(T):\t100\n"
                       "                Association(C):\tIsolated\n                Association(T):\tCommunity\n"
                       "\nPVLAN Configuration for 111\n---------------------------\n"
                       "               Primary VLAN(C):\t100\n               Primary VLAN(T):\t0\n"
                       "                Association(C):\tIsolated\n                Association(T):\tUnknown\n");
    EXPECT_NE(p1.text.find("Association(C):\tprimary\n"), std::string::npos);
}

// A line is dropped when less than RIX_RCLI_MIN_ROOM is left where it would begin. The next cookie
// is the same as for the full page, so the dropped lines do not come again on the next one.
TEST_F(CacheShow, LinesPastTheMarginAreDropped)
{
    fixture();
    const std::string whole = remote(kA.data(), T(14) + 17).text;
    // The page has to be far longer than the 700 bytes left to it below, or nothing would be
    // dropped.
    ASSERT_GT(whole.size(), 1500u);
    // Start so that the margin is crossed in the middle of the page.
    const size_t start = RIX_RCLI_BUFFER_SIZE - 700;
    page p = remote(kA.data(), T(14) + 17, start);
    EXPECT_EQ(p.next, T(14) + 21) << "the next cookie is computed all the same";
    ASSERT_LT(p.text.size(), whole.size());
    EXPECT_EQ(whole.compare(0, p.text.size(), p.text), 0) << "the lines kept are the page's first lines";
    const size_t room = RIX_RCLI_BUFFER_SIZE - start - p.text.size();
    EXPECT_LT(room, (size_t)RIX_RCLI_MIN_ROOM);
    // The last line kept began with at least the margin left.
    const size_t last = p.text.rfind('\n', p.text.size() - 2);
    EXPECT_GE(RIX_RCLI_BUFFER_SIZE - start - (last + 1), (size_t)RIX_RCLI_MIN_ROOM);
}

// An unknown or null MAC is an error and gives -1, but a cache that is switched off is reported
// with 0. cache_on is a global and is set back for the tests that follow.
TEST_F(CacheShow, RefusalsAndCacheSwitchedOff)
{
    const mac6 none{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    int rc = 0;
    EXPECT_EQ(stdout_of([&] { rc = kr_dov_cache_display(none.data(), 0); }),
              "No DOV cache found for 00:50:56:0c:00:03\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(stdout_of([&] { rc = kr_dov_cache_display(nullptr, 0); }), "Invalid input for corvald show dov cache\n");
    EXPECT_EQ(rc, -1);
    kr_rix_rt_info.cache_on = 0;
    EXPECT_EQ(stdout_of([&] { rc = kr_dov_cache_display(kA.data(), 0); }), "Cache Disabled\n");
    EXPECT_EQ(rc, 0);
    kr_rix_rt_info.cache_on = 1;
}

TEST_F(CacheShow, RecordDisplay)
{
    a->role = 3;
    a->state = 7;
    // The heartbeat of A is placed 12 before this reading, which is the difference looked for in
    // the text below.
    const uint32_t now = kr_dov_now();
    a->last_hb_rcvd = now - 12;
    a->last_hb_sent = 1800000000;
    a->last_nodeid_rsp = 0;
    a->hb_credit = 4;
    a->flags = 0x81;
    b->last_hb_rcvd = now;
    b->last_hb_sent = now;
    b->last_nodeid_rsp = now;
    const dpa_time_t saved = sup_switched_last_time;
    // A zero time is displayed as the epoch. The variable is a global, so its value is kept in
    // saved and put back after the display.
    sup_switched_last_time = {0, 0};
    kr_rix_rt_info.mct_state = 1;
    memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
    const std::string out = stdout_of([] { kr_dov_info_display_all(); });
    sup_switched_last_time = saved;
    kr_rix_rt_info.mct_state = 0;
    check_golden(out, "records.txt");
    EXPECT_NE(out.find("   Last hb rcvd diff:\t12\n"), std::string::npos);
    EXPECT_NE(out.find("     Last switchover:\tThu Jan  1 00:00:00 1970\n"), std::string::npos);
}

// ---- The fixture paged by the supervisor's remote command --------------------------

constexpr uint32_t kRemoteCli = 148485, kStop = 4242, kCard = 5, kPeerSap = 100;

// Ends the agent's loop from inside a message handler, so that kr_agent_thread returns to the
// test.
int stop_loop(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    kr_agent_shutdown();
    return 0;
}

// The agent's transport over a socket pair to supervisor A's peer, its
// handler table with the remote command agent, and the fixture cache.
class CacheShowRemote : public CacheShow {
protected:
    void SetUp() override
    {
        CacheShow::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so the failure
        // has to be asked for before anything is built on it.
        if (HasFatalFailure()) return;
        uint8_t w[4];
        kr_put_le32(w, 42);
        ASSERT_EQ(kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr), 0) << "the supervisors' domain";
        kr_put_le32(w, kCard);
        ASSERT_EQ(kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr), 0) << "the card number";
        ASSERT_EQ(kr_dpa_call_indirect1(75, 1, 1, agent_mac_.data(), 6, nullptr), 0) << "the agent's MAC";
        // The heaps and the descriptor pool come up before the transport, and TearDown releases
        // them after it.
        ASSERT_EQ(kr_agent_heap_init(), 0);
        ASSERT_EQ(kr_platform_packet_heap_init(), 0);
        ASSERT_EQ(kr_upacket_pool_init(), 0);
        ASSERT_EQ(aipc_init(), 0);
        ASSERT_EQ(mts_init(), 0);
        snprintf(dev_.name, sizeof dev_.name, "l2dev0");
        dev_.hard_header_len = 102;
        dev_.mtu = 1412;
        memcpy(dev_.mac, agent_mac_.data(), 6);
        ASSERT_EQ(aipc_kr_set_device(&dev_), 0);
        // SOCK_SEQPACKET keeps message boundaries, so one read returns one whole frame.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
        aipc_socket = sv_[0];
        // The transport reaches its device through these two pointers, which here lead to plain
        // reads and writes on the socket.
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
        sup_link::peer_cfg cfg;
        memcpy(cfg.mac.data(), kA.data(), 6);
        aipc_set_dest_mac_addrs(cfg.node, 1, kA.data());
        // The peer puts its frames in at the other end of the pair, and a short write counts as a
        // failed send.
        peer_ = new sup_link::peer(cfg, [this](const sup_link::bytes &f) {
            return ::write(sv_[1], f.data(), f.size()) == (ssize_t)f.size();
        });
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        ASSERT_NE(kr_agent_pool, nullptr);
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        ASSERT_NE(kr_agent_hash, nullptr);
        ASSERT_EQ(kr_install_agent_handler(kStop, stop_loop), 0);
        ASSERT_EQ(kr_dovdbg_agent_init(), 0);
        // Set only after each step above has succeeded; without it TearDown leaves the transport
        // and the agent alone.
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) {
            // The agent exits while its handler table still exists, and the table is destroyed
            // before the pool its entries came from.
            EXPECT_EQ(kr_dovdbg_agent_exit(), 0);
            cleanup_ack_timers();
            kr_int32hash_tbl_destroy(kr_agent_hash);
            kr_agent_hash = nullptr;
            kr_mempool_destroy(kr_agent_pool);
            kr_agent_pool = nullptr;
            delete peer_;
            mts_exit();
            aipc_exit();
            aipc_socket = -1;
            close(sv_[0]);
            close(sv_[1]);
            // Checked after the transport has closed and before the pool goes: by then no
            // descriptor may still be in use.
            EXPECT_EQ(kr_upacket_pool->total_objects, kr_upacket_pool->avail_objects) << "every descriptor returned";
            kr_upacket_pool_exit();
            kr_platform_packet_heap_exit();
            kr_agent_heap_exit();
        }
        CacheShow::TearDown();
    }
    // Frames both ways until neither side has anything left.
    void settle()
    {
        // Raised while frames are handled here, outside the agent's loop, and put back to its
        // former value at the end.
        uint32_t was = mts_receiving;
        mts_receiving = 1;
        // A frame handled on one side can bring forth one for the other, so the rounds go on until
        // a whole round moves nothing.
        for (bool moved = true; moved;) {
            moved = false;
            for (;;) {
                uint8_t buf[4096];
                ssize_t n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) break;
                peer_->on_frame(sup_link::bytes(buf, buf + n));
                moved = true;
            }
            // A timeout of 0 only asks whether a frame is waiting, so the agent's side is called
            // just when there is something to read.
            pollfd p = {sv_[0], POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                aipc_process_recv_queue();
                moved = true;
            }
        }
        mts_receiving = was;
    }
    // One remote command from the peer, run by the agent's loop; its answers.
    std::vector<sup_peer::remote_cli_rsp> ask(const std::string &line)
    {
        // Answers to the previous command must go, or they would be counted with this one's.
        peer_->messages.clear();
        const uint32_t node = kr_agent_node_addr(kCard, true);
        // The stop message is sent after the command, so the agent's loop comes to the command
        // first and ends after it.
        peer_->send_msg(agent_mac_, node, KR_AGENT_SAP, kPeerSap, kRemoteCli, sup_peer::build_remote_cli_req(0, line),
                        ++token_);
        peer_->send_msg(agent_mac_, node, KR_AGENT_SAP, kPeerSap, kStop, {});
        // The stop message of an earlier run has asked the loop to end, so the request is cleared
        // before the loop is entered again.
        kr_agent_thread_shutdown = 0;
        kr_agent_thread();
        // Brings the answers still in the socket to the peer, whose messages are read next.
        settle();
        std::vector<sup_peer::remote_cli_rsp> out;
        for (const auto &m : peer_->messages) {
            if (m.h.opcode != kRemoteCli) continue;
            sup_peer::remote_cli_rsp r;
            EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(m.payload, &r));
            out.push_back(r);
        }
        return out;
    }

    sup_link::mac_t agent_mac_{};
    int sv_[2] = {-1, -1};
    aipc_physical_dev_t dev_{};
    sup_link::peer *peer_ = nullptr;
    uint32_t token_ = 0x900;
    bool up_ = false;
};

// The supervisor pages the fixture from cookie 0 until an answer carries 0:
// page for page what the in-process pager gives (the same golden).
TEST_F(CacheShowRemote, TheSupervisorPagesTheFixtureFromCookieZeroUntilAnAnswerCarriesZero)
{
    fixture();
    std::string all;
    uint32_t cookie = 0;
    int pages = 0;
    for (; pages < 100; pages++) {
        // The cookie goes out as decimal text in the command line, and the next one comes back in
        // the answer's more field.
        std::vector<sup_peer::remote_cli_rsp> got =
            ask("corvald show dov cache 00:50:56:0a:00:01 cookie " + std::to_string(cookie));
        ASSERT_EQ(got.size(), 1u) << "one answer to cookie " << cookie;
        char head[64];
        // The heading has the same form as in the in-process paging test, so one golden file
        // serves both and a difference between the two ways shows.
        snprintf(head, sizeof head, "==== page 0x%08x -> 0x%08x\n", cookie, got[0].more);
        all += head + got[0].output;
        if (got[0].more == 0) break;
        cookie = got[0].more;
    }
    ASSERT_EQ(cookie >> 24, 20u) << "the last page is that of type 20";
    check_golden(all, "paged.txt");
}

}  // namespace
