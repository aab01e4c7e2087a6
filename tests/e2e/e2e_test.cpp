// The engine program end to end, in installations made by scripts/mkinstall
// (the system applications and the demo application DEM): the demo
// Subroutine LOAD run detached and its module kept, the first start of an
// installation with INSTALL and the register records, the user check, the
// start and exit hooks, and detached starts that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/e2e/demo_run.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using demo_run::login_name;

// The files of one directory of the installation (empty when it is missing).
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Stamp {
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct EndToEnd : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string vfy = tmp.file("vfy.log");

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(vt::make_install(inst));
    }

    // Runs the engine in the installation; detached runs need no terminal,
    // the others get a terminal type with a key map (their screen output
    // goes to the captured standard output).
    // Each run is a session of its own, without a controlling terminal, so
    // that the engine never waits on the terminal the tests were started
    // from.
    vt::RunResult vorn(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = std::move(env);
        o.env.emplace("VORNPATH", inst);
        o.env["VORN_DBG_VFY"] = vfy;
        if (o.env.find("TERM") == o.env.end())
            o.env["TERM"] = "screen";
        // The engine leaves the modules of its cache to the end of the
        // program; under the leak checker of a sanitizer build they would
        // count as leaks of every run.
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env.emplace("VORN_KEATERM", std::nullopt);
        o.cwd = tmp.path();
        return vt::run_program("/usr/bin/setsid", o);
    }

    // Replaces files of the installation by the given texts (record or
    // statement files, by name).
    void load(const std::vector<std::pair<std::string, std::string>>& texts) {
        vt::RunOptions o;
        o.args = {inst};
        for (const auto& [name, text] : texts) {
            vt::write_file(tmp.file(name), text);
            o.args.push_back(tmp.file(name));
        }
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    // Gives a process of DEM 01 a security class (the first of its four
    // class texts), as the designer sets it, through the engine's file
    // manager.
    void set_security_class(uint8_t ptype, const char* name, const char* class4) {
        vt::ScopedEnv env("VORNPATH", inst);
        vt::engine_init();
        fdb f;
        fdb_keys keys;
        INIT_DPROC_FDB(&f, &keys, "DEM", "01");
        ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15), 1) << f.status;
        uint8_t rec[proc_rec::size];
        std::memset(rec, ' ', sizeof rec);
        rec[proc_rec::ptype] = ptype;
        put_text(rec, proc_rec::name, name);
        PROTO_FULL(f.req, 0, rec);
        f.req->flags = AF_EXACT | AF_HOLD;
        ASSERT_EQ(fm_read(f.req), 1) << f.req->status;
        std::memcpy(rec + proc_rec::secr, class4, 4);
        f.req->flags = 0;
        EXPECT_EQ(fm_rewrite(f.req), 1) << f.req->status;
        EXPECT_EQ(FM_CLOSE(f.req, 0), 1);
    }

    std::string em_dir(const std::string& ver, const std::string& ap) { return inst + "/" + ver + "/" + ap + "/Em"; }

    // The application ids of the register's records, in key order, read
    // through the engine's file manager.
    std::vector<std::string> register_ids() {
        vt::ScopedEnv env("VORNPATH", inst);
        vt::engine_init();
        fdb f;
        fdb_keys keys;
        INIT_DAP_FDB(&f, &keys);
        std::vector<std::string> out;
        if (FM_OPEN(&f, com->sess_scope, 0x800, 1, 15) != 1)
            return out;
        uint8_t rec[appl_rec::size];
        vt::each_record(f.req, rec, appl_rec::size, [&] {
            out.push_back(get_text(rec, appl_rec::ap) + " " + get_text(rec, appl_rec::ver) + " " +
                          get_trimmed(rec, appl_rec::name));
        });
        FM_CLOSE(f.req, 0);
        return out;
    }
};

