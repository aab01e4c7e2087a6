// The modification log, the constraint values and the scroll list of the
// primary-file operations of an Input process, over native and in-memory
// primary files: the log's records byte for byte, the passed key values in
// the written records, duplicates in the constraint file ignored.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "tests/interp/iirun.h"
#include "values/cv.h"

namespace {

// The primary record: KEYA (30) and KEYB (20) make the primary key, then
// NAME (10) and QTY (two occurrences of 3).
constexpr uint16_t REC = 66;
// Ties the field records to the file: SetUp writes this number into the CFI record and into bytes
// 36 to 39 of the FL records, and cfld_key uses it to find one of them again.
constexpr uint32_t ANO = 1000001;

// The len is that of one occurrence, so a field covers len * occ bytes from off; QTY covers 2 * 3
// = 6. SetUp writes seq into the ELEMENT record.
struct Fld {
    const char* name;
    uint16_t off, len, occ;
    uint32_t seq;
};
// The offsets leave no gaps: 0 + 30, 30 + 20, 50 + 10 and 60 + 2 * 3 end at 66, which is REC.
// Tests address buf with these offsets as plain numbers, so a change of layout has to be carried
// into them.
const Fld FIELDS[] = {
    {"KEYA", 0, 30, 1, 1},
    {"KEYB", 30, 20, 1, 2},
    {"NAME", 50, 10, 1, 3},
    {"QTY", 60, 3, 2, 4},
};

// A non-fatal EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns
// a value. The result is the open request, which TearDown closes, so the caller may initialise f
// again for the next file.
arb* create_sub(fdb* f) {
    EXPECT_EQ(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f->status;
    return f->req;
}

// The record is taken by value, so the request points into a copy that dies with the call; that is
// why a->rec is cleared at the end. With var the length also goes into data_len, otherwise
// data_len is 0.
void write(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->rec_len = static_cast<uint16_t>(r.size());
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    a->rec = nullptr;
}

// Text longer than n is cut as well: padded("ABCDE", 3) gives "ABC".
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// Puts a text, blank-padded to n, at dst.
template <typename T>
void put_padded(T* dst, const std::string& text, std::size_t n) {
    // The text is brought to exactly n bytes first, so the copy fills the field and adds no
    // terminator. dst needs room for n bytes, whatever the length of the text.
    const std::string t = padded(text, n);
    std::copy(t.begin(), t.end(), reinterpret_cast<char*>(dst));
}

// A log line as the file holds it.
std::string line(uint8_t kind, const std::string& ap, const std::string& name, uint8_t occ, const std::string& old_text,
                 const std::string& text) {
    // Starting from blanks leaves the bytes between the fields blank. Each replacement is as wide
    // as the range it replaces, so the line keeps its size; kind and occ are stored as byte
    // values, so occurrence 2 is the byte 2 and not the digit.
    std::string r(mlog_rec::size, ' ');
    r[mlog_rec::kind] = static_cast<char>(kind);
    r.replace(mlog_rec::ap.off, 3, padded(ap, 3));
    r.replace(mlog_rec::name.off, 30, padded(name, 30));
    r[mlog_rec::occ] = static_cast<char>(occ);
    r.replace(mlog_rec::old_text.off, 40, padded(old_text, 40));
    r.replace(mlog_rec::text.off, 40, padded(text, 40));
    return r;
}

// Builds an Input process by hand with the primary file, compiled records, ELEMENT file and log
// that the pi_ operations work from. The parameter is the kind of the primary file. The members
// are public because the lambdas in WhatTheLogCannotFindIsFatal reach them through a plain
// MlogTest reference.
class MlogTest : public testing::TestWithParam<uint8_t> {
public:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
    }

    // The order matters: the module header must exist before it is filled, and f must be complete
    // before fdb_store copies it into the CFI record. One test also calls this again after
    // TearDown, so everything set here has to be undone there.
    void SetUp() override {
        iirun::Options o;
        o.ptype = PT_INPUT;
        pr = new iirun::Proc(o);
        uint8_t* h = pr->m->hdr;
        for (std::size_t off : {em_pcf::created_by, em_pcf::changed_by, em_pcf::create_stamp, em_pcf::change_stamp,
                                em_pcf::del_prot, em_pcf::in_use})
            put_u32(h, off, PI_NONE);
        std::memcpy(h + em_hdr::pcf_ap.off, "TST", 3);
        std::memcpy(h + em_hdr::pcf_name.off, "PRODUCTS", 8);
        // The request and the process work on this storage through pcf->rec, so buf must keep its
        // size and must not be reallocated while the file is open.
        buf.assign(REC, ' ');

        // The primary file: key 0 on KEYA and KEYB.
        init_sdb_func(&k.segs[0], 1, 0, 30, 1, '+');
        init_sdb_func(&k.segs[1], 2, 30, 20, 1, '+');
        // Both segments belong to key 0, so a record is identified by its first 50 bytes, KEYA
        // followed by KEYB.
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], 2);
        INIT_FDB(&f, GetParam(), REC, 0, k.keys, 1);
        INIT_FILE_ID(&f, GetParam() == FDB_KIND_MEMORY ? "   " : "XYZ", "TST", "01", "PRODUCTS", 1);
        f.stamp[0] = f.stamp[1] = 7;
        // Clears away a file of the same name that may be left from an earlier run, as the create
        // that follows asks for a unique one. The result is ignored because there may be nothing
        // to remove.
        FM_SCRATCH(&f, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        pcf = f.req;
        pcf->rec = buf.data();
        pcf->rec_len = REC;
        pr->p->pcf_req = pcf;

        // The module's compiled records of the file: CFI with its KD and SD
        // records, CAP, one FL record per field; the ELEMENT file.
        em* m = pr->m;
        // One local definition serves five files in turn. The module keeps the requests and not
        // sf, which is gone when SetUp returns.
        fdb sf;
        fdb_keys sk;
        INIT_EMFI_FDB(&sf, &sk);
        m->sub[EMS_CFI] = create_sub(&sf);
        INIT_EMKD_FDB(&sf);
        m->sub[EMS_KDB] = create_sub(&sf);
        INIT_EMSD_FDB(&sf);
        m->sub[EMS_SDB] = create_sub(&sf);
        INIT_EMAP_FDB(&sf, &sk);
        m->sub[EMS_CAP] = create_sub(&sf);
        INIT_EMFL_FDB(&sf, &sk);
        m->sub[EMS_CFLD] = create_sub(&sf);

        // The KD record points to the SD record, and the CFI record to the KD record, by the
        // number 1; each of the two files gets a single record. Both key segments share one SD
        // record, hence twice the size.
        std::vector<uint8_t> kr(kdb_rec::size), sr(2 * sdb_rec::size);
        kdb key = k.keys[0];
        kdb_store(key, kr.data());
        // Comes after kdb_store, which fills the same buffer, so that the link is not overwritten.
        put_u32(kr.data(), kdb_rec::segs, 1);
        sdb_store(k.segs[0], sr.data());
        sdb_store(k.segs[1], sr.data() + sdb_rec::size);
        write(m->sub[EMS_KDB], kr, true);
        write(m->sub[EMS_SDB], sr, true);
        std::vector<uint8_t> cfi(cfi_rec::size, 0);
        fdb_store(f, cfi.data() + cfi_rec::fdb);
        put_u32(cfi.data(), cfi_rec::kd_rec, 1);
        cfi[cfi_rec::key_count] = 1;
        // The passed constraint values name their file by this number: 3 is accepted in
        // PassedKeyValuesGoIntoWrittenRecords, while 9 ends the process in
        // ValuesForAnotherFileEndTheProcess.
        put_u16(cfi.data(), cfi_rec::file_no, 3);
        put_u32(cfi.data(), cfi_rec::rec_ano, ANO);
        // This description, and not the file name PRODUCTS, is what the tests expect in the name
        // column of the log's key line.
        put_padded(cfi.data() + 128, "PRODUCT CATALOGUE", 30);
        write(m->sub[EMS_CFI], cfi, false);
        std::vector<uint8_t> cap(132, 0);
        std::memcpy(cap.data(), "TST01", 5);
        write(m->sub[EMS_CAP], cap, false);

        INIT_DELEM_FDB(&ef, &ek, "TST", "01");
        // The second initialisation turns the ELEMENT file into an in-memory one under both test
        // parameters, keeping the record length and keys that INIT_DELEM_FDB worked out.
        INIT_FDB(&ef, FDB_KIND_MEMORY, ef.rec_len, 0, ef.keys, 1);
        INIT_FILE_ID(&ef, "   ", "TST", "01", "ELEMENT ", 1);
        FM_SCRATCH(&ef, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&ef, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << ef.status;
        // The fields go in out of record order: the log follows the record.
        for (int i : {2, 0, 3, 1}) {
            // The indexes 2, 0, 3, 1 insert NAME, KEYA, QTY and KEYB, so a log written in
            // insertion order would fail the comparison.
            const Fld& d = FIELDS[i];
            // The FL record repeats the offset and occurrences of the ELEMENT record, while the
            // field's length is put into the ELEMENT record alone. Bytes 36 to 41, the number and
            // the offset, are what cfld_key searches by.
            std::vector<uint8_t> fl(88, 0);
            std::memcpy(fl.data(), "TST", 3);
            put_padded(fl.data() + 3, d.name, 22);
            put_u16(fl.data(), 26, d.occ);
            put_u32(fl.data(), 36, ANO);
            put_u16(fl.data(), 40, d.off);
            write(m->sub[EMS_CFLD], fl, false);
            std::vector<uint8_t> e(592, ' ');
            put_padded(e.data() + 5, d.name, 22);
            put_u16(e.data(), 50, d.off);
            put_u16(e.data(), 52, d.len);
            put_u16(e.data(), 54, d.occ);
            std::memcpy(e.data() + 56, "PRODUCTS", 8);
            put_u32(e.data(), 64, d.seq);
            e[302] = ET_ALPHA;
            // The buffer was filled with blanks, so a two-byte number left alone would read as
            // 0x2020, which is 8224, and not as zero.
            put_u16(e.data(), 578, 0);
            write(ef.req, e, false);
        }
        pr->p->elem_req = ef.req;

        dlf_key = "TSTPRODUCTS";
        // Points into the string's own storage, so dlf_key must stay unchanged while the process
        // holds dlf. Both are members for that reason.
        dlf.cfi_key = reinterpret_cast<const uint8_t*>(dlf_key.data());
        pr->p->pcf_dlf = &dlf;

        // The log, owned by the process itself.
        INIT_MLOG_FDB(&lf);
        FM_SCRATCH(&lf, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&lf, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << lf.status;
        // Logging depends on this pointer; tests that are not about the log set it to null to
        // switch logging off.
        pr->p->mlog_owner = pr->p;
        pr->p->mlog_req = lf.req;
    }

    // The process's pointers are cleared before the requests behind them are closed, so nothing
    // reached through pr->p refers to a closed file. pr goes last because the module's sub table
    // is read through it.
    void TearDown() override {
        pr->p->pcf_req = nullptr;
        pr->p->pcf_dlf = nullptr;
        pr->p->elem_req = nullptr;
        pr->p->mlog_req = nullptr;
        pr->p->mlog_owner = nullptr;
        // SetUp does not open this one; the constraint file appears when a test calls bld_pcf_scb
        // with passed values.
        if (pr->p->cdb_req != nullptr)
            FM_CLOSE(pr->p->cdb_req, 0);
        pr->p->cdb_req = nullptr;
        pcf->rec = nullptr;
        FM_CLOSE(pcf, 0);
        // The file can be removed once its request is closed, which keeps the next SetUp and the
        // next test from meeting old records.
        FM_SCRATCH(&f, 0);
        FM_CLOSE(ef.req, 0);
        FM_CLOSE(lf.req, 0);
        // The loop takes references so that clearing a reaches the table. The null test is needed
        // because a closed slot is null too, and other empty slots would then compare equal to it.
        // Slots that SetUp did not fill stay as they are.
        for (arb*& a : pr->m->sub)
            if (a != nullptr && (a == pr->m->sub[EMS_CFI] || a == pr->m->sub[EMS_KDB] || a == pr->m->sub[EMS_SDB] ||
                                 a == pr->m->sub[EMS_CAP] || a == pr->m->sub[EMS_CFLD])) {
                FM_CLOSE(a, 0);
                a = nullptr;
            }
        delete pr;
    }

    // Short text is padded and long text cut to REC, then copied in place, so pcf->rec still
    // points at the right storage.
    void set(const std::string& r) {
        const std::string t = padded(r, REC);
        std::copy(t.begin(), t.end(), buf.begin());
    }

    // The log's lines so far, each read once.
    std::vector<std::string> lines() {
        // Reads the log from its first record on every call and returns what lies past seen. After
        // six lines and then three more, out holds nine, seen is 6 and the last three come back.
        // This relies on the log being read in the order it was written.
        std::vector<std::string> out;
        uint8_t r[mlog_rec::size];
        // This is the same request the process logs through, so the buffer, which is local, has to
        // be taken off it again before returning.
        arb* a = lf.req;
        a->rec = r;
        a->rec_len = mlog_rec::size;
        a->key_no = 0;
        a->flags = AF_FIRST;
        if (fm_start(a) == 1)
            for (;;) {
                // Flags and data_len are cleared for each read, so AF_FIRST from the start is not
                // carried into the reads.
                a->flags = 0;
                a->data_len = 0;
                // Any result but 1 ends the loop, so a read error looks like the end of the log
                // and shows up as missing lines.
                if (fm_rdnxt(a) != 1)
                    break;
                out.emplace_back(reinterpret_cast<const char*>(r), mlog_rec::size);
            }
        a->rec = nullptr;
        std::vector<std::string> fresh(out.begin() + static_cast<std::ptrdiff_t>(seen), out.end());
        seen = out.size();
        return fresh;
    }

    // Created in SetUp and deleted in TearDown.
    iirun::Proc* pr = nullptr;
    fdb f, ef, lf;
    // The definitions f and ef refer to these keys, so they have to live as long as the
    // definitions do.
    fdb_keys k, ek;
    pi_dlf dlf;
    std::string dlf_key;
    arb* pcf = nullptr;
    std::vector<uint8_t> buf;
    // Counts the log lines already handed out by lines(). It must go back to 0 whenever the log is
    // created anew, or the range taken from out would start past its end.
    std::size_t seen = 0;
};

// A write logs the key line and every field occurrence; a rewrite only the
// occurrences that changed, old and new; a rewrite that changes nothing
// logs nothing; a delete logs every value.
TEST_P(MlogTest, TheLogHoldsEachChangeByteForByte) {
    const std::string key_a = "AAAA", key_b = "01";
    set(padded(key_a, 30) + padded(key_b, 20) + padded("WIDGET", 10) + "005" + "007");
    ASSERT_EQ(pi_write(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    const std::vector<std::string> written = lines();
    // One key line and five value lines. The occurrence is 0 for a field that occurs once and
    // counts from 1 for QTY. The key text "AAAA01" joins both segments without their padding, and
    // a write has nothing in the old column of its field lines.
    const std::vector<std::string> want_write = {
        line(MLOG_WRITE, "TST", "PRODUCT CATALOGUE", 0, "AAAA01", ""),
        line(MLOG_FIELD, "", "KEYA", 0, "", "AAAA"),
        line(MLOG_FIELD, "", "KEYB", 0, "", "01"),
        line(MLOG_FIELD, "", "NAME", 0, "", "WIDGET"),
        line(MLOG_FIELD, "", "QTY", 1, "", "005"),
        line(MLOG_FIELD, "", "QTY", 2, "", "007"),
    };
    // Fatal on purpose, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(written.size(), want_write.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], want_write[i]) << "write line " << i;

    // The name and the second quantity change.
    std::memcpy(buf.data() + 50, "GADGET    ", 10);
    // The second QTY occurrence starts at 60 + 1 * 3 = 63. The key bytes are left alone, so the
    // read that follows still finds the record.
    std::memcpy(buf.data() + 63, "009", 3);
    // The rewrite follows a read that holds the record (the read leaves
    // the stored record in the buffer, so the change is made again).
    const std::vector<uint8_t> changed = buf;
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1) << pcf->status;
    buf = changed;
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    const std::vector<std::string> rewritten = lines();
    // KEYA, KEYB and the first QTY are unchanged and get no line, which leaves the key line and
    // two field lines.
    const std::vector<std::string> want_rewrite = {
        line(MLOG_REWRITE, "TST", "PRODUCT CATALOGUE", 0, "AAAA01", ""),
        line(MLOG_FIELD, "", "NAME", 0, "WIDGET", "GADGET"),
        line(MLOG_FIELD, "", "QTY", 2, "007", "009"),
    };
    ASSERT_EQ(rewritten.size(), want_rewrite.size());
    for (std::size_t i = 0; i < rewritten.size(); ++i)
        EXPECT_EQ(rewritten[i], want_rewrite[i]) << "rewrite line " << i;

    // The read refills buf with the stored record, so the rewrite compares equal values.
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1) << pcf->status;
    ASSERT_EQ(pi_rewrite(pr->p), 1);
    EXPECT_TRUE(lines().empty()) << "a rewrite that changes nothing";

    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1) << pcf->status;
    ASSERT_EQ(pi_del(pr->p), 1) << pcf->status;
    const std::vector<std::string> deleted = lines();
    // Key line plus five values, in record order: index 3 is NAME and index 5 the second QTY. The
    // deleted values stand in the text column with the old column blank, as for a write.
    ASSERT_EQ(deleted.size(), 6u);
    EXPECT_EQ(deleted[0], line(MLOG_DELETE, "TST", "PRODUCT CATALOGUE", 0, "AAAA01", ""));
    EXPECT_EQ(deleted[3], line(MLOG_FIELD, "", "NAME", 0, "", "GADGET"));
    EXPECT_EQ(deleted[5], line(MLOG_FIELD, "", "QTY", 2, "", "009"));
}

// A key whose text passes 40 characters keeps what fits, the segments
// joined without the blanks between them.
TEST_P(MlogTest, ALongKeyKeepsWhatFits) {
    set(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + "    " + "0123456789ABCDEFGHIJ" + padded("X", 10) + "001002");
    ASSERT_EQ(pi_write(pr->p), 1);
    const std::vector<std::string> l = lines();
    ASSERT_FALSE(l.empty());
    // The key text has 26 letters and 20 further characters once the four blanks are dropped. Of
    // these 46, 40 fit: the letters and the first 14 of the second segment, up to "D".
    EXPECT_EQ(l[0].substr(mlog_rec::old_text.off, 40), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD");
}

// Outside an Input process, or without a log owner, nothing is logged.
TEST_P(MlogTest, OnlyAnInputProcessWithAnOwnerLogs) {
    pr->p->mlog_owner = nullptr;
    set("K1");
    ASSERT_EQ(pi_write(pr->p), 1);
    EXPECT_TRUE(lines().empty());
    // The owner is put back so that the process type is the one thing left to keep the second
    // write out of the log.
    pr->p->mlog_owner = pr->p;
    pr->p->rec[pcb_rec::ptype] = PT_ACTION;
    set("K2");
    ASSERT_EQ(pi_write(pr->p), 1);
    EXPECT_TRUE(lines().empty());
}

// ---------------------------------------------------------------------------
// Constraint values.
// ---------------------------------------------------------------------------

// The invocation passes values for KEYB, KEYB again and NAME; the
// constraint file names KEYB once; a write puts the passed values into the
// record whatever the record held.
TEST_P(MlogTest, PassedKeyValuesGoIntoWrittenRecords) {
    uint8_t* iv = pr->p->rec + pcb_rec::invoc;
    // Static storage keeps the memory behind the pass handles valid after the test body returns.
    static uint8_t fd[3 * pass_fld::size], vd[3 * pass_val::size];
    static char v1[20], v2[20], v3[10];
    put_padded(v1, "P1", 20);
    put_padded(v2, "P1", 20);
    put_padded(v3, "PASSED", 10);
    const struct {
        uint16_t id, off, len;
        const char* value;
    } passed[] = {{0x0100, 30, 20, v1}, {0x0100, 30, 20, v2}, {0x0203, 50, 10, v3}};
    // Running offset of each value in the joined value buffer: 0, 20 and 40, ending at 50, which
    // becomes total_len.
    uint16_t at = 0;
    for (int i = 0; i < 3; ++i) {
        put_u16(fd + pass_fld::size * i, pass_fld::id, passed[i].id);
        put_u16(fd + pass_fld::size * i, pass_fld::offset, passed[i].off);
        put_u16(fd + pass_fld::size * i, pass_fld::length, passed[i].len);
        uint8_t* v = vd + pass_val::size * i;
        put_u16(v, pass_val::buf_off, at);
        put_u32(v, pass_val::addr, pi_pass_handle(passed[i].value));
        put_u16(v, pass_val::length, passed[i].len);
        // Has to be set on every run: vd is static, and the end of this test clears the third
        // flag, which would otherwise carry over to the next parameter.
        v[pass_val::flag] = 1;
        at = static_cast<uint16_t>(at + passed[i].len);
    }
    put_u32(iv, invoc_pass::count, 3);
    put_u32(iv, invoc_pass::fld_desc, pi_pass_handle(fd));
    put_u32(iv, invoc_pass::val_desc, pi_pass_handle(vd));
    put_u32(iv, invoc_pass::total_len, at);
    std::memcpy(iv + invoc_pass::cons_ap.off, "TST", 3);
    put_u32(iv, invoc_pass::cons_file, 3);
    // One call leaves both results checked below, the search block in pcf_scb and the constraint
    // file in cdb_req.
    bld_pcf_scb(pr->p);
    ASSERT_NE(pr->p->pcf_scb, nullptr);
    const scb* b = static_cast<const scb*>(pr->p->pcf_scb);
    EXPECT_EQ(b->type, 4);
    // The search block counts the duplicate too: three segments, with 20 + 20 + 10 = 50 bytes of
    // data. Duplicates are dropped in the constraint file alone.
    EXPECT_EQ(b->seg_count, 3);
    EXPECT_EQ(b->data_len, 50);

    // The constraint file: one record per field, the duplicate ignored.
    ASSERT_NE(pr->p->cdb_req, nullptr);
    std::vector<std::pair<int, int>> cdb;
    uint8_t r[cdb_rec::size];
    arb* c = pr->p->cdb_req;
    c->rec = r;
    c->rec_len = cdb_rec::size;
    c->key_no = 0;
    c->flags = AF_FIRST;
    if (fm_start(c) == 1)
        for (;;) {
            c->flags = 0;
            if (fm_rdnxt(c) != 1)
                break;
            cdb.emplace_back(r[cdb_rec::key_no], get_u16(r, cdb_rec::offset));
        }
    c->rec = nullptr;
    // Pairs of key number and offset. The key numbers expected, 0 and 3, equal the low bytes of
    // the passed ids 0x0100 and 0x0203.
    EXPECT_EQ(cdb, (std::vector<std::pair<int, int>>{{0, 30}, {3, 50}}));

    pr->m->hdr[em_pcf::copy_keys] = 1;
    set(padded("AAAA", 30) + padded("OTHER", 20) + padded("MINE", 10) + "001002");
    ASSERT_EQ(pi_write(pr->p), 1) << pcf->status;
    // The write changes the caller's buffer as well as the file: "OTHER" has become "P1" and
    // "MINE" has become "PASSED", while KEYA, for which nothing was passed, is kept.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), 60),
              padded("AAAA", 30) + padded("P1", 20) + padded("PASSED", 10));
    // The record as stored.
    set(padded("AAAA", 30) + padded("P1", 20));
    // The key searched is AAAA with P1, the passed value. The name bytes in buf were blank before
    // the read, so "PASSED" can come only from the stored record.
    ASSERT_EQ(pi_read(pr->p, AF_EXACT), 1) << pcf->status;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()) + 50, 10), padded("PASSED", 10));

    // The query routines' variant takes the invocation's own lists, only
    // the flagged values.
    static char vb[50];
    // Laid out to match the buf_off values set above: Q1 at 0, Q2 at 20 and Q3 at 40.
    put_padded(vb, padded("Q1", 20) + padded("Q2", 20) + padded("Q3", 10), 50);
    put_u32(iv, invoc_pass::val_buf, pi_pass_handle(vb));
    vd[pass_val::size * 2 + pass_val::flag] = 0;
    iv[invoc_rec::runner] = 1;
    std::vector<uint8_t> out(REC, '.');
    pi_copy_key_flds(pr->p, out.data());
    // The two KEYB values go to the same 20 bytes and the later one, Q2, remains. The third value
    // has lost its flag, so the NAME bytes keep the dots they were filled with.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + 30, 30), padded("Q2", 20) + "..........");
    iv[invoc_rec::runner] = 0;
    // Leaves the process without passed values before TearDown.
    put_u32(iv, invoc_pass::count, 0);
}

