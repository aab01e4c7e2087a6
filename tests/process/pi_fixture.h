// A small installation written as text for the tests of process execution:
// the installation's own text (sysdata/) and the test's record files are
// turned into native files by vorn-load, then the engine is started on it
// in the test process with the invocation module.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "process/pi.h"
#include "tests/support/test_support.h"

namespace pt {

using Files = std::map<std::string, std::string>;

class Installation {
public:
    // files: record-file name -> text.  A name of the installation's own
    // text (sysdata/) given here replaces that file, and the name with a
    // "+" after it appends records to it; with base false only the given
    // files are built.
    explicit Installation(const Files& files, bool base = true) {
        std::map<std::string, std::string> all;
        if (base) {
            const std::string root = vt::source_path("sysdata");
            for (auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file())
                    all[e.path().filename().string()] = vt::read_file(e.path().string());
        }
        for (const auto& [name, text] : files)
            if (name.empty() || name.back() != '+')
                all[name] = text;
        for (const auto& [name, text] : files)
            if (!name.empty() && name.back() == '+')
                all[name.substr(0, name.size() - 1)] += "\n" + text;
        vt::RunOptions o;
        o.args.push_back(inst_.path());
        for (const auto& [name, text] : all) {
            vt::write_file(src_.file(name), text);
            o.args.push_back(src_.file(name));
        }
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ok = r.exit_code == 0;
        EXPECT_TRUE(ok) << r.out << r.err;
    }

    // Starts the engine on the installation: the common area, the file
    // manager, the invocation module; the engine user is the USER record of
    // user_id (none when blank or missing).
    void start(const char* user_id = nullptr) {
        env_.reset();  // the earlier setting goes back first
        env_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
        // The user is known before the invocation module starts (its hooks
        // are the user's).
        pi_dict_reset();
        std::memset(com->cur_db, ' ', 3);
        std::memset(com->cur_ap, ' ', 3);
        std::memset(com->cur_ver, ' ', 2);
        std::memset(com->user_id, ' ', 3);
        com->user_rec = nullptr;
        if (user_id != nullptr) {
            if (const uint8_t* u = pi_get_dusr(user_id); u != nullptr) {
                std::memcpy(user_, u, sizeof user_);
                com->user_rec = user_;
                std::memcpy(com->user_id, user_id, 3);
            }
        }
        pi_init();
    }

    ~Installation() {
        env_.reset();
        vt::engine_init();
        pi_init();
    }

    const std::string& path() const { return inst_.path(); }
    bool ok = false;

private:
    vt::TempDir src_, inst_;
    std::unique_ptr<vt::ScopedEnv> env_;
    uint8_t user_[user_rec::size] = {};
};

// An invocation copied from the template.
struct Invoc {
    uint8_t b[INVOC_SIZE];
    Invoc() { std::memcpy(b, pi_invoc, INVOC_SIZE); }
    Invoc& ident(const char* ap, const char* ver, uint8_t ptype, const char* name) {
        put_text(b, invoc_rec::ap, 3, ap);
        put_text(b, invoc_rec::ver, 2, ver);
        b[invoc_rec::ptype] = ptype;
        put_text(b, invoc_rec::name, 30, name);
        return *this;
    }
    Invoc& type(uint8_t t) {
        b[invoc_rec::inv_type] = t;
        return *this;
    }
    Invoc& parent(pcb* p) {
        put_u32(b, invoc_rec::parent, pi_pcb_handle(p));
        return *this;
    }
    uint32_t status() const { return get_u32(b, invoc_rec::status); }
};

// Predefined entries 5, 7 and 9 of a control block, the current database
// of entry 9 given.
struct Pdf {
    std::vector<uint8_t> e5 = std::vector<uint8_t>(64, ' '), e7 = std::vector<uint8_t>(700, ' '),
                         e9 = std::vector<uint8_t>(16, ' ');
    std::vector<uint8_t*> areas = std::vector<uint8_t*>(pdf::COUNT + 1, nullptr);
    pcb* p = nullptr;
    Pdf(pcb* to, const char* db) : p(to) {
        areas[pdf::DB] = e5.data();
        areas[pdf::RUN] = e7.data();
        areas[pdf::SESSION] = e9.data();
        std::memcpy(e9.data() + pdf::cur_db.off, db, 3);
        p->areas = areas.data();
        p->area_count = pdf::COUNT;
    }
    // Takes the entries away from the control block (before it is freed).
    void detach() {
        if (p != nullptr) {
            p->areas = nullptr;
            p->area_count = 0;
        }
        p = nullptr;
    }
    ~Pdf() { detach(); }
};

// The identity of a pcb-shaped record as "AP/VER/TYPE/NAME".
inline std::string identity(const uint8_t* r) {
    return get_text(r, pcb_rec::ap) + "/" + get_text(r, pcb_rec::ver) + "/" +
           std::to_string(r[pcb_rec::ptype]) + "/" + get_text(r, pcb_rec::name);
}

}  // namespace pt
