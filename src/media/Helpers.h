#pragma once
// Header-level helpers of the media libraries, and string and file helpers shared by
// the engine and the component.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

namespace media {

// printf-style formatting into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

int CompareRational(AVRational a, AVRational b);  // 1, 0 or -1
double RationalToDouble(AVRational a);
AVRational SubtractRational(AVRational a, AVRational b);
AVRational DoubleToRational(double d, int max);
int ClipInt(int a, int min, int max);
void FreePacket(AVPacket* pkt);  // releases the packet's payload, keeps the packet

// Head is the text before the first Delimiter (all of S when there is none); with
// Remove, S keeps only the text after the delimiter (nothing when there is none).
void SplitFirst(std::string& S, const std::string& Delimiter, bool Remove, std::string& Head);

// Size of a file in bytes, -1 when it does not exist.
int64_t FileSizeOf(const std::string& Name);

// The text for a negative library error code met while opening Subject.
std::string OpenErrorText(const std::string& Subject, int Code);

// The folder of the running executable, and the LibAV folder beside it.
std::string ExecutableFolder();
std::string LibraryFolder();

}  // namespace media