// Values passed for another file end the process with 2.
TEST_P(MlogTest, ValuesForAnotherFileEndTheProcess) {
    uint8_t* iv = pr->p->rec + pcb_rec::invoc;
    static uint8_t fd[pass_fld::size], vd[pass_val::size];
    static char v[4] = {'V', 'V', 'V', 'V'};
    put_u16(fd, pass_fld::offset, 0);
    put_u16(fd, pass_fld::length, 4);
    put_u32(vd, pass_val::addr, pi_pass_handle(v));
    put_u16(vd, pass_val::length, 4);
    put_u32(iv, invoc_pass::count, 1);
    put_u32(iv, invoc_pass::fld_desc, pi_pass_handle(fd));
    put_u32(iv, invoc_pass::val_desc, pi_pass_handle(vd));
    put_u32(iv, invoc_pass::total_len, 4);
    std::memcpy(iv + invoc_pass::cons_ap.off, "TST", 3);
    put_u32(iv, invoc_pass::cons_file, 9);
    // os_trap runs the call and hands back the code the process ended with, so the test program
    // goes on. The lambda cannot capture anything, so the process is passed through the void
    // pointer.
    const uint32_t code = os_trap(
        TRAP_KIND_PLAIN, [](void* p) { bld_pcf_scb(static_cast<pcb*>(p)); }, pr->p, nullptr);
    EXPECT_EQ(code, 2u);
    put_u32(iv, invoc_pass::count, 0);
}

