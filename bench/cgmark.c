/* Callgrind client requests for the glue-path driver (loaded with ctypes):
   instrumentation starts once the imports are done, and each measured loop
   is bracketed by zeroing the counters and dumping them under its label. */
#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>

void cg_start(void) { CALLGRIND_START_INSTRUMENTATION; }
void cg_zero(void) { CALLGRIND_ZERO_STATS; }
void cg_dump(const char *label) { CALLGRIND_DUMP_STATS_AT(label); }
int cg_running(void) { return RUNNING_ON_VALGRIND; }
