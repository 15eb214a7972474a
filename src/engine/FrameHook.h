/* The contract between the engine and a frame-hook library (option vhook).
 *
 * A hook library is a shared object that exports, with C linkage:
 *   int  Configure(void** Context, int ArgCount, char* Args[]);   optional; 0 = success
 *   void Process(void* Context, FrameHookPicture* Picture, int PixelFormat,
 *                int Width, int Height, int64_t Pts);              required
 *   void Release(void* Context);                                   optional
 * Args[0] is the library's file name exactly as given to vhook, the others are the
 * further vhook tokens; the strings stay valid until Release. Configure may store its
 * own state in *Context, which Process and Release receive. Process changes the picture
 * in place; it gets the picture in the decoder's pixel format (a libavutil AVPixelFormat
 * value) and its presentation time in microseconds. Release is called once when the
 * job ends.
 *
 * Plain C, so that hook libraries written in C can include it. */
#ifndef TESSAVID_ENGINE_FRAMEHOOK_H
#define TESSAVID_ENGINE_FRAMEHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four plane pointers followed by four line sizes (bytes per row of each plane). */
typedef struct FrameHookPicture {
  uint8_t* data[4];
  int linesize[4];
} FrameHookPicture;

typedef int (*FrameHookConfigureFn)(void** Context, int ArgCount, char* Args[]);
typedef void (*FrameHookProcessFn)(void* Context, FrameHookPicture* Picture, int PixelFormat, int Width, int Height,
                                   int64_t Pts);
typedef void (*FrameHookReleaseFn)(void* Context);

#ifdef __cplusplus
}
#endif

#endif /* TESSAVID_ENGINE_FRAMEHOOK_H */
