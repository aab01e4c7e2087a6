// The items and options of an image: the option tables of the show, the
// HELP record of an item, the widget
// work file of process code and the preparation of a Menu's items.  The
// module's subfiles are real in-memory files of the compiled layouts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "runproc/rp.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"

namespace {

// Builds small in-memory modules and checks what the item and option functions make of them. A
// Module hangs five empty subfiles on an iirun process; the helpers write children, images and
// widgets there, and each test sets the process fields the tested call reads, such as image_rec,
// frame_rec, parent, phase and ENTRY LEVEL. Results are read back from the show state under fp_of,
// from the subfiles, or at the address behind a module handle. The records the process points at
// belong to the test's own vectors, so they must live as long as the calls that use them.
arb* make_sub(void (*init)(fdb*, fdb_keys*)) {
    arb* a = vt::create_work_file(init);
    EXPECT_NE(a, nullptr);
    return a;
}

// A write that fails is reported with the file's status but does not stop the test, so later
// checks may fail as a consequence of it.
void write(arb* a, std::vector<uint8_t> r) { EXPECT_TRUE(vt::write_record(a, r)) << a->status; }

// Gives a child record of frame 1 for one option of an image. The number comes from a counter
// shared by the whole test program, so records keep distinct numbers even across several modules;
// no test may count on a particular value.
std::vector<uint8_t> child(uint32_t image, uint8_t option, uint8_t level, const char* name) {
    std::vector<uint8_t> c(cchld_rec::size, 0);
    static uint32_t number = 0;
    put_u32(c.data(), cchld_rec::number, ++number);
    put_u32(c.data(), cchld_rec::frame, 1);
    put_u32(c.data(), cchld_rec::image, image);
    c[cchld_rec::item] = option;
    put_text(c.data(), cchld_rec::ap, "DEM");
    c[cchld_rec::ptype] = PT_SUBROUTINE;
    put_text(c.data(), cchld_rec::name, name);
    c[cchld_rec::entry_level] = level;
    return c;
}

// One number serves both as the image's position in its frame and as its number in the module. The
// position is a single byte, so numbers above 255 would be cut.
std::vector<uint8_t> cimg(uint32_t number) {
    std::vector<uint8_t> r(cimg_rec::size, 0);
    put_u32(r.data(), cimg_rec::frame, 1);
    r[cimg_rec::img_no] = static_cast<uint8_t>(number);
    put_u32(r.data(), cimg_rec::number, number);
    return r;
}

// One process with the image subfiles of its module.
struct Module {
    // Declared first, so it is built before the constructor body hangs the subfiles on proc.m, and
    // destroyed after the destructor body has run.
    iirun::Proc proc;
    arb* cchld;
    arb* cimgs;
    arb* wdgts;
    arb* items;
    arb* chrs;
    // Keeps each subfile twice: in the module's table, where the tested code finds it, and in a
    // member, through which the test writes and reads records.
    explicit Module(uint8_t ptype) : proc(opts(ptype)) {
        em* m = proc.m;
        m->sub[EMS_CCHLD] = cchld = make_sub(INIT_EMCL_FDB);
        m->sub[EMS_CIMG] = cimgs = make_sub(INIT_EMIM_FDB);
        m->sub[EMS_WDGT] = wdgts = make_sub(INIT_EMWG_FDB);
        m->sub[EMS_CITM] = items = make_sub(INIT_EMIT_FDB);
        m->sub[EMS_CCHR] = chrs = make_sub(INIT_EMCR_FDB);
    }
    // The run-time state of the process has to be dropped while the process still exists; proc
    // itself is destroyed after this body.
    ~Module() { fp_drop(proc.p); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    static iirun::Options opts(uint8_t ptype) {
        iirun::Options o;
        o.ptype = ptype;
        return o;
    }
    pcb* p() const { return proc.p; }
    // A handle the module gives a request of its own over a subfile.
    uint32_t req_handle(arb* sub) const { return em_handle(proc.m, FM_ATTACH(sub, nullptr, com->sess_scope)); }
    // A widget record written, and the handle of its place in the subfile.
    uint32_t widget(uint16_t number, uint32_t kind, uint16_t image, uint32_t row, const char* name, const char* data) {
        std::vector<uint8_t> w(cwdgt_rec::size, 0);
        put_u32(w.data(), cwdgt_rec::kind, kind);
        put_u16(w.data(), cwdgt_rec::image, image);
        put_u32(w.data(), cwdgt_rec::row, row);
        put_u32(w.data(), cwdgt_rec::col, image != 0 ? 5 : 32767);
        put_text(w.data(), cwdgt_rec::name, name);
        put_text(w.data(), cwdgt_rec::chars, data);
        put_u32(w.data(), cwdgt_rec::seq, 1);
        put_u16(w.data(), cwdgt_rec::number, number);
        write(wdgts, w);
        // Reads the record back by its full key to get the address of the stored copy. The handle
        // must name that copy, since later checks look through it to see what was saved; a handle
        // to the local vector would be dead on return.
        PROTO_FULL(wdgts, 2, w.data());
        uint8_t* at = fm_read_fast(wdgts, AF_EXACT);
        // The request still points at the local vector, which goes away when this method returns.
        wdgts->rec = nullptr;
        EXPECT_NE(at, nullptr);
        return em_handle(proc.m, at);
    }
};

std::string text(const uint8_t* r, Field f) { return get_trimmed(r, f); }

class ImageItems : public ::testing::Test {
protected:
    // Runs once, before any Module is built: the modules need the session that com describes, for
    // example its sess_scope in req_handle.
    static void SetUpTestSuite() {
        iirun::start();
    }
    // These pointers are global and are set to a module and a record that are locals of a test.
    // Without the reset, a later test would build its third option table from memory already
    // released.
    void TearDown() override {
        com->sys_menu_em = nullptr;
        com->sys_menu_img = nullptr;
    }
};

// The three option tables: the current image's (an Input process disables
// the options above ENTRY LEVEL while adding, every option with an entry
// level in key entry), the invoking Menu's first image and the system-wide
// menu's image, each all enabled.
TEST_F(ImageItems, TheThreeOptionTables) {
    // Image 2 has options at levels 0, 2 and 1, in option order. The child of image 3 is there to
    // show that the table takes in the current image alone.
    Module cur(PT_INPUT);
    write(cur.cchld, child(2, 1, 0, "ONE"));
    write(cur.cchld, child(2, 2, 2, "TWO"));
    write(cur.cchld, child(2, 3, 1, "THREE"));
    write(cur.cchld, child(3, 1, 0, "OTHER IMAGE"));
    std::vector<uint8_t> img = cimg(2);
    cur.p()->image_rec = img.data();

    Module menu(PT_MENU);
    // Image 5 is written before image 4, so the expected table tells the lowest image number from
    // the first one written: option 7 of image 4 must appear, and option 8 of image 5 must not.
    write(menu.cimgs, cimg(5));
    write(menu.cimgs, cimg(4));
    write(menu.cchld, child(4, 7, 3, "MENU FIRST"));
    write(menu.cchld, child(5, 8, 0, "MENU SECOND"));
    // A subroutine stands between the current process and the Menu, so the Menu must be found by
    // going up the chain of parents and not just by looking at the direct one.
    Module between(PT_SUBROUTINE);
    between.p()->parent = menu.p();
    cur.p()->parent = between.p();

    Module sys(PT_MENU);
    write(sys.cchld, child(9, 4, 1, "SYSTEM"));
    std::vector<uint8_t> sys_img = cimg(9);

    // Turns table i into short texts of the form option/entry level, with an x for a disabled
    // option: "2/2x" is option 2 at level 2, disabled. A null table gives "none", which differs
    // from a table with a count of 0.
    auto table = [&](int i) {
        std::vector<std::string> out;
        const auto* t = static_cast<const uint8_t*>(fp_of(cur.p())->show.menus[i]);
        if (t == nullptr)
            return std::vector<std::string>{"none"};
        for (uint32_t n = 0; n < get_u32(t, opt_tbl::count); ++n) {
            const uint8_t* e = t + opt_tbl::entries + n * opt_entry::size;
            out.push_back(std::to_string(get_u32(e, opt_entry::option)) + "/" +
                          std::to_string(e[opt_entry::entry_level]) + (e[opt_entry::disabled] != 0 ? "x" : ""));
        }
        return out;
    };
    struct Row {
        const char* name;
        uint8_t phase, level;
        bool sys_menu;
        std::vector<std::string> t0, t1, t2;
    } rows[] = {
        {"adding at level 1", PHASE_ADD, 1, false, {"1/0", "2/2x", "3/1"}, {"7/3"}, {"none"}},
        {"key entry", PHASE_KEY, 3, true, {"1/0", "2/2x", "3/1x"}, {"7/3"}, {"4/1"}},
        {"a record shown", PHASE_CHANGE, 0, true, {"1/0", "2/2", "3/1"}, {"7/3"}, {"4/1"}},
    };
    for (const Row& w : rows) {
        cur.proc.pdf(pdf::IDENT)[pdf::id_phase] = w.phase;
        cur.proc.pdf(pdf::IDENT)[pdf::id_entry_level] = w.level;
        // Both pointers change together, since the third table needs the module for its children
        // and the image record for the image number.
        com->sys_menu_em = w.sys_menu ? sys.proc.m : nullptr;
        com->sys_menu_img = w.sys_menu ? sys_img.data() : nullptr;
        set_opt_tbls(cur.p());
        EXPECT_EQ(table(0), w.t0) << w.name;
        EXPECT_EQ(table(1), w.t1) << w.name;
        EXPECT_EQ(table(2), w.t2) << w.name;
    }
    // A Menu disables nothing; without an invoking Menu the second table
    // is not there.
    cur.p()->rec[pcb_rec::ptype] = PT_MENU;
    // Cuts the whole chain, as the Menu was reachable through this parent.
    cur.p()->parent = nullptr;
    cur.proc.pdf(pdf::IDENT)[pdf::id_phase] = PHASE_KEY;
    set_opt_tbls(cur.p());
    EXPECT_EQ(table(0), (std::vector<std::string>{"1/0", "2/2", "3/1"}));
    EXPECT_EQ(table(1), std::vector<std::string>{"none"});
    // Clearing the image must also remove the first table built by the previous call; a stale one
    // would still list three options.
    cur.p()->image_rec = nullptr;
    set_opt_tbls(cur.p());
    EXPECT_EQ(table(0), std::vector<std::string>{"none"}) << "no current image";
}

// The HELP record of an item, field by field: binary numbers, "0"/"1"
// flags, the mask of its type, blanks elsewhere.
TEST_F(ImageItems, TheHelpRecordOfAnItem) {
    // Three element types are tried because each keeps its mask at a different place in the item
    // record, while the HELP record has a single place for it.
    Module cur(PT_INPUT);
    // The version is text in the process record and a binary number in the HELP record: "07" must
    // come out as 7.
    put_text(cur.p()->rec, pcb_rec::ver, "07");
    struct Row {
        const char* name;
        uint8_t type;
        Field mask_at;
    } rows[] = {
        {"alpha", 1, fp_citm::edit_pattern},
        {"numeric", 5, Field{fp_citm::cnv + cnv_rec::area + cnv_rec::num::mask, 60}},
        {"date", 3, fp_citm::date_mask},
    };
    for (const Row& w : rows) {
        fp_item it;
        it.rec.assign(fp_citm::size, 0);
        uint8_t* r = it.rec.data();
        put_text(r, fp_citm::fld_ap, "DEM");
        put_text(r, fp_citm::fld_name, "CUSTOMER NAME");
        r[fp_citm::elem_type] = w.type;
        r[fp_citm::entry_level] = 2;
        r[fp_citm::optional] = 1;
        r[fp_citm::kind] = 4;
        r[fp_citm::redisplay] = 0;
        // As a signed byte this is -1, so widening it to 16 bits gives 0xFFFF; an unsigned
        // widening would give 0x00FF.
        r[fp_citm::alpha_kind] = 0xFF;
        put_u32(r, fp_citm::disp_rows, 1);
        put_u32(r, fp_citm::disp_cols, 25);
        put_text(r, w.mask_at, "##&");
        // Filled with 0xAA so that a byte the builder leaves alone shows up as neither a blank nor
        // a zero in the checks below.
        std::vector<uint8_t> h(help_rec::size, 0xAA);
        bld_help_rec(cur.p(), h.data(), &it);
        EXPECT_EQ(h[help_rec::tag], 4) << w.name;
        EXPECT_EQ(text(h.data(), help_rec::fld_ap), "DEM") << w.name;
        EXPECT_EQ(h[help_rec::tag2], 255) << w.name;
        EXPECT_EQ(text(h.data(), help_rec::fld_name), "CUSTOMER NAME") << w.name;
        // The range runs from byte 27 up to but not including 1299, which makes 1299 - 27 = 1272
        // blanks.
        EXPECT_EQ(std::string(h.begin() + 27, h.begin() + 1299), std::string(1272, ' ')) << w.name;
        EXPECT_EQ(h[help_rec::entry_level], 2) << w.name;
        EXPECT_EQ(h[help_rec::optional], '1') << w.name;
        EXPECT_EQ(h[help_rec::flag250], '0') << w.name;
        EXPECT_EQ(h[help_rec::kind], 4) << w.name;
        EXPECT_EQ(h[help_rec::redisplay], '0') << w.name;
        EXPECT_EQ(h[help_rec::attr_flag], '0') << w.name;
        EXPECT_EQ(get_u16(h.data(), help_rec::sval), 0xFFFF) << w.name << ": widened with its sign";
        EXPECT_EQ(h[help_rec::sval_one], '0') << w.name;
        EXPECT_EQ(get_u16(h.data(), help_rec::version), 7) << w.name;
        EXPECT_EQ(text(h.data(), help_rec::mask), "##&") << w.name;
        EXPECT_EQ(h[help_rec::dlu_tag], 0) << w.name;
        EXPECT_EQ(text(h.data(), help_rec::dlu_ap), "") << w.name;
        EXPECT_EQ(text(h.data(), help_rec::dlu_file), "") << w.name;
        EXPECT_EQ(h[help_rec::dlu_fail], 0) << w.name;
        EXPECT_EQ(get_u32(h.data(), help_rec::disp_rows), 1u) << w.name;
        EXPECT_EQ(get_u32(h.data(), help_rec::disp_cols), 25u) << w.name;
        if (w.type != 5) {
            EXPECT_EQ(std::string(h.begin() + help_rec::seq_incr, h.begin() + help_rec::seq_incr + 5), "     ")
                << w.name << ": only numeric items give the increment and the numeric flag";
        }
    }
}

// The widget work file: loaded with the image's widget records, its items'
// widgets, its option widgets, the image's and the frame's widget; what
// process code changes there goes back into the widgets; a record without
// its widget is reported and skipped.
TEST_F(ImageItems, WidgetWorkFileRoundTripAndOrphans) {
    Module cur(PT_MENU);
    // Five widgets, one of each kind, belong to image 2 or its frame, and their handles are kept
    // for the checks after the save. The sixth lies on image 8 and must stay out of the work file.
    const uint32_t rec_w = cur.widget(1, WDGT_IMAGE_REC, 2, 3, "IMAGE REC", "rec data");
    const uint32_t item_w = cur.widget(2, WDGT_ITEM, 2, 4, "ITEM", "item data");
    const uint32_t opt_w = cur.widget(3, WDGT_OPTION, 0, 32767, "OPTION", "option data");
    const uint32_t img_w = cur.widget(4, WDGT_IMAGE, 0, 32767, "BACKGROUND", "image data");
    const uint32_t frm_w = cur.widget(5, WDGT_FRAME, 0, 32767, "FRAME", "frame data");
    cur.widget(6, WDGT_IMAGE_REC, 8, 3, "OTHER IMAGE", "not ours");
    std::vector<uint8_t> c = child(2, 1, 0, "WITH BUTTON");
    put_u32(c.data(), cchld_rec::wdgt, opt_w);
    write(cur.cchld, c);
    // This option has no widget handle, so the load must add no record for it.
    write(cur.cchld, child(2, 2, 0, "NO BUTTON"));
    std::vector<uint8_t> itm(fp_citm::size, 0);
    // Row 4 and column 5 are the place given to the ITEM widget above; the item also names that
    // widget by its handle.
    put_u32(itm.data(), fp_citm::image, 2);
    put_u32(itm.data(), fp_citm::row, 4);
    put_u32(itm.data(), fp_citm::col, 5);
    put_u16(itm.data(), fp_citm::number, 1);
    put_u32(itm.data(), fp_citm::widget, item_w);
    write(cur.items, itm);

    fp_image img;
    img.rec = cimg(2);
    // The image's items are a range of item numbers, here 1 to 1. The items and widgets are
    // reached through handles to requests of their own, which the image record carries at run
    // time.
    put_u16(img.rec.data(), cimg_rec::first_itm, 1);
    put_u16(img.rec.data(), cimg_rec::last_itm, 1);
    put_u32(img.rec.data(), cimg_rec::rt_items, cur.req_handle(cur.items));
    put_u32(img.rec.data(), cimg_rec::rt_wdgts, cur.req_handle(cur.wdgts));
    put_u32(img.rec.data(), cimg_rec::wdgt, img_w);
    // The frame record is blank but for its widget handle, the one field this test gives it.
    std::vector<uint8_t> frame(fp_cfrm::size, 0);
    put_u32(frame.data(), fp_cfrm::widget, frm_w);
    cur.p()->frame_rec = frame.data();

    // The work file as a process declares it: keyed by kind and ids.
    constexpr key_text::keys KEYS = key_text::parse("0: 1:0:4:b 2:4:4:b 3:8:4:b", wdgt_file_rec::size,
                                                    key_text::header::dups_letter);
    // The key text is parsed at compile time, so a mistake in it stops the build. Its three parts
    // are the four-byte fields at offsets 0, 4 and 8.
    static_assert(KEYS.ok);
    fdb f;
    fdb_keys fk;
    INIT_FDB(&f, FDB_KIND_MEMORY, wdgt_file_rec::size, 0, key_text::build(KEYS, &fk), KEYS.count);
    INIT_LA_PATH(&f, "00", "--- WIDG", 1);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    arb* wf = f.req;
    write(wf, std::vector<uint8_t>(wdgt_file_rec::size, 'z'));  // emptied by the load

    ld_wdgts_to(cur.p(), &img, wf);
    std::vector<std::vector<uint8_t>> got = vt::all_records(wf, wdgt_file_rec::size);
    std::vector<std::string> seen;
    for (const std::vector<uint8_t>& r : got)
        seen.push_back(std::to_string(get_u32(r.data(), wdgt_file_rec::kind)) + " " +
                       std::to_string(get_u32(r.data(), wdgt_file_rec::id1)) + " " +
                       std::to_string(get_u32(r.data(), wdgt_file_rec::id2)) + " " +
                       text(r.data(), wdgt_file_rec::name) + ": " + text(r.data(), wdgt_file_rec::data));
    // The records come in order of kind. The second column is the widget's number for the frame,
    // image, item and image-record kinds; the option has 0 there, and 32767 in the third column.
    EXPECT_EQ(seen, (std::vector<std::string>{"2 5 0 FRAME: frame data", "3 4 0 BACKGROUND: image data",
                                              "5 2 0 ITEM: item data", "6 1 0 IMAGE REC: rec data",
                                              "8 0 32767 OPTION: option data"}));

    // Process code changes the data of every record.
    ASSERT_EQ(fm_del_all(wf), 1);
    for (std::vector<uint8_t>& r : got) {
        const std::string was = text(r.data(), wdgt_file_rec::data);
        put_text(r.data(), wdgt_file_rec::data, ("new " + was).c_str());
        // The name is changed as well, to show below that the save carries back the data and
        // leaves the widget's name as it was.
        put_text(r.data(), wdgt_file_rec::name, "RENAMED");
        write(wf, r);
    }
    sav_wdgts_from(cur.p(), &img, wf);
    // Looks at the stored widget record through its handle, so a passing check means the save
    // reached the module's own subfile.
    auto data_of = [&](uint32_t h) {
        return text(static_cast<const uint8_t*>(em_addr(cur.proc.m, h)), cwdgt_rec::chars);
    };
    auto name_of = [&](uint32_t h) { return text(static_cast<const uint8_t*>(em_addr(cur.proc.m, h)), cwdgt_rec::name); };
    EXPECT_EQ(data_of(rec_w), "new rec data");
    EXPECT_EQ(data_of(item_w), "new item data");
    EXPECT_EQ(data_of(opt_w), "new option data");
    EXPECT_EQ(data_of(img_w), "new image data");
    EXPECT_EQ(data_of(frm_w), "new frame data");
    EXPECT_EQ(name_of(item_w), "ITEM") << "only the data is taken";

    // Records whose widget is not there: each reported, the rest taken.
    struct Orphan {
        const char* name;
        uint32_t kind, id1;
        const char* report;
    } orphans[] = {
        {"frame without a widget", WDGT_FRAME, 5, "orphan frame widget"},
        {"image without a widget", WDGT_IMAGE, 4, "orphan image widget"},
        {"option index out of range", WDGT_OPTION, 1, "orphan child widget"},
        {"item widget not in the module", WDGT_ITEM, 77, "Can't update cwdgt record(item)"},
        {"image widget record not in the module", WDGT_IMAGE_REC, 77, "Can't update cwdgt record"},
    };
    std::vector<uint8_t> no_frame(fp_cfrm::size, 0);
    // A copy of the image that differs in its widget handle alone, so items and widgets are still
    // found through the same requests.
    fp_image bare = img;
    put_u32(bare.rec.data(), cimg_rec::wdgt, 0);
    for (const Orphan& o : orphans) {
        ASSERT_EQ(fm_del_all(wf), 1);
        std::vector<uint8_t> r(wdgt_file_rec::size, 0);
        put_u32(r.data(), wdgt_file_rec::kind, o.kind);
        put_u32(r.data(), wdgt_file_rec::id1, o.id1);
        put_text(r.data(), wdgt_file_rec::data, "orphan");
        write(wf, r);
        // A good record goes in beside the orphan. Its data is the name of the case, so each pass
        // shows its own update and not one left by the pass before.
        std::vector<uint8_t> fine = got[2];  // the item's
        put_text(fine.data(), wdgt_file_rec::data, o.name);
        write(wf, fine);
        cur.p()->frame_rec = no_frame.data();
        // Cleared so that a report from the previous case cannot satisfy this one.
        ut_dbg[0] = '\0';
        sav_wdgts_from(cur.p(), &bare, wf);
        EXPECT_STREQ(ut_dbg, o.report) << o.name;
        EXPECT_EQ(data_of(item_w), o.name) << o.name << ": the next record is still taken";
    }
    // The orphans of the frame and image kinds carried these widgets' numbers, yet the data saved
    // earlier must still be there.
    EXPECT_EQ(data_of(frm_w), "new frame data");
    EXPECT_EQ(data_of(img_w), "new image data");
    // The record it points at is a local that is destroyed before the module, whose destructor
    // still works on the process.
    cur.p()->frame_rec = nullptr;
    FM_CLOSE(wf, 0);
}

// A Menu's items: above a non-zero ENTRY LEVEL hidden, items with an entry
// level closed at ENTRY LEVEL 0, the others take their bits; a
// characteristic with bits 4 and 8 makes a cursor stop.
TEST_F(ImageItems, AMenusItemsByEntryLevel) {
    Module cur(PT_MENU);
    struct Item {
        uint16_t number;
        uint32_t row;
        uint8_t level;
        uint32_t attr;
        uint16_t in_attr;
    } items[] = {
        {1, 1, 0, 0x0D, 0x1},   // takes input, the cursor stops there
        {2, 2, 2, 0x01, 0x0},   // entry level 2
        {3, 3, 1, 0x41, 0x0},   // entry level 1
    };
    for (const Item& i : items) {
        std::vector<uint8_t> r(fp_citm::size, 0);
        put_u32(r.data(), fp_citm::image, 2);
        put_u32(r.data(), fp_citm::row, i.row);
        put_u32(r.data(), fp_citm::col, 1);
        put_u16(r.data(), fp_citm::number, i.number);
        r[fp_citm::entry_level] = i.level;
        put_u32(r.data(), fp_citm::attr, i.attr);
        put_u16(r.data(), fp_citm::in_attr, i.in_attr);
        for (std::size_t s = 0; s < 3; ++s)
            put_u32(r.data(), fp_citm::secr + 4 * s, 0xFFFFFFFF);
        put_u16(r.data(), fp_citm::widget, 0);
        write(cur.items, r);
        std::vector<uint8_t> c(cchr_rec::size, 0);
        put_u32(c.data(), cchr_rec::image, 2);
        put_u32(c.data(), cchr_rec::row, i.row);
        put_u32(c.data(), cchr_rec::col, 1);
        // The start value is 0x81111. Preparing the items clears 0x81011 and leaves 0x100, which
        // is why each result below contains 0x100.
        put_u32(c.data(), cchr_rec::attr, 0x81011 | 0x100);  // cleared bits, and one that stays
        // The owner's row and column tie the characteristic to its item, which is written at the
        // same row and column 1.
        put_u32(c.data(), cchr_rec::own_row, i.row);
        put_u32(c.data(), cchr_rec::own_col, 1);
        write(cur.chrs, c);
    }
    // The image is placed in the process's own table under its module number, 2, and filled
    // through the reference; prep_itms gets this same entry.
    fp_image& img = fp_of(cur.p())->images[2];
    img.rec = cimg(2);
    put_u16(img.rec.data(), cimg_rec::first_itm, 1);
    put_u16(img.rec.data(), cimg_rec::last_itm, 3);
    put_u32(img.rec.data(), cimg_rec::rt_items, cur.req_handle(cur.items));
    put_u32(img.rec.data(), cimg_rec::rt_chrs, cur.req_handle(cur.chrs));
    auto bits = [&]() {
        std::vector<uint32_t> out;
        for (const std::vector<uint8_t>& c : vt::all_records(cur.chrs, cchr_rec::size))
            out.push_back(get_u32(c.data(), cchr_rec::attr));
        return out;
    };
    cur.proc.pdf(pdf::IDENT)[pdf::id_entry_level] = 1;
    prep_itms(cur.p(), &img);
    // At level 1, item 1 gives 0x100 + 0x0D with bit 2 added, 0x10F. Item 2 has level 2, above 1,
    // so it is hidden: it gets 0x10 in place of its own 0x01. Item 3 is at level 1, not above it,
    // and gives 0x100 + 0x41.
    EXPECT_EQ(bits(), (std::vector<uint32_t>{0x10F, 0x110, 0x141}));
    cur.proc.pdf(pdf::IDENT)[pdf::id_entry_level] = 0;
    // The second pass starts from the results of the first, so it also shows that the hidden bit
    // 0x10 of item 2 is taken away again.
    prep_itms(cur.p(), &img);
    // At level 0 the items with a level are closed: their field bits go,
    // the item's other bits stay.
    EXPECT_EQ(bits(), (std::vector<uint32_t>{0x10F, 0x100, 0x140}));
    EXPECT_EQ(fp_of(cur.p())->items.at(1).checked, 1) << "an input field";

    // The cursor stop comes from the characteristic's bits 4 and 8.
    fp_item& first = fp_of(cur.p())->items.at(1);
    // Item 1 has 0x0D, which contains both 4 and 8, so the answer is 1; item 3 has 0x41, which
    // contains neither, so it is 0.
    EXPECT_EQ(upd_chr(cur.p(), &first, get_u32(first.rec.data(), fp_citm::attr), false), 1);
    fp_item& third = fp_of(cur.p())->items.at(3);
    EXPECT_EQ(upd_chr(cur.p(), &third, get_u32(third.rec.data(), fp_citm::attr), false), 0);

    // The item under the cursor: its ordinal within the image.
    fp_of(cur.p())->show.itm_pos[0] = 3;
    fp_of(cur.p())->show.itm_pos[1] = 1;
    EXPECT_EQ(curs_to_itm_pos(cur.p(), &img), 1);
    EXPECT_EQ(fp_of(cur.p())->cur_itm, 3u);
    EXPECT_EQ(get_u16(cur.proc.pdf(pdf::RUN), pdf::curs_itm), 3);
    // No item lies on row 9, so the search answers 0.
    fp_of(cur.p())->show.itm_pos[0] = 9;
    EXPECT_EQ(curs_to_itm_pos(cur.p(), &img), 0);
}

}  // namespace
