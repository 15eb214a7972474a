#pragma once
// Test helper: the decoded pictures of a file's first video stream, luma plane only, so
// that a test can compare what a job wrote with what it read.
#include <cstdint>
#include <string>
#include <vector>

struct TLumaPicture {
  int Width = 0, Height = 0;
  int Format = -1;         // decoded pixel format
  int64_t PtsUs = 0;       // presentation time, microseconds
  std::vector<uint8_t> Y;  // Width x Height, rows from the top
  uint8_t At(int X, int Y_) const { return Y[size_t(Y_) * size_t(Width) + size_t(X)]; }
};

// Every picture in presentation order; empty when the file cannot be read.
std::vector<TLumaPicture> ReadLumaPictures(const std::string& Path);
