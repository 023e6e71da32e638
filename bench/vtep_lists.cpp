// The VTEP lists through the data path's device, as the agent drives them:
// 10,000 VTEPs added to one domain (operation 720), and a resynchronisation
// of segment domains with 64 VTEPs each: the sequence numbers advanced
// (753), every VTEP added again (720) and the stale ones swept (729, 1,000
// domains a call), time per entry. The sweep is run over 1,000 and over
// 4,094 domains; its cost per entry should stay within 1.5 times between the
// two (figures reported, never enforced). Each phase is set beside one bare
// call through the device in the same run.
//   vtep_lists [--smoke]   (--smoke: 100 VTEPs, 20 and 80 domains of 8)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krlisp.h"
#include "qos_driver.h"
#include "vmkapi.h"
#include "vmksim.h"

namespace {

using clk = std::chrono::steady_clock;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "vtep_lists: %s failed\n", what);
    exit(1);
}

double us_since(clk::time_point t0) { return std::chrono::duration<double, std::micro>(clk::now() - t0).count(); }

uint32_t segment(uint32_t swbd)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = swbd;
    r.segment_id = 100000 + swbd;
    r.bd_type = KR_BD_TYPE_SEGMENT;
    r.segment_mode = 1;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) fail("a segment domain");
    return r.hwbd;
}

uint32_t add(qos_driver::channel &ch, uint32_t hwbd, uint32_t ip)
{
    qos_driver::bytes rec(KR_VTEP_REC_SIZE, 0);
    kr_put_le32(&rec[0], ip);
    return ch.call(KR_OP_VTEP_LIST_ADD_ENTRY, hwbd, 2, &rec);
}

struct Resync {
    double advance_us, add_us_per_entry, sweep_us_per_entry;
};

// 'domains' segments of 'per' VTEPs, resynchronised with one VTEP per domain
// left out, so that the sweep removes it.
Resync resync(qos_driver::channel &ch, uint32_t first_swbd, uint32_t domains, uint32_t per)
{
    std::vector<uint32_t> bds;
    for (uint32_t d = 0; d < domains; d++) bds.push_back(segment(first_swbd + d));
    for (uint32_t h : bds)
        for (uint32_t v = 0; v < per; v++)
            if (const uint32_t rc = add(ch, h, 0x0B000000 + v); rc != 0) {
                fprintf(stderr, "vtep_lists: add %u to domain %u: %u\n", v, h, rc);
                fail("a first add");
            }
    Resync r{};
    auto t0 = clk::now();
    if (ch.call(KR_OP_INCREMENT_VTEP_BD_DSN, 0, KR_DPA_ARG_ONLY, nullptr) != 0) fail("op 753");
    r.advance_us = us_since(t0);
    t0 = clk::now();
    for (uint32_t h : bds)
        for (uint32_t v = 1; v < per; v++)
            if (add(ch, h, 0x0B000000 + v) != 0) fail("an add again");
    r.add_us_per_entry = us_since(t0) / (double)(domains * (per - 1));
    t0 = clk::now();
    qos_driver::bytes cursor(4, 0);
    do {
        if (ch.call(KR_OP_REMOVE_DIRTY_VTEPS, 1000, 3, &cursor) != 0) fail("op 729");
    } while (kr_get_le32(cursor.data()) != 0);
    r.sweep_us_per_entry = us_since(t0) / (double)(domains * per);
    for (uint32_t h : bds) {
        qos_driver::bytes e(KR_VTEP_REC_SIZE, 0);
        if (ch.call(KR_OP_VTEP_GET_NEXT, h, 3, &e) != 0 || kr_get_le32(e.data()) == 0x0B000000) fail("the sweep");
    }
    uint8_t destroyer[4];
    kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
    for (uint32_t h : bds) kr_destroy_hwbd(h, destroyer);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    vmksim_SetLockChecking(false);
    bench::dp_start({.program = "vtep_lists", .lock_domain = "vtep lists bench", .heap_limit = 200000000,
                     .macs = true});
    if (kr_lisp_init() != 0) fail("kr_lisp_init");
    char tmpl[] = "/tmp/vtep_lists.XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (root == nullptr) fail("mkdtemp");
    vmksim_SetRoot(root);
    setenv("KR_HOST_ROOT", root, 1);
    vmk_CharDevRegisterProps dev{};
    dev.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&dev.name, "dravik");
    dev.ops = &kr_dpa_chardev_ops;
    vmk_CharDev handle = VMK_INVALID_CHARDEV;
    if (vmk_CharDevRegister(&dev, &handle) != VMK_OK) fail("the device");
    {
        qos_driver::channel ch;
        if (!ch.ok()) fail("the device's open");
        // One bare call through the device: the unit of the figures below.
        double bare = 1e9;
        for (int i = 0; i < 200; i++) {
            qos_driver::bytes w(4, 0);
            const auto t0 = clk::now();
            ch.call(KR_OP_GET_NEXT_L2LISP_XFACE, 0xFFFFFFFF, 1, &w);
            bare = std::min(bare, us_since(t0));
        }
        printf("bare data-path call (op 613): %.2f us\n", bare);

        const uint32_t many = smoke ? 100 : 10000;
        const uint32_t one = segment(9000);
        auto t0 = clk::now();
        double first_tenth = 0;
        for (uint32_t v = 0; v < many; v++) {
            if (add(ch, one, 0x0A000000 + v) != 0) fail("an add");
            if (v + 1 == many / 10) first_tenth = us_since(t0) / (double)(many / 10);
        }
        const double per = us_since(t0) / many;
        printf("%u VTEPs added to one domain: %.2f us per entry (%.2f bare calls); the first %u at %.2f us each\n",
               many, per, per / bare, many / 10, first_tenth);
        uint8_t destroyer[4];
        kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
        kr_destroy_hwbd(one, destroyer);

        const uint32_t per_domain = smoke ? 8 : 64;
        const uint32_t small = smoke ? 20 : 1000, large = smoke ? 80 : 4094;
        const Resync a = resync(ch, 10000, small, per_domain);
        const Resync b = resync(ch, 10000, large, per_domain);
        for (const auto &[n, r] : {std::pair{small, a}, std::pair{large, b}})
            printf("resync of %u domains of %u VTEPs: op 753 %.1f us, re-add %.2f us per entry (%.2f bare calls), "
                   "sweep %.3f us per entry\n",
                   n, per_domain, r.advance_us, r.add_us_per_entry, r.add_us_per_entry / bare, r.sweep_us_per_entry);
        const double ratio = b.sweep_us_per_entry / a.sweep_us_per_entry;
        printf("target %-36s %7.2f x per entry from %u to %u domains (at most 1.5): %s\n", "VTEP sweep linear", ratio,
               small, large, ratio <= 1.5 ? "met" : "NOT MET");
    }
    vmk_CharDevUnregister(handle);
    (void)!system((std::string("rm -rf '") + root + "'").c_str());
    kr_lisp_exit();
    bench::dp_stop();
    return 0;
}
