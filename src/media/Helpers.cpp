/*
 * Implements the shared helpers: printf formatting into a std::string, AVRational arithmetic with
 * 64-bit intermediates, first-delimiter splitting, file size and executable folder lookup through
 * POSIX calls, and the texts for library open errors.
 */
#include "media/Helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "media/AVCodecHlpr.h"
#include "media/AVUtilHlpr.h"

namespace media {

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The first pass only measures the length, and a va_list can be walked only once, so that pass
  // uses a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  // A negative n (an encoding error) or zero gives an empty string.
  if (n > 0) {
    // One extra byte for the terminating zero that vsnprintf writes; it is trimmed afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

int CompareRational(AVRational a, AVRational b) {
  // The products are cross-multiplied in 64 bits. The sign gives the order only when both
  // denominators have the same sign. For example, 1/3 against 1/2 gives 2-3, so -1.
  const int64_t t = int64_t(a.num) * b.den - int64_t(b.num) * a.den;
  return t > 0 ? 1 : (t < 0 ? -1 : 0);
}

// A zero denominator gives an infinity or NaN.
double RationalToDouble(AVRational a) { return a.num / double(a.den); }

AVRational SubtractRational(AVRational a, AVRational b) {
  AVRational r;
  // Example: 1/2 - 1/3 gives a numerator of 3-2 and a denominator of 6, so 1/6. Both parts are
  // kept within int range.
  lib::av_reduce(&r.num, &r.den, int64_t(a.num) * b.den - int64_t(b.num) * a.den,
                 int64_t(a.den) * b.den, 0x7FFFFFFF);
  return r;
}

AVRational DoubleToRational(double d, int max) {
  AVRational r;
  // NaN has no ratio, so it gives {0, 0}.
  if (std::isnan(d)) return {0, 0};
  // Past 2^32 every bound gives {max, 1} anyway; clamping keeps the shift and the
  // numerator in range for huge or infinite values.
  d = std::clamp(d, -0x1p32, 0x1p32);
  // e is about log2|d| and at least 0, so den = 2^(61-e) keeps d*den near 2^61 or below. For
  // example, 0.5 gives e=0, den=2^61 and a numerator of 2^60, which reduces to 1/2.
  const int e = std::max(0, int(std::lround(std::log2(std::fabs(d) + 1e-20))));
  const int64_t den = int64_t(1) << (61 - e);
  // floor(x + 0.5) rounds halves upward before av_reduce bounds both parts by max.
  lib::av_reduce(&r.num, &r.den, int64_t(std::floor(d * double(den) + 0.5)), den, max);
  return r;
}

int ClipInt(int a, int min, int max) { return a < min ? min : (a > max ? max : a); }

void FreePacket(AVPacket* pkt) {
  if (pkt) lib::av_packet_unref(pkt);
}

void SplitFirst(std::string& S, const std::string& Delimiter, bool Remove, std::string& Head) {
  const size_t at = S.find(Delimiter);
  // Example: "a=b=c" with "=" and Remove gives Head "a" and leaves S as "b=c".
  if (at == std::string::npos) {
    Head = S;
    if (Remove) S.clear();
    return;
  }
  Head = S.substr(0, at);
  if (Remove) S.erase(0, at + Delimiter.size());
}

int64_t FileSizeOf(const std::string& Name) {
  struct stat st {};
  // An empty name and any stat failure both give -1.
  if (Name.empty() || stat(Name.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

std::string OpenErrorText(const std::string& Subject, int Code) {
  const char* text;
  // Each known code gets its own text. Any other code falls to the catch-all below.
  if (Code == AVERROR_INVALIDDATA || Code == AVERROR_DEMUXER_NOT_FOUND || Code == AVERROR(EILSEQ))
    text = "%s: Unknown format";
  else if (Code == AVERROR(EDOM))
    text =
        "%s: Incorrect image filename syntax.\r\n"
        "Use '%%d' to specify the image number:\r\n"
        "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
        "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
  else if (Code == AVERROR(EINVAL))
    text = "%s: Error while parsing header";
  else if (Code == AVERROR(ENOMEM))
    text = "%s: memory allocation error occurred";
  else if (Code == AVERROR(EIO) || Code == AVERROR_EOF)
    text = "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
  else if (Code == AVERROR(ENOENT))
    text = "%s: no such file or directory";
  else
    text = nullptr;
  const bool catchAll = text == nullptr;
  if (catchAll) text = "%s: Error while opening file";
  // The buffer holds the format plus the subject. "%s" and each "%%" only shrink when expanded, so
  // snprintf never cuts the text.
  std::string out(std::strlen(text) + Subject.size() + 1, '\0');
  const int n = std::snprintf(out.data(), out.size(), text, Subject.c_str());
  out.resize(std::max(0, n));
  // The catch-all carries the system's reason when the code is a system error.
  if (catchAll && -Code > 0 && -Code < 4096)
    out += std::string(" (") + std::strerror(-Code) + ")";
  return out;
}

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the length it returns bounds the string, and one byte
  // is left spare.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), size_t(n));
  const size_t slash = path.rfind('/');
  // Example: "/usr/bin/tool" gives "/usr/bin". A path with no slash, like a failed readlink, gives
  // ".".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string LibraryFolder() { return ExecutableFolder() + "/LibAV"; }

}  // namespace media
