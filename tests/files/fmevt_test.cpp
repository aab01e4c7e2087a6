// File event code: the counted opens and closes of a physical file, the
// loading, start and end of its event process, the event points around
// reads and updates, and files without event code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmevt.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

constexpr uint16_t REC = 20;
// Files of the tests' own, outside the system directory.
constexpr uint32_t BASE = OF_OPTIONAL | OF_NO_SYSDIR;

// A keyed file of application "ABC" version "01": key 0 on bytes 0-3.
struct Desc {
    fdb f;
    kdb k[1];
    sdb s[1];
    Desc(uint8_t kind, const char* name) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_FDB(&f, kind, REC, 0, k, 1);
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", name, 1);
    }
};

// One call of the process side, as the file manager made it.
struct Call {
    std::string what;   // "load", "start", "point", "free", "store", "restore"
    int point = 0;
    uint32_t level = 0;     // trap level, relative to the test's
    uint32_t counter = 0;   // the global count of file event runs
    uint32_t evt_scope = 0;
    uint8_t kind = 0, mode = 0;
    std::string marker;
};

// A process side that has event code for the files named in `coded`, and
// records every call.
struct Fake {
    std::set<std::string> coded;
    std::set<int> points{1, 3, 4, 5, 6};
    std::vector<Call> calls;
    std::vector<std::string> loaded;  // the invocations given to load, as text
    uint32_t base = 0;
    uint8_t area[REC] = {};
    uint8_t data[8] = {};  // the process's shared data
    std::function<void(fm_evt_pcb*, int)> body;  // what the event code does

    Call call(const char* what, const fm_evt_pcb* p = nullptr, int point = 0) {
        Call c;
        c.what = what;
        c.point = point;
        c.level = com->mark_scope - base;
        c.counter = fm_evt_counter;
        c.evt_scope = com->evt_scope;
        if (p != nullptr) {
            c.kind = p->kind;
            c.mode = p->mode;
            c.marker.assign(p->marker, 4);
        }
        return c;
    }
    std::vector<std::string> whats() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.what + (c.point != 0 ? std::to_string(c.point) : ""));
        return out;
    }
};

Fake* fake = nullptr;

fm_evt_ops fake_ops() {
    fm_evt_ops o = fm_evt_default_ops();
    o.load = [](const uint8_t* invoc) -> void* {
        fake->loaded.emplace_back(reinterpret_cast<const char*>(invoc), 14);
        fake->calls.push_back(fake->call("load"));
        const std::string name(reinterpret_cast<const char*>(invoc + invoc_rec::name), 8);
        return fake->coded.count(name) != 0 ? static_cast<void*>(fake) : nullptr;
    };
    o.start = [](fm_evt_pcb* p) { fake->calls.push_back(fake->call("start", p)); };
    o.has_point = [](const fm_evt_pcb*, int point) { return fake->points.count(point) != 0 ? 1 : 0; };
    o.run_point = [](fm_evt_pcb* p, int point) {
        fake->calls.push_back(fake->call("point", p, point));
        if (fake->body)
            fake->body(p, point);
    };
    o.free_areas = [](fm_evt_pcb* p) { fake->calls.push_back(fake->call("free", p)); };
    o.rec_area = [](fm_evt_pcb*, uint16_t* len) {
        *len = REC;
        return fake->area;
    };
    o.data_size = [](const fm_evt_pcb*) { return static_cast<uint32_t>(sizeof fake->data); };
    o.store_data = [](fm_evt_pcb*, uint8_t* buf, uint32_t size) {
        fake->calls.push_back(fake->call("store"));
        std::memcpy(buf, fake->data, size);
    };
    o.load_data = [](fm_evt_pcb*, const uint8_t* buf, uint32_t size) {
        fake->calls.push_back(fake->call("restore"));
        std::memcpy(fake->data, buf, size);
    };
    return o;
}

