// The selection of the current database (RT_SLCT_DB) over a real
// installation: a database whose DATABASE record exists becomes the current
// database of the calling process's predefined fields and the routine
// answers 1; any other id answers 0 and leaves the field as it was.
#include <gtest/gtest.h>

#include <string>

#include "foundation/bytes.h"
#include "process/pi.h"
#include "runtime/rt.h"
#include "tests/process/pi_fixture.h"

namespace {

const std::string DM1 =
    "record\ndb DM1\nap DEM\nver 01\nfms_group DEFAULT\n"
    "disp1_num1 255\ndisp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\n";

int select(pcb* p, const char* id) { return RT_SLCT_DB(p, reinterpret_cast<const uint8_t*>(id)); }
std::string current(const pt::Pdf& f) { return std::string(reinterpret_cast<const char*>(f.e9.data()), 3); }

TEST(RtSelectDatabase, AnExistingDatabaseBecomesCurrentAnyOtherIdChangesNothing) {
    pt::Installation inst({{"DATABASE.rec+", DM1}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    const struct Row {
        const char* before;
        const char* id;
        int answer;
        const char* after;
    } rows[] = {
        {"   ", "DM1", 1, "DM1"},  // the demo's database, from none
        {"DM1", "SYS", 1, "SYS"},  // the system's own, replacing another
        {"DM1", "XX9", 0, "DM1"},  // no such database
        {"SYS", "   ", 0, "SYS"},  // a blank id names none
        {"SYS", "dm1", 0, "SYS"},  // ids are as stored: no case folding
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " <- " + r.id);
        pcb p;
        pt::Pdf f(&p, r.before);
        EXPECT_EQ(select(&p, r.id), r.answer);
        EXPECT_EQ(current(f), r.after);
    }
}

// A process without predefined fields has no current database to set: the
// routine does not answer success for a selection it could not make.
TEST(RtSelectDatabase, AProcessWithoutPredefinedFieldsSelectsNothing) {
    pt::Installation inst({{"DATABASE.rec+", DM1}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    pcb p;
    EXPECT_EQ(select(&p, "DM1"), 0);
}

}  // namespace
