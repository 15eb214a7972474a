#pragma once
// What belongs to the whole process rather than to one conversion: the environment that
// encoder libraries read and the allocator's tunables. Each program's main sets it once,
// before it starts any thread, so that no job changes the environment while another reads it.
namespace media {

// SVT-AV1 reads its log level from SVT_LOG: errors only, unless the user set a level.
// Blocks of a megabyte and more are mapped by themselves, unless the user tuned the
// allocator (MALLOC_MMAP_THRESHOLD_, or glibc.malloc.mmap_threshold in GLIBC_TUNABLES).
void SetProcessDefaults();

}  // namespace media
