#pragma once
// A byte stream over bytes in memory, for the demuxer: reads and seeks inside one byte
// range that the caller keeps alive as long as the stream is used.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/LibPtr.h"

namespace media {

class TMemoryInput {
 public:
  TMemoryInput(const uint8_t* Data, size_t Size);
  TMemoryInput(const TMemoryInput&) = delete;
  TMemoryInput& operator=(const TMemoryInput&) = delete;

  // Null when the library could not allocate the stream or its buffer.
  AVIOContext* Context() const { return Io_.get(); }
  int64_t Size() const { return int64_t(Size_); }

 private:
  static int Read(void* Opaque, uint8_t* Buffer, int Wanted);
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence);

  const uint8_t* Data_;
  size_t Size_;
  size_t Position_ = 0;
  IoContextPtr Io_;
};

}  // namespace media
