// Readers beside a live writer on one native file pair: several real
// reader processes scan along key 0 and look records up by exact key
// while one writer process inserts, deletes, rewrites in place and moves
// records, none of them killed; every entry delivered is checked against
// what the writer can have committed.  Run by the files tests for a minute
// and by bench-native --live for longer.
//
// Records carry their id (key 0, with a tag in front of it for key 1), a
// version, their own length and filler made from the id and the version, so
// that a record read for another key, half rewritten or of a version the
// writer never committed there shows.  Every fourth id is a sentinel: it is
// never touched, so every scan must deliver it and every look-up find it.
// The writer publishes per id the state it is changing to before each
// change and the state it committed after it (shared memory); a reader
// checks against those: a scan delivers ids strictly ascending, each one
// at a version committed no earlier than the scan's start and begun no
// later than its delivery, misses no id that was live and untouched for the
// whole scan and ends at the end of the key (never with another status);
// a look-up answers the record of the id looked for, at such a version, or
// no record only when the id was deleted or being changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nlive {

// Byte layout of a record.
namespace rec {
constexpr std::size_t id = 0, id_len = 8, tag = 8, tag_len = 4, version = 12, length = 20, fill = 22;
}  // namespace rec

// The record of an id at a version: len bytes (at least rec::fill).
std::string record(uint32_t id, uint64_t version, const std::string& tag, std::size_t len);
// The key-0 value of an id: its 8 digits.
std::string id_text(uint32_t id);

// What a record holds, when its bytes are all what record() makes of them.
struct parsed {
    uint32_t id = 0;
    uint64_t version = 0;
};
bool parse(const uint8_t* data, std::size_t len, parsed* out);

struct options {
    std::string dir;          // where the pair is made (must exist)
    int readers = 4;
    double seconds = 60;
    uint32_t ids = 8000;      // the id space; about half the ids are in the file at a time
    uint64_t seed = 1;
};

// What the processes did, and the faults they found.
struct counts {
    uint64_t scans = 0, scan_records = 0, lookups = 0, held_reads = 0;
    uint64_t inserts = 0, deletes = 0, in_place = 0, moved = 0;
    uint64_t faults = 0;
};

struct result : counts {
    std::vector<std::string> fault_texts;  // the first ones, described
    std::string error;                     // the run itself failed: why
};

// Makes the pair in o.dir, runs the readers and the writer for o.seconds,
// then checks the pair against the writer's last state.  No pair may be
// open in the calling process (its children start with its descriptor
// cache).
result run(const options& o);

}  // namespace nlive
