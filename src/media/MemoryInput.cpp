#include "media/MemoryInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace media {

namespace {
constexpr int kBufferSize = 4096;
}

TMemoryInput::TMemoryInput(const uint8_t* Data, size_t Size) : Data_(Data), Size_(Data ? Size : 0) {
  LibraryMemoryPtr<uint8_t> buffer(static_cast<uint8_t*>(lib::av_malloc(kBufferSize)));
  if (!buffer) return;
  Io_.reset(lib::avio_alloc_context(buffer.get(), kBufferSize, 0, this, &Read, nullptr, &Seek));
  // The stream owns the buffer from here on, and may have swapped it for another.
  if (Io_) buffer.release();
}

int TMemoryInput::Read(void* Opaque, uint8_t* Buffer, int Wanted) {
  auto* self = static_cast<TMemoryInput*>(Opaque);
  const size_t left = self->Size_ - self->Position_;
  if (left == 0 || Wanted <= 0) return AVERROR_EOF;
  const size_t n = std::min(left, size_t(Wanted));
  std::memcpy(Buffer, self->Data_ + self->Position_, n);
  self->Position_ += n;
  return int(n);
}

int64_t TMemoryInput::Seek(void* Opaque, int64_t Offset, int Whence) {
  auto* self = static_cast<TMemoryInput*>(Opaque);
  const int64_t size = int64_t(self->Size_);
  Whence &= ~AVSEEK_FORCE;
  if (Whence == AVSEEK_SIZE) return size;
  int64_t base = 0;
  if (Whence == SEEK_CUR) base = int64_t(self->Position_);
  else if (Whence == SEEK_END) base = size;
  else if (Whence != SEEK_SET) return AVERROR(EINVAL);
  // Past the end is refused like before the start: reads there could only fail.
  if (Offset < -base || Offset > size - base) return AVERROR(EINVAL);
  self->Position_ = size_t(base + Offset);
  return int64_t(self->Position_);
}

}  // namespace media