// ---------------------------------------------------------------------------
// The scroll list and the dynamic key's message.
// ---------------------------------------------------------------------------

// With a scrolling frame each written record's id is appended and becomes
// current; a rewrite puts the id into the current element.
TEST_P(MlogTest, WritesAppendToTheScrollList) {
    pr->p->mlog_owner = nullptr;
    // The frame is just an int, so the operations under test can check iscroll for null but must
    // not read a frame through it.
    int scroll_block = 0;
    pr->p->iscroll = &scroll_block;
    set("S1");
    ASSERT_EQ(pi_write(pr->p), 1);
    // Copied at once, because the next write puts its own id into last_key.
    const std::string first(reinterpret_cast<const char*>(pr->p->last_key), pr->p->last_key_len);
    set("S2");
    ASSERT_EQ(pi_write(pr->p), 1);
    const std::string second(reinterpret_cast<const char*>(pr->p->last_key), pr->p->last_key_len);
    auto* a = static_cast<pi_scroll_elem*>(pr->p->scroll_list.first);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->next, nullptr);
    // The second element being the last shows that two writes gave exactly two elements.
    EXPECT_EQ(a->next, pr->p->scroll_list.last);
    EXPECT_EQ(pr->p->scroll_cur, a->next);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->id), a->len), first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->next->id), a->next->len), second);
    // scroll_block is a local, so its address must not stay in the process.
    pr->p->iscroll = nullptr;
    pr->p->scroll_list = ut_lst{};
    pr->p->scroll_cur = nullptr;
}