// Writes the session file NAME (8 characters) of the installation as a
// saved session is kept: one record of a saved invocation (LOAD of DEM, its
// version left to the database) and the database id; with no database, the
// file holds no record.
void write_session(const std::string& inst, const char* name8, const char* db) {
    vt::ScopedEnv env("VORNPATH", inst);
    vt::engine_init();
    ASSERT_EQ(pi_init(), 1);
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, sess_rec::max, 1, nullptr, 0);
    INIT_SRC_PATH(&f, "0LA", "00", name8, 7);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 1, 0x802, 15, 15), 1) << f.status;
    arb* a = f.req;
    if (db != nullptr) {
        std::vector<uint8_t> rec(sess_rec::db.off + sess_rec::db.len);
        std::memcpy(rec.data() + sess_rec::invoc, pi_invoc, INVOC_SIZE);
        uint8_t* inv = rec.data() + sess_rec::invoc;
        std::memcpy(inv + invoc_rec::ap, "DEM", 3);
        std::memcpy(inv + invoc_rec::ver, "  ", 2);
        inv[invoc_rec::ptype] = PT_SUBROUTINE;
        put_text(inv, invoc_rec::name, 30, "LOAD");
        std::memcpy(rec.data() + sess_rec::db.off, db, 3);
        a->rec = rec.data();
        a->data_len = static_cast<uint16_t>(rec.size());
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 1) << a->status;
        a->rec = nullptr;
    }
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

const std::vector<std::string> LOAD = {"-s=LOAD", "-d=DM1", "-a=DEM", "-t=SU", "-p=LOAD"};

