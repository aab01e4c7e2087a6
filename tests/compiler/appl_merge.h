// The APPL file of the runner's installation, shared by every fixture of
// this test program.  The installation tool replaces a file it loads as a
// whole, so a fixture that loaded an APPL file naming only its own
// application would take away the applications that fixtures of earlier
// suites loaded once and still compile against.  Each fixture's APPL text
// is therefore merged with every APPL record loaded before it in this
// program.
#pragma once

#include <string>
#include <vector>

#include "files/brf.h"
#include "tests/support/test_support.h"

namespace vtc {

// After the installation tool has replaced files of the installation: the
// descriptors this process holds are closed, each slot parked, so that a
// file still open here reopens its path at its next access and is refused
// (not mixed up) when the path names another file by now.  The descriptor
// cache's own reset forgets the slots as well, which leaves a file that is
// still open (the session's APPL file) with a slot number that the next
// open hands to another file.
inline void park_descriptors() {
    while (free_fd() != 0) {
    }
}

// Rewrites the APPL text file at `path` to hold its own records and those
// of every earlier APPL text of this program (one per application).
inline void merge_appl(const std::string& path) {
    static std::vector<std::pair<std::string, std::string>> known;  // application, record text
    const std::string text = vt::read_file(path);
    const std::string head = "record\n";
    for (std::size_t at = text.find(head); at != std::string::npos;) {
        const std::size_t next = text.find(head, at + head.size());
        const std::string rec = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const std::size_t ap = rec.find("\nap ");
        const std::string name = ap == std::string::npos ? std::string() : rec.substr(ap + 4, 3);
        bool replaced = false;
        for (auto& [k, r] : known)
            if (k == name) {
                r = rec;
                replaced = true;
            }
        if (!replaced)
            known.emplace_back(name, rec);
        at = next;
    }
    std::string out = "file APPL\n";
    for (const auto& [k, r] : known)
        out += r.back() == '\n' ? r : r + "\n";
    vt::write_file(path, out);
}

}  // namespace vtc
