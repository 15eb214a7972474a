/* An example frame-hook library (option vhook). Its arguments, after the library's own
 * file name:
 *   invert            the first plane becomes 255 minus itself (luma, or every byte of a
 *                     packed 24-bit picture)
 *   box X Y W H       the rectangle of the first plane becomes 235 (8-bit planar formats)
 *   log=PATH          appends "configure <count> <arguments...>", "process <pts> <format>
 *                     <width> <height>" per picture and "release" to PATH
 *   fail              Configure fails
 * Built three times: complete, without Process (HOOK_WITHOUT_PROCESS) and without
 * Configure (HOOK_WITHOUT_CONFIGURE). */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libavutil/pixfmt.h>

#include "engine/FrameHook.h"

typedef struct HookContext {
  int Invert;
  int HasBox;
  int Box[4]; /* x, y, width, height */
  FILE* Log;
} HookContext;

#ifndef HOOK_WITHOUT_CONFIGURE
int Configure(void** Context, int ArgCount, char* Args[]) {
  HookContext* Hook = calloc(1, sizeof *Hook);
  if (!Hook) return -1;
  for (int i = 1; i < ArgCount; ++i) {
    if (strcmp(Args[i], "fail") == 0) {
      free(Hook);
      return -1;
    }
    if (strcmp(Args[i], "invert") == 0) Hook->Invert = 1;
    if (strcmp(Args[i], "box") == 0 && i + 4 < ArgCount) {
      for (int k = 0; k < 4; ++k) Hook->Box[k] = atoi(Args[i + 1 + k]);
      Hook->HasBox = 1;
      i += 4;
    }
    if (strncmp(Args[i], "log=", 4) == 0 && !Hook->Log) Hook->Log = fopen(Args[i] + 4, "a");
  }
  if (Hook->Log) {
    fprintf(Hook->Log, "configure %d", ArgCount);
    for (int i = 0; i < ArgCount; ++i) fprintf(Hook->Log, " %s", Args[i]);
    fputc('\n', Hook->Log);
    fflush(Hook->Log);
  }
  *Context = Hook;
  return 0;
}
#endif

#ifndef HOOK_WITHOUT_PROCESS
void Process(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width, int Height, int64_t Pts) {
  HookContext* Hook = Context;
  /* Without Configure there is no context: invert. */
  const int Invert = Hook ? Hook->Invert : 1;
  if (Hook && Hook->Log) {
    fprintf(Hook->Log, "process %" PRId64 " %d %d %d\n", Pts, PixelFormat, Width, Height);
    fflush(Hook->Log);
  }
  const int RowBytes = PixelFormat == AV_PIX_FMT_BGR24 ? Width * 3 : Width;
  if (Invert)
    for (int y = 0; y < Height; ++y) {
      uint8_t* Row = Picture->data[0] + (ptrdiff_t)y * Picture->linesize[0];
      for (int x = 0; x < RowBytes; ++x) Row[x] = (uint8_t)(255 - Row[x]);
    }
  if (Hook && Hook->HasBox && PixelFormat != AV_PIX_FMT_BGR24)
    for (int y = Hook->Box[1]; y < Hook->Box[1] + Hook->Box[3] && y < Height; ++y)
      for (int x = Hook->Box[0]; x < Hook->Box[0] + Hook->Box[2] && x < Width; ++x)
        if (x >= 0 && y >= 0) Picture->data[0][(ptrdiff_t)y * Picture->linesize[0] + x] = 235;
}
#endif

void Release(void* Context) {
  HookContext* Hook = Context;
  if (!Hook) return;
  if (Hook->Log) {
    fputs("release\n", Hook->Log);
    fclose(Hook->Log);
  }
  free(Hook);
}