// Both kinds of file: in memory and native, in a temporary installation.
class FileEvents : public testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        fake = &f_;
        f_.base = com->mark_scope;
        // The file itself, kept open throughout so that an in-memory file
        // lives on between the opens of a test.
        Desc d(GetParam(), "CUSTOMER");
        ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, BASE | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
        keeper_ = d.f.req;
        put("AAAA", "first");
        if (GetParam() == FDB_KIND_DISK) {
            // A native file lives on without an open: the opens under test
            // open the physical file anew.
            FM_CLOSE(keeper_, 0);
            keeper_ = nullptr;
            return;
        }
        // The keeper is not one of the opens under test: it does not count.
        lfb* kl = fm_cur_strm(keeper_)->file;
        if (kl->counted) {
            kl->counted = 0;
            --kl->phys->open_count;
        }
    }
    void TearDown() override {
        fm_evt = fm_evt_default_ops();
        fake = nullptr;
        vt::engine_init();
        fd_cache_reset();
    }

    void with_code(const char* name = "CUSTOMER") {
        f_.coded.insert(name);
        fm_evt = fake_ops();
    }
    // An open asking for event points, as process start-up makes it.
    arb* open(const char* name = "CUSTOMER", uint32_t flags = OF_EVENTS) {
        Desc d(GetParam(), name);
        if (FM_OPEN(&d.f, com->sess_scope, BASE | flags, 15, 15) != 1) {
            last_status_ = d.f.status;
            return nullptr;
        }
        return d.f.req;
    }
    // An open that keeps the physical file while the opens under test come
    // and go, without counting.
    arb* hold() {
        arb* h = open("CUSTOMER", 0);
        if (h != nullptr) {
            lfb* l = fm_cur_strm(h)->file;
            if (l->counted) {
                l->counted = 0;
                --l->phys->open_count;
            }
        }
        return h;
    }
    void put(const char* key, const char* data) {
        uint8_t rec[REC];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec, key, 4);
        std::memcpy(rec + 4, data, std::strlen(data));
        keeper_->rec = rec;
        keeper_->flags = 0;
        ASSERT_EQ(fm_write(keeper_), 1) << keeper_->status;
    }
    std::string read(arb* a, const char* key, uint32_t flags = AF_EXACT) {
        std::memset(buf_, ' ', sizeof buf_);
        std::memcpy(buf_, key, 4);
        a->rec = buf_;
        a->key_no = 0;
        a->flags = flags;
        if (!fm_read(a))
            return "status " + std::to_string(a->status);
        return std::string(reinterpret_cast<char*>(buf_), REC);
    }

    Fake f_;
    arb* keeper_ = nullptr;
    uint32_t last_status_ = 0;
    uint8_t buf_[REC];
    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST_P(FileEvents, FileWithoutEventCodeOpensReadsAndClosesAsBefore) {
    fm_evt = fake_ops();  // no file has code
    arb* a = open();
    ASSERT_NE(a, nullptr) << last_status_;
    pfb* p = fm_cur_pfb(a);
    arb* h = hold();
    lfb* l = fm_cur_strm(a)->file;
    // One attempt to load, one level deeper than the open; nothing else.
    ASSERT_EQ(f_.whats(), (std::vector<std::string>{"load"}));
    EXPECT_EQ(f_.calls[0].level, 1u);
    EXPECT_EQ(f_.calls[0].evt_scope, p->owner_scope);
    EXPECT_EQ(l->opt & OF_EVENTS, 0u);  // this logical file stops asking
    EXPECT_EQ(p->event_pcb, nullptr);
    EXPECT_EQ(p->open_event_due, 0);
    EXPECT_EQ(p->event_nesting, 0);
    EXPECT_EQ(l->counted, 1);
    EXPECT_EQ(p->open_count, 1);
    // The invocation asked for: the file's application and version, type 12,
    // named after the file.
    EXPECT_EQ(f_.loaded[0], std::string("ABC01\x0c", 6) + "CUSTOMER");

    EXPECT_EQ(read(a, "AAAA").substr(0, 9), "AAAAfirst");
    EXPECT_EQ(read(a, "ZZZZ"), "status " + std::to_string(FM_ST_NO_KEY));
    uint8_t rec[REC];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, "BBBB", 4);
    a->rec = rec;
    a->flags = 0;
    EXPECT_EQ(fm_write(a), 1);
    EXPECT_EQ(read(a, "BBBB", AF_EXACT | AF_HOLD).substr(0, 4), "BBBB");
    a->flags = 0;
    EXPECT_EQ(fm_del(a), 1) << a->status;
    EXPECT_EQ(read(a, "BBBB"), "status " + std::to_string(FM_ST_NO_KEY));
    EXPECT_EQ(f_.whats(), (std::vector<std::string>{"load"}));  // no record event points
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
    EXPECT_EQ(p->open_count, 0);
    EXPECT_EQ(f_.whats(), (std::vector<std::string>{"load"}));
    EXPECT_EQ(fm_evt_counter, 0u);
    FM_CLOSE(h, 0);
}

