// The native driver's quick restructure, timing statistics and operation
// log.
#include "files/uio.h"

void uio_timer(uio_file*, int, bool) {}
void uio_print_stats(uio_file*) {}
void uio_stats_init() {}
bool uio_log_init(fms_vec*) { return false; }
int u_restruct(lfb*, arb*, fdb*, fdb*) { return 0; }  // the caller rebuilds the file
