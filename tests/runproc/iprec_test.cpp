// The Input runtime's tables: the conversions between the mode keys'
// statuses, MODE and INTERACTIVE PHASE, and the keys of its two work files
// as real in-memory files (which records they tell apart, and in which
// order they give them back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/iprec.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"

namespace {

TEST(InputModes, StatusesModesAndPhasesConvert) {
    struct Row {
        uint32_t status;
        uint8_t mode, phase;
    } rows[] = {
        {IP_ST_ADD, IP_MODE_ADD, PHASE_ADD},
        {IP_ST_DELETE, IP_MODE_DELETE, PHASE_DELETE},
        {IP_ST_INQUIRE, IP_MODE_INQUIRE, PHASE_INQUIRE},
        {IP_ST_CHANGE, IP_MODE_CHANGE, PHASE_CHANGE},
        // Any other status is an inquiry.
        {26, IP_MODE_INQUIRE, PHASE_INQUIRE},
        {31, IP_MODE_INQUIRE, PHASE_INQUIRE},
        {0, IP_MODE_INQUIRE, PHASE_INQUIRE},
        {265, IP_MODE_INQUIRE, PHASE_INQUIRE},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ip_mode_of_status(r.status), r.mode) << r.status;
        EXPECT_EQ(ip_phase_of_status(r.status), r.phase) << r.status;
    }
    struct ModeRow {
        uint8_t mode, phase;
    } modes[] = {
        {IP_MODE_ADD, PHASE_ADD},         {IP_MODE_DELETE, PHASE_DELETE}, {IP_MODE_INQUIRE, PHASE_INQUIRE},
        {IP_MODE_CHANGE, PHASE_CHANGE},   {0, PHASE_INQUIRE},             {5, PHASE_INQUIRE},
        {PHASE_CHANGE, PHASE_INQUIRE},    {255, PHASE_INQUIRE},
    };
    for (const ModeRow& m : modes)
        EXPECT_EQ(ip_phase_of_mode(m.mode), m.phase) << int(m.mode);
    static_assert(ip_phase_of_status(IP_ST_CHANGE) == PHASE_CHANGE, "the conversions are constant expressions");
}

// A work file made by one of the initialisers, at a level of its own that
// takes it away again.
struct WorkFile {
    void (*init)(fdb*, fdb_keys*);
    uint16_t len;
    std::vector<std::vector<uint8_t>> writes;  // in this order
    std::vector<int> write_ok;                // each write's result
    std::vector<std::vector<uint8_t>> read;   // by key 0 from the first record
};

void run_work_file(void* arg) {
    auto* w = static_cast<WorkFile*>(arg);
    fdb f;
    fdb_keys k;
    w->init(&f, &k);
    ASSERT_EQ(FM_CREATE(&f, com->mark_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f.status;
    for (auto r : w->writes)
        w->write_ok.push_back(vt::write_record(f.req, r) ? 1 : 0);
    w->read = vt::all_records(f.req, w->len);
}

std::vector<uint8_t> wc_rec(uint32_t family, const char* name, uint16_t instance, uint16_t frame, uint8_t image,
                            uint32_t window) {
    std::vector<uint8_t> r(ip_wc::size, 0);
    put_u32(r.data(), ip_wc::window, window);
    put_u32(r.data(), ip_wc::family, family);
    put_text(r.data(), ip_wc::ap, "TST");
    put_text(r.data(), ip_wc::name, name);
    put_u16(r.data(), ip_wc::instance, instance);
    put_u16(r.data(), ip_wc::pool_scope, 7);
    put_u16(r.data(), ip_wc::frame, frame);
    r[ip_wc::image] = image;
    return r;
}

// IP/WC: one record per window of a process instance, frame and image; the
// window, the pool scope and the repeat flag are no part of the key.  The
// records come back by family, process, instance, frame and image, numbers
// by value (256 after 2).
TEST(InputWorkFiles, WindowControlRecordsAreOnePerProcessFrameAndImage) {
    iirun::start();
    WorkFile w{INIT_IPWC_FDB, ip_wc::size, {}, {}, {}};
    w.writes = {
        wc_rec(2, "CUSTOMERS", 1, 1, 1, 11),
        wc_rec(2, "CUSTOMERS", 1, 1, 0, 12),    // the frame's scrolling window
        wc_rec(2, "CUSTOMERS", 256, 1, 1, 13),  // another instance
        wc_rec(2, "CUSTOMERS", 2, 1, 1, 14),
        wc_rec(2, "CUSTOMERS", 1, 2, 1, 15),    // another frame
        wc_rec(1, "ORDERS", 1, 1, 1, 16),       // another family
        wc_rec(2, "CUSTOMERS", 1, 1, 1, 17),    // the same window again: refused
    };
    w.writes[2][ip_wc::repeat] = 1;
    ASSERT_EQ(os_trap(TRAP_KIND_PLAIN, run_work_file, &w, nullptr), TRAP_NORMAL);
    EXPECT_EQ(w.write_ok, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
    std::vector<uint32_t> windows;
    for (const auto& r : w.read)
        windows.push_back(get_u32(r.data(), ip_wc::window));
    EXPECT_EQ(windows, (std::vector<uint32_t>{16, 12, 11, 15, 14, 13}));
}

std::vector<uint8_t> di_rec(uint32_t family, const char* from, uint16_t from_inst, const char* to, uint16_t to_inst,
                            uint32_t handle) {
    std::vector<uint8_t> r(ip_di::size, 0);
    put_u32(r.data(), ip_di::family, family);
    put_text(r.data(), ip_di::from_ap, "TST");
    put_text(r.data(), ip_di::from_name, from);
    put_u16(r.data(), ip_di::from_instance, from_inst);
    put_u32(r.data(), ip_di::from_scope, 5);
    put_text(r.data(), ip_di::to_ap, "TST");
    put_text(r.data(), ip_di::to_name, to);
    put_u16(r.data(), ip_di::to_instance, to_inst);
    put_u32(r.data(), ip_di::to_pcb, handle);
    return r;
}

// IP/DI: one record per invoker and invoked instance; within a family and
// an invoker, the newest instances come first, on both sides.
TEST(InputWorkFiles, DisplayInheritanceGivesTheNewestInstancesFirst) {
    iirun::start();
    WorkFile w{INIT_IPDI_FDB, ip_di::size, {}, {}, {}};
    w.writes = {
        di_rec(3, "CUSTOMERS", 1, "ORDERS", 1, 21),
        di_rec(3, "CUSTOMERS", 1, "ORDERS", 300, 22),
        di_rec(3, "CUSTOMERS", 2, "ORDERS", 2, 23),
        di_rec(3, "CUSTOMERS", 1, "LINES", 4, 24),
        di_rec(1, "CUSTOMERS", 1, "ORDERS", 1, 25),
        di_rec(3, "CUSTOMERS", 1, "ORDERS", 1, 26),  // the same link again: refused
    };
    ASSERT_EQ(os_trap(TRAP_KIND_PLAIN, run_work_file, &w, nullptr), TRAP_NORMAL);
    EXPECT_EQ(w.write_ok, (std::vector<int>{1, 1, 1, 1, 1, 0}));
    std::vector<uint32_t> handles;
    for (const auto& r : w.read)
        handles.push_back(get_u32(r.data(), ip_di::to_pcb));
    EXPECT_EQ(handles, (std::vector<uint32_t>{25, 23, 24, 22, 21}));
}

}  // namespace