// LOAD runs detached and ends well; its module is compiled and kept, and
// the next run takes the module file: nothing is compiled or saved again
// and its verification passes silently.  A changed design record shows
// in the verification log on the run after.
TEST_F(EndToEnd, DemoLoadRunsDetachedAndItsModuleIsKept) {
    vt::RunResult r = vorn(LOAD, {{"TERM", std::nullopt}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> em = files_in(em_dir("01", "DEM"));
    ASSERT_EQ(em.size(), 1u) << "the compiled module is kept";
    const std::string module = em_dir("01", "DEM") + "/" + em[0];
    const Stamp first = stamp_of(module);
    EXPECT_EQ(vt::read_file(vfy), "");

    ::usleep(20000);
    r = vorn(LOAD, {{"TERM", std::nullopt}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(files_in(em_dir("01", "DEM")), em);
    EXPECT_EQ(stamp_of(module), first) << "taken from the module file, not compiled and saved again";
    EXPECT_EQ(vt::read_file(vfy), "");

    // The designer changes LOAD: the module file is verified, found out of
    // date and the process compiled anew.
    std::string changed = vt::read_file(vt::source_path("demo/DEM/PROCESS.rec"));
    changed.replace(changed.find("mod1 1"), 6, "mod1 2");
    load({{"PROCESS.rec", changed}});
    r = vorn(LOAD, {{"TERM", std::nullopt}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(vt::read_file(vfy).find("LOAD                           - Process Modified\n"), std::string::npos)
        << vt::read_file(vfy);
    EXPECT_FALSE(stamp_of(module) == first) << "compiled and saved again";
}

// The demo's Subroutines run one after the other, twice: each has a module
// file of its own, compiled and kept at its first run; at the second round
// every run takes its own module file, so no file is scratched or written
// again and the verification log stays empty.
TEST_F(EndToEnd, DemoProcessesRunInTurnKeepTheirOwnModules) {
    const std::vector<std::string> procs = {"LOAD", "COUNT", "CALC", "CALC PART"};
    std::map<std::string, Stamp> modules;
    for (int round = 1; round <= 2; ++round) {
        for (const std::string& p : procs) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + p);
            vt::RunResult r = vorn({"-s=X", "-d=DM1", "-a=DEM", "-t=SU", "-p=" + p}, {{"TERM", std::nullopt}});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(vt::read_file(vfy), "") << "no module of another process found and purged";
            for (const std::string& f : files_in(em_dir("01", "DEM"))) {
                const Stamp now = stamp_of(em_dir("01", "DEM") + "/" + f);
                const auto [it, fresh] = modules.emplace(f, now);
                EXPECT_TRUE(fresh || it->second == now) << f << " scratched or written again";
                EXPECT_TRUE(!fresh || round == 1) << f << " new at the second round";
            }
        }
    }
    EXPECT_EQ(modules.size(), procs.size()) << "one module file per process";
}

// Every process of the installation's applications, built by the loader
// in one engine and then got again in a fresh one: each builds and keeps
// its module in a module file of its own, and the second engine loads them
// all without a compile, leaving every file as it was.
TEST_F(EndToEnd, EveryShippedProcessHasAModuleFileOfItsOwn) {
    struct proc_id {
        std::string ap, ver;
        uint8_t ptype;
        std::string name;  // 30 characters
    };
    const std::vector<std::pair<std::string, std::string>> apps = {
        {"0SA", "00"}, {"0AD", "00"}, {"0LA", "00"}, {"DEM", "01"}};
    vt::ScopedEnv env("VORNPATH", inst);
    std::vector<proc_id> procs;
    vt::engine_init();
    for (const auto& app : apps) {
        const std::string &ap = app.first, &ver = app.second;
        fdb f;
        fdb_keys k;
        INIT_DPROC_FDB(&f, &k, ap.c_str(), ver.c_str());
        ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1) << ap << " " << f.status;
        uint8_t rec[proc_rec::size];
        vt::each_record(f.req, rec, proc_rec::size,
                        [&] { procs.push_back({ap, ver, rec[proc_rec::ptype], get_text(rec, proc_rec::name)}); });
        FM_CLOSE(f.req, 0);
    }
    ASSERT_GE(procs.size(), 13u);

    static int compiles = 0;
    static bool (*compile)(pl_cmpl_blk*) = nullptr;
    std::map<std::string, Stamp> modules;  // path -> stamp after the first engine
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "built" : "got again");
        vt::engine_init();
        ASSERT_EQ(pi_init(), 1);
        com->detached = 1;
        arb* errs = vtc::start_compiling();
        compile = pl_pc_cmpl;
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            ++compiles;
            return compile(pc);
        };
        compiles = 0;
        std::size_t built = 0;
        for (const proc_id& id : procs) {
            SCOPED_TRACE(id.ap + " " + id.name);
            pcb p;
            put_text(p.rec, pcb_rec::ap, id.ap.c_str());
            put_text(p.rec, pcb_rec::ver, id.ver.c_str());
            p.rec[pcb_rec::ptype] = id.ptype;
            std::memcpy(p.rec + pcb_rec::name.off, id.name.data(), 30);
            put_text(p.rec, pcb_rec::lang, "");
            p.rec[pcb_rec::inv_type] = INV_DETACHED;
            em* m = static_cast<em*>(pl_get(&p, 0));
            if (m == nullptr)
                continue;
            ++built;
            put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
        }
        pl_pc_cmpl = compile;
        vtc::stop_compiling(errs);
        EXPECT_EQ(built, procs.size()) << "every process builds";
        if (round == 2) {
            EXPECT_EQ(compiles, 0) << "every module from its own file";
        }
        std::size_t files = 0;
        for (const auto& [ap, ver] : apps)
            for (const std::string& f : files_in(em_dir(ver, ap))) {
                ++files;
                const std::string path = em_dir(ver, ap) + "/" + f;
                const auto [it, fresh] = modules.emplace(path, stamp_of(path));
                EXPECT_TRUE(round == 1 || (!fresh && it->second == stamp_of(path))) << path;
            }
        EXPECT_EQ(files, procs.size()) << "one module file per process";
    }
    vt::engine_init();
}

