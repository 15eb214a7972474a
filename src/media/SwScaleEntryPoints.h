#pragma once
// The libswscale entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (SwScaleHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
#define SWSCALE_ENTRY_POINTS(X) \
  X(sws_getContext) \
  X(sws_freeContext) \
  X(sws_scale) \
  X(sws_getCachedContext) \

