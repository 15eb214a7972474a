#pragma once
// A 24-bit picture: Width x Height pixels, rows from the top, three bytes per pixel in
// the order blue, green, red, no padding between rows. The engine hands one to the
// custom frame hook and to the previewer; its lock is held while a handler draws on it.
// Free of any user-interface toolkit.
#include <cstdint>
#include <mutex>
#include <vector>

class TBitmap24 {
 public:
  TBitmap24(int Width, int Height);

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  int Stride() const { return Width_ * 3; }  // bytes per row
  uint8_t* Bits() { return Pixels_.data(); }
  const uint8_t* Bits() const { return Pixels_.data(); }
  uint8_t* ScanLine(int Row) { return Pixels_.data() + size_t(Row) * size_t(Stride()); }
  const uint8_t* ScanLine(int Row) const { return Pixels_.data() + size_t(Row) * size_t(Stride()); }

  // Pixel (X, Y) as 0x00RRGGBB, and its setter.
  uint32_t Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, uint32_t Rgb);
  void Fill(uint32_t Rgb);

  // The canvas lock (recursive), usable with std::lock_guard.
  void lock() { Mutex_.lock(); }
  void unlock() { Mutex_.unlock(); }
  bool try_lock() { return Mutex_.try_lock(); }

 private:
  int Width_, Height_;
  std::vector<uint8_t> Pixels_;
  std::recursive_mutex Mutex_;
};
