/* A stand-in libavformat for the loader tests: it exports a dummy for every entry point
   of the binding's list except one. The build renames that one entry with
   -D<entry>=<entry>_missing, so exactly that name is absent. Nothing ever calls these. */
#include "media/AVFormatEntryPoints.h"

#define DUMMY_ENTRY(name) void name(void) {}
AVFORMAT_ENTRY_POINTS(DUMMY_ENTRY)