// A dynamic key's description reaches the process's error file.
TEST_P(MlogTest, TheDynamicKeyIsDescribedInTheErrorFile) {
    pr->p->mlog_owner = nullptr;
    pi_dyna_elem e;
    e.addr = buf.data() + 50;
    e.type = ET_ALPHA;
    e.len = 10;
    // Five bytes, so the terminating zero is copied along with the name.
    std::memcpy(e.label, "NAME", 5);
    pi_add_dyna(pr->p, &e);
    pi_add_dyna(pr->p, &e);
    const std::vector<std::string> m = pr->messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "NAME");
    // The same element added a second time is described with "(-)" after its label.
    EXPECT_EQ(m[1], "NAME(-)");
    // Checks that a null element is accepted; no message is looked at afterwards.
    pi_add_dyna(pr->p, nullptr);
}

// Runs every TEST_P of this fixture for both kinds, those further down as well, because gtest
// combines tests and parameters when the program starts.
INSTANTIATE_TEST_SUITE_P(Kinds, MlogTest, testing::Values(FDB_KIND_DISK, FDB_KIND_MEMORY),
                         [](const testing::TestParamInfo<uint8_t>& i) {
                             return i.param == FDB_KIND_MEMORY ? std::string("Memory") : std::string("Native");
                         });

}  // namespace

