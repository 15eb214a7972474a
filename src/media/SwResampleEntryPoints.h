#pragma once
// The libswresample entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (SwResampleHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
#define SWRESAMPLE_ENTRY_POINTS(X) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_free) \
  X(swr_convert) \
  X(swr_set_compensation) \
  X(swr_get_delay) \
  X(swr_inject_silence) \
  X(swr_get_out_samples) \

