// The display defaults of a detached process's predefined fields, set up
// with its data areas over a real installation: each value comes from the
// first of USER, DBXAP, DATABASE and SYSPARM that sets it; a system
// application's process invoked by an application process takes the
// invoker's application; the design application reads USER, its APPL
// record and SYSPARM instead.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "runtime/rt.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A module of the predefined areas 1 to 17 only.
void predefined_areas(em& m) {
    constexpr uint32_t count = 17;
    m.area_count = count;
    put_u32(m.hdr, em_hdr::area_count, count);
    m.area_desc = new uint8_t[(count + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= count; ++i) {
        uint8_t* d = m.area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        put_u32(d, area_desc::size, 1024);
        d[area_desc::type] = 2;
    }
}

struct Detached {
    pcb p;
    em m;
    Detached(const char* ap, const char* ver, pcb* parent) {
        predefined_areas(m);
        p.module = &m;
        p.parent = parent;
        std::memcpy(p.rec + pcb_rec::ap.off, ap, 3);
        std::memcpy(p.rec + pcb_rec::ver.off, ver, 2);
        p.rec[pcb_rec::inv_type] = INV_DETACHED;
        pi_setup_areas(&p, com->proc_scope, com->subproc_scope);
        // The predefined fields as a compiled module starts them (blank
        // user and database), the display record cleared, then set up again.
        std::memset(pdf_area(&p, pdf::USER), ' ', 3);
        std::memset(pdf_area(&p, pdf::DB), ' ', 64);
        std::memset(pdf_area(&p, pdf::DISPLAY), 0, 1024);
        init_pdf(&p);
    }
    ~Detached() {
        pi_release_data(&p);
        delete[] m.area_desc;
        m.area_desc = nullptr;
    }
    const uint8_t* display() { return pdf_area(&p, pdf::DISPLAY); }
};

// The one-byte numbers of both blocks, 255 (unset) unless given.
std::string nums(int disp1_num1 = 255) {
    return "disp1_num1 " + std::to_string(disp1_num1) + "\ndisp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\n";
}

TEST(RtDisplayDefaults, DetachedProcessesTakeTheFirstSetValue) {
    const std::string sysparm = vt::read_file(vt::source_path("sysdata/0SA/SYSPARM.rec")) + "disp1_word 77\n";
    pt::Installation inst({
        {"USER.rec", "file USER\nrecord\nuser_id TU1\nlogin tu1\n" + nums() + "disp1_flags \"A\"\n"},
        {"DATABASE.rec+", "record\ndb DM1\nap DEM\nver 01\nfms_group DEFAULT\n" + nums() +
                              "disp1_text1 \"DATABASE1\"\ndisp1_text2 \"DBTEXT2\"\n"},
        {"DBXAP.rec", "file DBXAP\nrecord\ndb DM1\nap DEM\nphase 2\n" + nums(7) +
                          "disp1_text1 \"DBXAPTEXT1\"\nrecord\ndb DM1\nap 0AD\nphase 2\n" +
                          nums() + "disp1_text1 \"DESIGN\"\n"},
        {"SYSPARM.rec", sysparm},
    });
    ASSERT_TRUE(inst.ok);
    inst.start("TU1");
    std::memcpy(com->cur_db, "DM1", 3);
    auto text = [](const uint8_t* d, std::size_t off) { return std::string(reinterpret_cast<const char*>(d + off), 10); };
    const std::string zeros(10, '\0');

    {
        SCOPED_TRACE("application process");
        Detached d("DEM", "01", nullptr);
        const uint8_t* e1 = d.display();
        ASSERT_NE(e1, nullptr);
        EXPECT_EQ(e1[61], 'A');                        // USER
        EXPECT_EQ(e1[49], 7);                          // DBXAP
        EXPECT_EQ(text(e1, 50), "DBXAPTEXT1");         // DBXAP before DATABASE
        EXPECT_EQ(text(e1, 29), "DBTEXT2   ");         // DATABASE
        EXPECT_EQ(get_u16(e1, 16), 77);                // SYSPARM, set nowhere else
        EXPECT_EQ(e1[60], 0);                          // set nowhere: as it was
        EXPECT_EQ(text(e1, 19), zeros);
    }
    {
        SCOPED_TRACE("system process invoked by an application process");
        Detached invoker("DEM", "01", nullptr);
        Detached d("0LA", "00", &invoker.p);
        uint8_t* e1 = pdf_area(&d.p, pdf::DISPLAY);
        ASSERT_NE(e1, nullptr);
        // Its own database entry stays blank (a system application takes
        // none from the session): the defaults asked for with DM1.
        std::memset(e1, 0, 400);
        rt_dflt_disp(&d.p, "DM1");
        EXPECT_EQ(text(e1, 50), "DBXAPTEXT1");  // the invoker's DBXAP
        EXPECT_EQ(e1[49], 7);
    }
    {
        SCOPED_TRACE("design application");
        Detached d("0AD", "00", nullptr);
        const uint8_t* e1 = d.display();
        ASSERT_NE(e1, nullptr);
        EXPECT_EQ(e1[61], 'A');
        EXPECT_EQ(get_u16(e1, 16), 77);
        EXPECT_EQ(text(e1, 50), zeros);  // no DBXAP, no DATABASE
        EXPECT_EQ(e1[49], 0);
    }
}

}  // namespace