namespace {

// Deletes the record of a file whose key fields are in rec.
void del_by_key(arb* a, uint8_t key_no, std::vector<uint8_t> rec) {
    // The record is read with a hold first and then deleted as the held one. rec must have the
    // file's full record length, since the read fills the same buffer that supplied the key.
    PROTO_FULL(a, key_no, rec.data());
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = 0;
    a->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    a->flags = 0;
    ASSERT_EQ(fm_del(a), 1) << a->status;
    a->rec = nullptr;
}

// Blank apart from the name, matching the bytes that SetUp leaves blank ahead of it.
std::vector<uint8_t> elem_key(const char* name) {
    std::vector<uint8_t> e(592, ' ');
    put_padded(e.data() + 5, name, 22);
    return e;
}

// Uses the same positions as the FL records in SetUp, but leaves the name out, because the search
// goes by number and offset. Offset 0 finds KEYA.
std::vector<uint8_t> cfld_key(uint16_t off) {
    std::vector<uint8_t> r(88, 0);
    std::memcpy(r.data(), "TST", 3);
    put_u32(r.data(), 36, ANO);
    put_u16(r.data(), 40, off);
    return r;
}

// A record the log cannot describe is a fatal error with its own text.
TEST_P(MlogTest, WhatTheLogCannotFindIsFatal) {
    struct Row {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to; the fixture is
        // therefore handed in as an argument.
        void (*break_it)(MlogTest&);
        const char* text;
    } rows[] = {
        {"a field without its element", [](MlogTest& t) { del_by_key(t.ef.req, 0, elem_key("NAME")); },
         "can't locate field delem"},
        {"a key segment without its element", [](MlogTest& t) { del_by_key(t.ef.req, 0, elem_key("KEYB")); },
         "can't locate key segment delem"},
        {"a key segment without its field",
         [](MlogTest& t) { del_by_key(t.pr->m->sub[EMS_CFLD], 3, cfld_key(0)); }, "can't locate key segment cfld"},
        {"no compiled application",
         [](MlogTest& t) {
             std::vector<uint8_t> r(132, 0);
             std::memcpy(r.data(), "TST", 3);
             del_by_key(t.pr->m->sub[EMS_CAP], 0, r);
         },
         "can't locate pcf cap"},
    };
    for (const Row& r : rows) {
        // Each row damages the files, so the fixture is rebuilt before it. The first pass discards
        // what gtest has just set up, and gtest's own TearDown clears up after the last row.
        TearDown();
        // The rebuilt log is empty, so the count of lines already read starts again.
        seen = 0;
        SetUp();
        r.break_it(*this);
        set(padded("AAAA", 30) + padded("01", 20));
        testing::internal::CaptureStdout();
        // The return value is left unchecked; the row is judged by the message found in the
        // captured output.
        pi_write(pr->p);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("PIMLOG - VORNMSG - Press Return To Continue - ") + r.text), std::string::npos)
            << r.name << ": " << out;
    }
}

}  // namespace

