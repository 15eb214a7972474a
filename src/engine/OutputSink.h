#pragma once
// The output stages as a sink of the reader: hooks, filters, scaling, encoding and
// writing run at once, on the caller's thread, with the job's own tables. The single
// loop hands the reader this sink; a staged job's output thread hands it the queued items.
#include "engine/FFmpeg.h"
#include "engine/Reader.h"
#include "engine/Runtime.h"

class TOutputSink : public TDecodedSink {
 public:
  TOutputSink(TCustomFFmpeg& Engine, TStreamTables& Tables) : E(Engine), T(Tables) {}

  void Copy(int IstIndex, const AVPacket& Pkt) override { E.CopyPackets(T, Ist(IstIndex), IstIndex, Pkt); }
  void Subtitle(int IstIndex, AVSubtitle& Sub, int64_t Pts) override {
    E.OutputSubtitles(T, Ist(IstIndex), IstIndex, Sub, Pts);
  }
  void Frame(int IstIndex, AVFrame& Frame, bool StartReached) override {
    E.OutputDecodedFrame(T, Ist(IstIndex), IstIndex, &Frame, StartReached);
  }
  void Flush(int IstIndex) override { E.FlushStreamOutputs(T, Ist(IstIndex), IstIndex); }
  void Log(int Level, const std::string& Text) override {
    if (E.LogHandler) E.LogHandler(E, Level, Text);
  }
  void DecodeFailed(const std::string& Text) override { E.DecodeFailed(Text); }
  void PacketDone() override { E.PacketDone(T); }

 private:
  TInputStreamState& Ist(int Index) { return *T.InputStreams[size_t(Index)]; }
  TCustomFFmpeg& E;
  TStreamTables& T;
};
