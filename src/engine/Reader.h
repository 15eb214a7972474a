#pragma once
// The reading side of a job: it reads packets from the input containers, corrects their
// times, decodes them and hands what comes out to a sink, in the order the output
// stages are to see it. The single loop's sink runs the output stages at once; a staged
// job's sink queues the items for them (Pipeline.h).
#include <cstdint>
#include <string>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"

// What reading and decoding hand on. Every call happens with the input times of the
// reader's tables as they stand for that item.
class TDecodedSink {
 public:
  virtual ~TDecodedSink() = default;
  virtual void Copy(int IstIndex, const AVPacket& Pkt) = 0;
  // The sink may take Sub (leaving it blank); the reader frees whatever is left.
  virtual void Subtitle(int IstIndex, AVSubtitle& Sub, int64_t Pts) = 0;
  // The frame's references may be taken; the reader unrefs whatever is left.
  virtual void Frame(int IstIndex, AVFrame& Frame, bool StartReached) = 0;
  virtual void Flush(int IstIndex) = 0;  // the stream's decoder is drained
  virtual void Log(int Level, const std::string& Text) = 0;
  virtual void DecodeFailed(const std::string& Text) = 0;
  virtual void PacketDone() = 0;
};

class TReader {
 public:
  // Tables: the input records the reader keeps its times in (the job's own in the
  // single loop, a copy of them on a staged job's reading thread).
  TReader(TCustomFFmpeg& Engine, TStreamTables& Tables, TDecodedSink& Sink) : E(Engine), T(Tables), Sink(Sink) {}

  enum TRead { rHandled, rRetry, rEnded };
  // Reads and handles one packet of input FileIndex; rEnded once the input has no more
  // (its end, or a read error noted for the end of the job).
  TRead Read(int FileIndex);
  // The end of the inputs: every decoder gives up the frames it holds, then each decoded
  // stream's flush.
  void Drain();

 private:
  void HandlePacket(int FileIndex, AVPacket& Pkt);
  void NoteReadEnd(int FileIndex, TInputStreamState& Ist, const AVPacket& Pkt);
  bool OnlyZerosFollow(int FileIndex);
  void CorrectPacketTimes(TInputStreamState& Ist, AVPacket& Pkt);
  void CloseStartGap(TInputStreamState& Ist, AVPacket& Pkt);
  int ProcessPacket(TInputStreamState& Ist, int IstIndex, AVPacket* Pkt);
  int DecodeSubtitle(TInputStreamState& Ist, int IstIndex, AVPacket& Pkt);
  int DecodeFrames(TInputStreamState& Ist, int IstIndex, const AVPacket* Pkt);
  void PaceReading(TInputStreamState& Ist);
  bool InputEnded(int FileIndex, int Result);

  TCustomFFmpeg& E;
  TStreamTables& T;
  TDecodedSink& Sink;
  media::PacketPtr Packet;
};
