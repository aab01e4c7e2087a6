// The restructure of a file through the generated RESTRUCTURE process, and
// the registration of the pseudo applications it runs under.
#pragma once

#include <cstdint>

#include "dict/db.h"

struct arb;
struct pcb;

// The whole restructure of the identity's file (28 bytes; its first 4 are
// cleared): the comparison, the difference records written to diffs (when
// given), the file system's own restructure tried first, then the generated
// process run for the caller p.  A restructure status; after any run that
// did not end with 104260 the old file is left as it was and the new one is
// scratched.
uint32_t db_restruct(pcb* p, uint8_t* ident, arb* msg1, arb* msg2, arb* diffs);

// The APPL record of a pseudo application ("0DN", "0DO") written, or its
// change stamp refreshed.
void touch_appl(const char* ap, const char* ver);

// DB_RESTRUCT called by name: the identity's field; the run's messages go
// to the routine's own message files of the identity's application
// (whatever the call passes in their places, as DD_CMPL by name); the
// difference records to the difference file the call passes, which CALL
// hands over as its open request like every file argument (a 0 word:
// none).
int db_restruct_by_name(pcb* p, uint8_t* ident, const uint8_t* msg1, const uint8_t* msg2, arb* diffs);

// The verify of the identity's file through the generated process: every
// record checked against its dictionary, and (check_files "1") every field
// that names a validation file looked up there; check_blank "0" looks up
// only non-blank values.  The ENTRY status (1220 with warnings), or 0 when
// the run left none.
uint32_t db_vfy(pcb* p, const uint8_t* ident, const char* check_files, const char* check_blank);
int db_vfy_by_name(pcb* p, uint8_t* ident, const uint8_t* check_files, const uint8_t* check_blank);
