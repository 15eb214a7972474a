#pragma once
// Threads for the video codecs of a job: the CPUs this process may run on, shared among
// the conversions running at once. Audio codecs keep one thread (they are cheap, and
// most have no threading at all).
struct AVCodec;
struct AVCodecContext;

namespace engine_threads {

// CPUs the process may run on (its affinity mask, and at most the CPU time its control
// group grants: a container limited to one CPU may still see every core), at least 1.
int AvailableCpus();
// The CPUs a control group's limit grants, from its "quota period" pair (the cpu.max
// line; "max" or a missing or unreadable figure: no limit, 0); a part of a CPU counts
// as one.
int QuotaCpus(const char* QuotaAndPeriod);
// Threads for each video codec of one of ConversionsAtOnce jobs on Cpus CPUs, at least 1.
int CodecThreadCount(int Cpus, int ConversionsAtOnce);
// Before the codec opens: decoders get frame and slice threading, encoders whatever
// threading they declare (slice, frame or their own); a codec without any keeps one
// thread, since some (H.263) refuse to open with more. Large pictures get fewer threads
// (never fewer than two), so that the pictures the threads hold stay bounded; up to
// 1440p a decoder, or an encoder with frame threads or threads of its own, gets one
// thread more than Count (when Count is above one).
void ApplyCodecThreads(AVCodecContext& Ctx, const AVCodec& Codec, int Count, bool Encoder);

}  // namespace engine_threads