// s= names a saved session: the engine runs detached, and a session file
// with a record gives the invocation and the database (LOAD is found only
// through the database's version); an empty one is passed over and the
// other options decide; without the saved database nothing runs: the
// start-up process is then the system menu, which a detached engine cannot
// show, and the run fails saying so.
TEST_F(EndToEnd, SessionFileGivesTheStartUp) {
    write_session(inst, "SAVED   ", "DM1");
    write_session(inst, "EMPTY   ", nullptr);
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool load_runs;
    };
    const Row rows[] = {
        {"a saved session", {"-s=SAVED"}, true},
        {"an empty session file, the options decide", {"-s=EMPTY", "-d=DM1", "-a=DEM", "-t=SU", "-p=LOAD"}, true},
        {"no session file, no database", {"-s=NONE", "-a=DEM", "-t=SU", "-p=LOAD"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(em_dir("01", "DEM"));
        vt::RunResult r = vorn(row.args, {{"TERM", std::nullopt}});
        if (row.load_runs) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.exit_code, bi_exit_code(msg::MENU_DETACHED));
            EXPECT_EQ(r.err, "Menu VORN MENU of 0LA 00: ERROR - A menu needs a terminal user and cannot run detached\n");
        }
        EXPECT_EQ(files_in(em_dir("01", "DEM")).size(), row.load_runs ? 1u : 0u);
    }
}

// The records LOAD leaves in the customer and the order file of its
// database, exported as text (vorn -e=), are the golden files: after the
// first run, which compiles LOAD, makes both files and meets a duplicate
// key that it handles, and again after a second run, which takes the
// module from its module file (nothing compiled, nothing in the
// verification log) and finds every record there already.
TEST_F(EndToEnd, DemoFilesAfterLoadAreTheGoldenFiles) {
    const std::string data = inst + "/DM1/DEM/Data/";
    Stamp module;
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled, files made" : "from the module file, files there");
        vt::RunResult r = vorn(LOAD, {{"TERM", std::nullopt}});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> em = files_in(em_dir("01", "DEM"));
        ASSERT_EQ(em.size(), 1u);
        if (pass == 1)
            module = stamp_of(em_dir("01", "DEM") + "/" + em[0]);
        else
            EXPECT_EQ(stamp_of(em_dir("01", "DEM") + "/" + em[0]), module) << "compiled again";
        EXPECT_EQ(vt::read_file(vfy), "");
        for (const char* file : {"CUSTOMER", "ORDERS"}) {
            SCOPED_TRACE(file);
            const std::string text = data + file;
            ASSERT_TRUE(fs::exists(text + ".dat")) << "no " << file << " file";
            fs::remove(text);
            r = vorn({"-e=" + text + ".dat"});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            std::string golden = std::string("tests/golden/dem_") + (file[0] == 'C' ? "customer" : "orders") + ".txt";
            EXPECT_EQ(vt::read_file(text), vt::read_file(vt::source_path(golden)));
        }
    }
}