namespace {

// Every operation hands the module's file-access option word to the
// request that makes it; a rewrite puts the record's id into the scroll
// list's current element.
TEST_P(MlogTest, TheOptionWordAndTheScrollElementFollowTheOperations) {
    pr->p->mlog_owner = nullptr;
    // Both 16-bit halves are non-zero, so an operation that passed on just one of them would be
    // noticed.
    put_u32(pr->m->hdr, em_pcf::opt_word, 0x00120034);
    set("O1");
    ASSERT_EQ(pi_write(pr->p), 1);
    EXPECT_EQ(pcf->option, 0x00120034u) << "write";
    // Cleared before the next operation, so the value found afterwards must have been put there by
    // that operation.
    pcf->option = 0;
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(pcf->option, 0x00120034u) << "read";

    int scroll_block = 0;
    pr->p->iscroll = &scroll_block;
    pi_scroll_elem e;
    e.len = 2;
    // A placeholder id that differs from the record's own, so the comparison below fails if the
    // rewrite leaves the element alone.
    std::memcpy(e.id, "??", 2);
    pr->p->scroll_cur = &e;
    pcf->option = 0;
    // Byte 55 lies in NAME, which covers 50 to 59, so the record changes but its key does not.
    buf[55] = 'Z';
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pcf->status;
    EXPECT_EQ(pcf->option, 0x00120034u) << "rewrite";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.id), e.len),
              std::string(reinterpret_cast<const char*>(pr->p->last_key), pr->p->last_key_len));
    pr->p->iscroll = nullptr;
    // Both pointers refer to locals of this test and must not outlive it.
    pr->p->scroll_cur = nullptr;

    // The delete, like the rewrite before it, works on a record read with a hold, so the record is
    // read again first.
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1);
    pcf->option = 0;
    ASSERT_EQ(pi_del(pr->p), 1);
    EXPECT_EQ(pcf->option, 0x00120034u) << "delete";
}

}  // namespace