TEST_P(FileEvents, DefaultProcessSideFindsNoEventCode) {
    // Until process execution loads modules, every file is one without event
    // code.
    arb* a = open();
    ASSERT_NE(a, nullptr) << last_status_;
    EXPECT_EQ(fm_cur_strm(a)->file->opt & OF_EVENTS, 0u);
    EXPECT_EQ(fm_cur_pfb(a)->event_pcb, nullptr);
    EXPECT_EQ(read(a, "AAAA").substr(0, 9), "AAAAfirst");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

TEST_P(FileEvents, OpenWithoutTheFlagTriesNothing) {
    with_code();
    arb* a = open("CUSTOMER", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(f_.calls.empty());
    EXPECT_EQ(read(a, "AAAA").substr(0, 9), "AAAAfirst");
    EXPECT_TRUE(f_.calls.empty());
    FM_CLOSE(a, 0);
    EXPECT_TRUE(f_.calls.empty());
}

TEST_P(FileEvents, FailedOpenRunsNoEventPoint) {
    with_code("NOSUCH  ");
    EXPECT_EQ(open("NOSUCH  "), nullptr);
    EXPECT_TRUE(f_.calls.empty());
}

TEST_P(FileEvents, StartOnceForTwoLogicalFilesEndAtTheLastClose) {
    with_code();
    arb* a = open();
    ASSERT_NE(a, nullptr) << last_status_;
    pfb* p = fm_cur_pfb(a);
    arb* h = hold();
    ASSERT_EQ(f_.whats(), (std::vector<std::string>{"load", "start", "point1"}));
    // Start-up and event point 1 run inside the open level; event point 1
    // one level deeper again, counted as a file event run.
    EXPECT_EQ(f_.calls[1].level, 1u);
    EXPECT_EQ(f_.calls[2].level, 2u);
    EXPECT_EQ(f_.calls[2].counter, 1u);
    EXPECT_EQ(f_.calls[2].evt_scope, p->owner_scope);
    auto* e = static_cast<fm_evt_pcb*>(p->event_pcb);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->module, &f_);
    EXPECT_EQ(get_u32(e->invoc, invoc_rec::status), TRAP_NORMAL);
    EXPECT_EQ(std::string(e->tail, 3), blanks(3));
    EXPECT_EQ(std::string(e->rt_db, 3), "XYZ");
    EXPECT_EQ(p->open_event_due, 0);
    EXPECT_EQ(p->open_count, 1);
    EXPECT_NE(fm_cur_strm(a)->file->opt & OF_EVENTS, 0u);

    arb* b = open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f_.whats().size(), 3u);  // already loaded: nothing more
    // An in-memory stream starts unopened, so the second open is counted
    // too; the native driver finds the physical file open, and an open that
    // finds its stream established is not counted.
    const bool second_counted = GetParam() == FDB_KIND_MEMORY;
    EXPECT_EQ(fm_cur_strm(b)->file->counted, second_counted ? 1 : 0);
    EXPECT_EQ(p->open_count, second_counted ? 2 : 1);
    if (second_counted) {
        FM_CLOSE(a, 0);
        EXPECT_EQ(f_.whats().size(), 3u);
        EXPECT_EQ(p->event_pcb, e);
        EXPECT_EQ(p->open_count, 1);
        FM_CLOSE(b, 0);
    } else {
        FM_CLOSE(b, 0);
        EXPECT_EQ(f_.whats().size(), 3u);
        EXPECT_EQ(p->event_pcb, e);
        EXPECT_EQ(p->open_count, 1);
        FM_CLOSE(a, 0);
    }
    ASSERT_EQ(f_.whats(), (std::vector<std::string>{"load", "start", "point1", "point6", "free"}));
    EXPECT_EQ(f_.calls[3].level, 2u);
    EXPECT_EQ(f_.calls[3].counter, 1u);
    EXPECT_EQ(p->open_count, 0);
    EXPECT_EQ(p->event_pcb, nullptr);
    EXPECT_EQ(p->open_event_due, 1);
    EXPECT_EQ(fm_evt_counter, 0u);

    // A later open loads it again: the native one finds the physical file
    // held open and runs the open event point because it is due.
    f_.calls.clear();
    arb* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(f_.whats(), (std::vector<std::string>{"load", "start", "point1"}));
    EXPECT_EQ(p->open_count, 1);
    FM_CLOSE(c, 0);
    EXPECT_EQ(f_.whats(), (std::vector<std::string>{"load", "start", "point1", "point6", "free"}));
    FM_CLOSE(h, 0);
}