// The first start of an installation whose register is empty writes the
// four register records and runs INSTALL of "0SA", then ends with 0; the
// next start is no first run and runs the process it was given.
TEST_F(EndToEnd, FirstStartRunsInstallAndWritesTheRegister) {
    for (const char* ext : {".dat", ".key"})
        fs::remove(inst + "/0SA/Data/APPL" + std::string(ext));
    vt::RunResult r = vorn({});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(files_in(em_dir("00", "0SA")).size(), 1u) << "INSTALL ran";
    const std::vector<std::string> want = {"0AD 00 Application Design", "0DB 00 Database Management",
                                           "0LA 00 Vorn Runtime", "0SA 00 System Administration"};
    EXPECT_EQ(register_ids(), want);

    // A second start: the register has records, so INSTALL does not run
    // again; the given process does, and the register stays as it was.
    fs::remove_all(em_dir("00", "0SA"));
    r = vorn({"-s=HOOK", "-a=0AD", "-t=SU", "-p=KEATERM (STARTUP)"}, {{"TERM", std::nullopt}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(files_in(em_dir("00", "0SA")).empty()) << "no second INSTALL";
    EXPECT_EQ(files_in(em_dir("00", "0AD")).size(), 1u) << "the given process ran";
    EXPECT_EQ(register_ids(), want);
}

// The user check: a login missing from an empty USER file starts the given
// process; missing from a non-empty one the start-up process becomes
// "BAD USER ID" instead, so LOAD never runs, and the run fails naming the
// user (the Input process cannot show it yet); present, it runs.
TEST_F(EndToEnd, UserMissingFromANonEmptyUserFileGetsBadUserId) {
    struct Row {
        const char* what;
        std::string users;  // the USER records, empty: none
        bool load_runs;     // else BAD USER ID of "0LA" runs
    };
    const std::string me = login_name();
    ASSERT_FALSE(me.empty());
    const Row rows[] = {
        {"an empty USER file", "", true},
        {"another user only", "record\nuser_id ZZZ\nlogin \"vorn-nobody\"\n", false},
        {"this user too", "record\nuser_id ZZZ\nlogin \"vorn-nobody\"\nrecord\nuser_id ME1\nlogin \"" + me + "\"\n",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        load({{"USER.rec", "file USER\n" + row.users}});
        fs::remove_all(em_dir("01", "DEM"));
        fs::remove_all(em_dir("00", "0LA"));
        vt::RunResult r = vorn(LOAD, {{"TERM", std::nullopt}});
        if (row.load_runs) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, bi_exit_code(msg::NO_RUNTIME));
            EXPECT_EQ(r.err, "User " + me + ": ERROR - Not a user of this installation\n"
                             "Input BAD USER ID of 0LA 00: ERROR - The runtime of this process type is not available\n");
        }
        EXPECT_EQ(files_in(em_dir("01", "DEM")).size(), row.load_runs ? 1u : 0u);
        EXPECT_EQ(files_in(em_dir("00", "0LA")).size(), row.load_runs ? 0u : 1u);
    }
}

// The start and exit hooks run only with VORN_KEATERM set and only in an
// engine that is not detached: the Subroutines the system parameters name
// (the KEATERM ones of "0AD" in this installation), and the same two by
// default when there is no system-parameter record.
TEST_F(EndToEnd, StartAndExitHooks) {
    struct Row {
        const char* what;
        bool keaterm;
        bool detached;
        std::size_t hook_modules;
    };
    const Row rows[] = {
        {"interactive with VORN_KEATERM", true, false, 2},
        {"interactive without", false, false, 0},
        {"detached with VORN_KEATERM", true, true, 0},
        {"interactive with VORN_KEATERM and no system parameters", true, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (std::string(row.what).find("no system parameters") != std::string::npos)
            fs::remove(inst + "/0SA/Data/SYSPARM.dat");
        fs::remove_all(em_dir("00", "0AD"));
        fs::remove_all(em_dir("01", "DEM"));
        std::vector<std::string> args = {"-d=DM1", "-a=DEM", "-t=SU", "-p=LOAD"};
        if (row.detached)
            args.insert(args.begin(), "-s=LOAD");
        std::map<std::string, std::optional<std::string>> env;
        if (row.keaterm)
            env["VORN_KEATERM"] = "1";
        vt::RunResult r = vorn(args, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(files_in(em_dir("00", "0AD")).size(), row.hook_modules);
        EXPECT_EQ(files_in(em_dir("01", "DEM")).size(), 1u) << "LOAD ran";
    }
}

// Detached starts that fail, as a user or a script meets them: each says
// why on standard error, a message a line, and the program ends with the
// reason's exit code after the start-up failure text.  A process whose
// compile fails lists the failed process and each compile error (its
// number, its event point and statement, or the name it is about, and the
// message's text): here errors that only the compile of the whole event
// point finds (a label defined twice, a GOTO to a label that is never
// defined), and an Action whose primary file's application is not in the
// system.  A process that does not exist names the design file that has
// no record of it; an Action whose primary file is not in the database yet
// names that file; an instruction error names itself before its block
// unwinds with 300540.  Nothing of a process that did not compile is kept,
// and no data file is made.
TEST_F(EndToEnd, DetachedStartsThatFailSayWhy) {
    std::string proc = vt::read_file(vt::source_path("demo/DEM/PROCESS.rec"));
    // Each process has a compile stamp of its own: the stamp names its module file.
    int hund = 200;
    for (const char* name : {"BROKEN", "DATEBAD"})
        proc += std::string("\nrecord\nptype 6\nname \"") + name + "\"\nkeep 1\nstamp_day 739248\nstamp_hund " +
                std::to_string(hund++) + "\nmod1 1\nmod2 1\n";
    for (const char* name : {"NOAPP", "NOFILE"})
        proc += std::string("\nrecord\nptype 4\nname \"") + name + "\"\nkeep 1\nstamp_day 739248\nstamp_hund " +
                std::to_string(hund++) + "\nmod1 1\nmod2 1\npcf_name ORDERS\npcf_ap " +
                (name[2] == 'A' ? "ZZZ" : "DEM") + "\n";
    std::string stmt = vt::read_file(vt::source_path("demo/DEM/STMT.stmt"));
    stmt += "event 6 \"BROKEN\" 1\n"
            "      GOTO     NOWHERE\n"
            "      LABEL    TWICE\n"
            "      LABEL    TWICE\n"
            "      END\n"
            "event 6 \"DATEBAD\" 1\n"
            "      *        A DATE THAT WAS NEVER SET\n"
            "      DATE ADD DEM CALC DATE                  6      1\n"
            "      END\n";
    load({{"PROCESS.rec", proc}, {"STMT.stmt", stmt}});
    const std::vector<std::string> data_before = files_in(inst + "/01/DEM/Data");
    auto failed = [](uint32_t status) {
        return "VORN startup failed because of the following\nstartup error: " + std::to_string(status) + "\n\n";
    };
    struct Row {
        const char* name;
        const char* type;
        uint32_t status;
        std::string err;
    };
    const Row rows[] = {
        {"BROKEN", "SU", 200140,
         "Subroutine BROKEN of DEM 01: ERROR - The process could not be compiled\n"
         "Compile error 101410, event point 1, LABEL    TWICE: ERROR - LABEL could not be compiled or the label "
         "is defined twice\n"
         "Compile error 100940, event point 1, GOTO     NOWHERE: ERROR - Label is referenced but never defined\n"},
        {"NOAPP", "AC", 200140,
         "Action NOAPP of DEM 01: ERROR - The process could not be compiled\n"
         "Compile error 101910, ORDERS: ERROR - Application not in the system\n"},
        {"NONE", "SU", 200140,
         "Subroutine NONE of DEM 01: ERROR - The process could not be compiled\n"
         "File PROCESS of DEM 01: WARNING - Record not found\n"},
        {"NOFILE", "AC", 300270,
         "Action NOFILE of DEM 01: ERROR - A file of the process cannot be opened\n"
         "File ORDERS of DEM 01 in database DM1: ERROR - Structure file not found\n"},
        {"DATEBAD", "SU", 300540,
         "Instruction error 102540 in Subroutine DATEBAD of DEM 01, event point 1: ERROR - Invalid date\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vt::RunResult r = vorn({std::string("-s=") + row.name, "-d=DM1", "-a=DEM", std::string("-t=") + row.type,
                                std::string("-p=") + row.name},
                               {{"TERM", std::nullopt}});
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, failed(row.status));
        EXPECT_EQ(r.exit_code, bi_exit_code(row.status));
        EXPECT_NE(r.exit_code, 0);
    }
    // Only NOFILE and DATEBAD compiled, and their modules are kept; "EM
    // BUILD ERRORS" did not run (a detached run has no screen for it).
    EXPECT_EQ(files_in(em_dir("01", "DEM")).size(), 2u);
    EXPECT_TRUE(files_in(em_dir("00", "0LA")).empty());
    EXPECT_EQ(files_in(inst + "/01/DEM/Data"), data_before);
    EXPECT_FALSE(fs::exists(inst + "/DM1"));
}

// Detached starts that fail before a process of theirs runs, each saying
// why on standard error: an option the parser stops at (an application or
// database id that is not 3 characters, a process type letter that does
// not exist) ends the start at once with 1, running nothing; an invocation
// that cannot be resolved (a database that does not exist, a database
// alone whose application names no start-up menu) names what was asked
// for and why; a process of an application that is not in the system
// names the application; a process whose type has no runtime yet (an
// Input process), the system menu that a start without options gets (a
// detached engine has no user to show it to) and one that the user's
// security class refuses name the process; without an
// installation the start-up failure is said on standard error too.
TEST_F(EndToEnd, DetachedStartsThatCannotBeginSayWhy) {
    std::string proc = vt::read_file(vt::source_path("demo/DEM/PROCESS.rec"));
    proc += "\nrecord\nptype 6\nname \"SECRET\"\nkeep 1\nstamp_day 739248\nstamp_hund 400\nmod1 1\nmod2 1\n";
    std::string stmt = vt::read_file(vt::source_path("demo/DEM/STMT.stmt"));
    stmt += "event 6 \"SECRET\" 1\n      END\n";
    // The user's profile in DM1 grants class 0 only.
    load({{"PROCESS.rec", proc},
          {"STMT.stmt", stmt},
          {"USER.rec", "file USER\nrecord\nuser_id ME1\nlogin \"" + login_name() + "\"\nprofile CLERK\n"},
          {"PROFILE.rec", "file PROFILE\nrecord\nname CLERK\ndb DM1\nclasses 01\n"}});
    ASSERT_NO_FATAL_FAILURE(set_security_class(PT_SUBROUTINE, "SECRET", "   3"));
    auto failed = [](uint32_t status) {
        return "VORN startup failed because of the following\nstartup error: " + std::to_string(status) + "\n\n";
    };
    const std::string no_runtime = ": ERROR - The runtime of this process type is not available\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string out, err;
        bool installed = true;
    };
    const Row rows[] = {
        {"an application id of 4 characters", {"-s=X", "-d=DM1", "-a=DEMO", "-t=SU", "-p=LOAD"}, 1, "",
         "vorn: -a=DEMO: an application id has 3 characters\n"},
        {"a database id of 2 characters", {"-s=X", "-d=DM", "-a=DEM", "-t=SU", "-p=LOAD"}, 1, "",
         "vorn: -d=DM: a database id has 3 characters\n"},
        {"a process type letter that does not exist", {"-s=X", "-d=DM1", "-a=DEM", "-t=X", "-p=LOAD"}, 1, "",
         "vorn: -t=X: not a process type (Menu, Job, Input, Output, Update, Action, Inquiry, Query, Status or "
         "Subroutine)\n"},
        {"a database that does not exist", {"-s=X", "-d=ZZZ", "-a=DEM", "-t=SU", "-p=LOAD"}, 20, failed(20),
         "Subroutine LOAD of DEM: ERROR - The process to run cannot be determined\n"
         "Database ZZZ: ERROR - Database not defined or invalid key file access\n"},
        {"a database alone: its application's start-up menu, which needs a terminal user", {"-s=X", "-d=DM1"},
         bi_exit_code(msg::MENU_DETACHED), failed(msg::MENU_DETACHED),
         "Menu DEM MENU of DEM 01: ERROR - A menu needs a terminal user and cannot run detached\n"},
        {"an application that is not in the system", {"-s=X", "-d=DM1", "-a=ZZZ", "-t=SU", "-p=LOAD"},
         bi_exit_code(PL_ST_CMPL_FAILED), failed(PL_ST_CMPL_FAILED),
         "Subroutine LOAD of ZZZ 01: ERROR - The process could not be compiled\n"
         "File PROCESS of ZZZ 01: ERROR - Application not defined\n"},
        {"an Input process", {"-s=X", "-a=0LA", "-t=IN", "-p=EM_BUILD_ERRORS"}, bi_exit_code(msg::NO_RUNTIME),
         failed(msg::NO_RUNTIME), "Input EM BUILD ERRORS of 0LA 00" + no_runtime},
        {"no process named: the system menu, which needs a terminal user", {"-s=X"},
         bi_exit_code(msg::MENU_DETACHED), failed(msg::MENU_DETACHED),
         "Menu VORN MENU of 0LA 00: ERROR - A menu needs a terminal user and cannot run detached\n"},
        {"refused by the user's security class", {"-s=X", "-d=DM1", "-a=DEM", "-t=SU", "-p=SECRET"}, TRAP_REFUSED,
         failed(TRAP_REFUSED), "Subroutine SECRET of DEM 01: ERROR - The user's security class does not admit the "
                               "process\n"},
        {"no installation", {"-s=X", "-d=DM1", "-a=DEM", "-t=SU", "-p=LOAD"}, 1,
         "VORN Startup Failure: \n\tUnable to open System Administration files,\n\tcheck file protections and "
         "VORNPATH\n",
         "vorn: Unable to open System Administration files, check file protections and VORNPATH\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<std::string, std::optional<std::string>> env = {{"TERM", std::nullopt}};
        if (!row.installed)
            env["VORNPATH"] = tmp.path();
        vt::RunResult r = vorn(row.args, env);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.exit_code, row.code);
    }
    // LOAD never ran.
    EXPECT_FALSE(fs::exists(inst + "/DM1"));
}