TEST_P(FileEvents, OpenInsideTheFilesOwnEventCodeDoesNotStartItAgain) {
    with_code();
    std::vector<uint16_t> counts;
    f_.body = [&](fm_evt_pcb*, int point) {
        if (point != 1)
            return;
        arb* inner = open();
        ASSERT_NE(inner, nullptr);
        pfb* p = fm_cur_pfb(inner);
        counts.push_back(p->open_count);
        FM_CLOSE(inner, 0);
        counts.push_back(p->open_count);
    };
    arb* a = open();
    ASSERT_NE(a, nullptr);
    pfb* p = fm_cur_pfb(a);
    EXPECT_EQ(f_.whats(), (std::vector<std::string>{"load", "start", "point1"}));
    // The inner open is not counted, and its close runs no end.
    EXPECT_EQ(counts, (std::vector<uint16_t>{1, 1}));
    EXPECT_NE(p->event_pcb, nullptr);
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, ErrorInEventCodeEndsAtItsLevel) {
    with_code();
    f_.body = [](fm_evt_pcb*, int point) {
        if (point == 1)
            os_jump(TRAP_ABORT);
    };
    arb* a = open();
    ASSERT_NE(a, nullptr);  // the open does not fail because of it
    pfb* p = fm_cur_pfb(a);
    auto* e = static_cast<fm_evt_pcb*>(p->event_pcb);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(get_u32(e->invoc, invoc_rec::status), TRAP_ABORT);
    EXPECT_EQ(com->mark_scope, f_.base);
    EXPECT_EQ(fm_evt_counter, 0u);
    EXPECT_EQ(p->open_event_due, 0);
    EXPECT_EQ(read(a, "AAAA").substr(0, 9), "AAAAfirst");
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, ReadEventPointSeesAndChangesTheRecord) {
    with_code();
    arb* a = open();
    ASSERT_NE(a, nullptr);
    f_.calls.clear();
    std::string seen;
    f_.body = [&](fm_evt_pcb*, int point) {
        if (point != 3)
            return;
        seen.assign(reinterpret_cast<char*>(fake->area), 9);
        std::memcpy(fake->area + 4, "FIRST", 5);
    };
    EXPECT_EQ(read(a, "AAAA").substr(0, 9), "AAAAFIRST");
    EXPECT_EQ(seen, "AAAAfirst");
    ASSERT_EQ(f_.whats(), (std::vector<std::string>{"point3"}));
    EXPECT_EQ(f_.calls[0].kind, 3);
    EXPECT_EQ(f_.calls[0].mode, 3);
    EXPECT_EQ(f_.calls[0].marker, blanks(4));
    EXPECT_EQ(f_.calls[0].level, 1u);
    EXPECT_EQ(f_.calls[0].counter, 1u);
    // A read with a hold: kind 4, mode 7, and the data kept in the stream's
    // save area.
    f_.calls.clear();
    read(a, "AAAA", AF_EXACT | AF_HOLD);
    ASSERT_EQ(f_.whats(), (std::vector<std::string>{"point3", "store"}));
    EXPECT_EQ(f_.calls[0].kind, 4);
    EXPECT_EQ(f_.calls[0].mode, 7);
    EXPECT_NE(fm_cur_strm(a)->save_area, nullptr);
    a->flags = 0;
    fm_release(a);
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, ReadRejectedByItsEventPoint) {
    with_code();
    arb* a = open();
    ASSERT_NE(a, nullptr);
    f_.body = [](fm_evt_pcb*, int point) {
        if (point == 3)
            os_jump(TRAP_CANCEL);
    };
    EXPECT_EQ(read(a, "AAAA"), "status " + std::to_string(FM_ST_NO_KEY));
    // Rejected with a hold: the hold goes, so another request may take it.
    EXPECT_EQ(read(a, "AAAA", AF_EXACT | AF_HOLD), "status " + std::to_string(FM_ST_NO_KEY));
    EXPECT_EQ(fm_cur_strm(a)->save_area, nullptr);  // nothing saved after a rejection
    f_.body = nullptr;
    arb* b = open("CUSTOMER", 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(read(b, "AAAA", AF_EXACT | AF_HOLD).substr(0, 4), "AAAA");
    b->flags = 0;
    fm_release(b);
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, UpdateEventPoints) {
    with_code();
    arb* a = open();
    ASSERT_NE(a, nullptr);
    struct Row {
        const char* name;
        std::set<int> points;
        std::function<int(arb*)> op;
        std::vector<std::string> calls;
        uint8_t kind;
    };
    auto write = [this](arb* r) {
        uint8_t rec[REC];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec, "CCCC", 4);
        r->rec = rec;
        r->flags = 0;
        const int ok = fm_write(r);
        std::memcpy(buf_, rec, REC);
        r->rec = buf_;
        return ok;
    };
    auto rewrite = [this](arb* r) {
        read(r, "CCCC", AF_EXACT | AF_HOLD);
        fake->calls.clear();
        r->flags = 0;
        return fm_rewrite(r);
    };
    auto del = [this](arb* r) {
        read(r, "CCCC", AF_EXACT | AF_HOLD);
        fake->calls.clear();
        r->flags = 0;
        return fm_del(r);
    };
    const Row rows[] = {
        {"write", {1, 3, 4, 5, 6}, write, {"restore", "point4", "store", "restore", "point5"}, 1},
        {"rewrite", {1, 3, 4, 5, 6}, rewrite, {"restore", "point4", "store", "restore", "point5"}, 4},
        {"delete", {1, 3, 4, 5, 6}, del, {"restore", "point5"}, 2},
        {"write without code for event point 4", {1, 3, 5, 6}, write, {"restore", "point5"}, 1},
        {"rewrite without code for either", {1, 3, 6}, rewrite, {}, 4},
    };
    // The first hold-read leaves a save area, so every update restores.
    read(a, "AAAA", AF_EXACT | AF_HOLD);
    a->flags = 0;
    fm_release(a);
    for (const Row& r : rows) {
        f_.points = r.points;
        f_.calls.clear();
        EXPECT_EQ(r.op(a), 1) << r.name << ": " << a->status;
        EXPECT_EQ(f_.whats(), r.calls) << r.name;
        for (const Call& c : f_.calls)
            if (c.what == "point4" || c.what == "point5") {
                EXPECT_EQ(c.kind, r.kind) << r.name;
                EXPECT_EQ(c.mode, r.kind == 1 ? 1 : r.kind == 4 ? 7 : 2) << r.name;
            }
    }
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, PreUpdateDataReachesThePostUpdatePoint) {
    with_code();
    arb* a = open();
    ASSERT_NE(a, nullptr);
    std::string at5;
    f_.body = [&](fm_evt_pcb*, int point) {
        if (point == 4)
            std::memcpy(fake->data, "pre-upd4", 8);
        if (point == 5)
            at5.assign(reinterpret_cast<char*>(fake->data), 8);
        if (point == 4)
            std::memcpy(fake->area + 4, "set by 4", 8);
    };
    uint8_t rec[REC];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, "DDDD", 4);
    a->rec = rec;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1);
    // Another event run in between changes the process's data.
    std::memcpy(f_.data, "clobber!", 8);
    EXPECT_EQ(at5, "pre-upd4");
    // The record the pre-update point changed is the one written.
    f_.body = nullptr;
    EXPECT_EQ(read(a, "DDDD").substr(0, 12), "DDDDset by 4");
    FM_CLOSE(a, 0);
}

TEST_P(FileEvents, RecordEventInsideAnotherFileEventIsMarked) {
    with_code();
    f_.coded.insert("OTHER   ");
    Desc o(GetParam(), "OTHER   ");
    ASSERT_EQ(FM_CREATE(&o.f, com->sess_scope, 0, BASE | OF_KEEP_OPEN, 15, 15), 1);
    arb* ok = o.f.req;
    uint8_t orec[REC];
    std::memset(orec, ' ', sizeof orec);
    std::memcpy(orec, "AAAA", 4);
    ok->rec = orec;
    ok->flags = 0;
    ASSERT_EQ(fm_write(ok), 1);
    if (GetParam() == FDB_KIND_DISK) {
        FM_CLOSE(ok, 0);  // so that the open below opens the physical file
        ok = nullptr;
    }
    arb* other = open("OTHER   ");
    ASSERT_NE(other, nullptr);
    arb* a = open();
    ASSERT_NE(a, nullptr);
    // The event code of CUSTOMER reads OTHER from event point 3.
    std::vector<std::string> markers;
    f_.body = [&](fm_evt_pcb* p, int point) {
        markers.push_back(std::to_string(point) + std::string(p->marker, 4));
        if (point == 3 && markers.size() == 1) {
            uint8_t r[REC];
            std::memset(r, ' ', sizeof r);
            std::memcpy(r, "AAAA", 4);
            other->rec = r;
            other->key_no = 0;
            other->flags = AF_EXACT;
            fm_read(other);
        }
    };
    read(a, "AAAA");
    EXPECT_EQ(markers, (std::vector<std::string>{"3    ", "3FILE"}));
    f_.body = nullptr;
    FM_CLOSE(a, 0);
    FM_CLOSE(other, 0);
    if (ok != nullptr)
        FM_CLOSE(ok, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileEvents, testing::Values(FDB_KIND_MEMORY, FDB_KIND_DISK),
                         [](const testing::TestParamInfo<uint8_t>& i) {
                             return std::string(i.param == FDB_KIND_MEMORY ? "Memory" : "Native");
                         });

}  // namespace