// The end status of the start-up process through the program's exit code:
// a process ending in EXIT (abort, 3) and one ending in END (no main loop,
// 2) end with 0; an invocation that cannot be resolved (a database that
// does not exist, 20) ends with its status and says so.
TEST_F(EndToEnd, EndStatusOfTheStartUpProcessIsTheExitCode) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const Row rows[] = {
        {"LOAD ends in EXIT", LOAD, 0, ""},
        {"a hook ends in END", {"-s=X", "-a=0AD", "-t=SU", "-p=KEATERM (EXIT)"}, 0, ""},
        {"no such database", {"-s=X", "-d=ZZZ", "-a=DEM", "-t=SU", "-p=LOAD"}, 20,
         "VORN startup failed because of the following\nstartup error: 20\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vt::RunResult r = vorn(row.args, {{"TERM", std::nullopt}});
        EXPECT_EQ(r.exit_code, row.code) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// The end statuses of the main loop that count as success; any other ends
// the program with its exit code (bi_exit_code), logout with 127.
TEST(MainLoop, EndStatusesThatCountAsSuccess) {
    struct Row {
        uint32_t status;
        bool ok;
    };
    const Row rows[] = {{TRAP_NORMAL, true},     {TRAP_NO_MAIN, true},    {TRAP_ABORT, true},
                        {TRAP_CANCEL, true},     {TRAP_PASS_UP, true},    {0, false},
                        {5, false},              {TRAP_SUCCESSOR, false}, {TRAP_UNRESOLVED, false},
                        {TRAP_LOGOUT, false},    {TRAP_REFUSED, false},   {TRAP_SIGNAL, false},
                        {200140, false}};
    for (const Row& row : rows)
        EXPECT_EQ(bi_status_ok(row.status), row.ok) << row.status;
}

}  // namespace

namespace {

// The demo's statements read as statement text: every statement line of
// demo/DEM/STMT.stmt (each line that is not a comment, the application
// line or an event-point heading) goes through the statement parser and
// becomes one record.
TEST(DemoStatements, EveryLineIsStatementText) {
    const std::string text = vt::read_file(vt::source_path("demo/DEM/STMT.stmt"));
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string l = text.substr(at, end - at);
        if (!l.empty() && l[0] != '#' && l.rfind("application ", 0) != 0 && l.rfind("event ", 0) != 0)
            ++lines;
        at = end + 1;
    }
    ASSERT_GT(lines, 72u) << "LOAD alone has more";
    vt::TempDir dir;
    vt::write_file(dir.file("STMT.stmt"), text);
    vt::RunOptions o;
    o.args = {dir.path(), dir.file("STMT.stmt")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "STMT DEM 01: " + std::to_string(lines) + " records\n") << r.err;
}

}  // namespace
