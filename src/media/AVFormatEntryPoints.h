#pragma once
// The libavformat entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (AVFormatHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
#define AVFORMAT_ENTRY_POINTS(X) \
  X(avformat_alloc_context) \
  X(avformat_open_input) \
  X(avformat_find_stream_info) \
  X(avformat_close_input) \
  X(av_find_input_format) \
  X(avio_size) \
  X(avio_closep) \
  X(avformat_free_context) \
  X(av_read_frame) \
  X(avio_alloc_context) \
  X(avio_context_free) \
  X(av_seek_frame) \
  X(av_dump_format) \
  X(av_guess_format) \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream) \
  X(av_guess_codec) \
  X(avio_open) \
  X(avio_open2) \
  X(av_filename_number_test) \
  X(avformat_write_header) \
  X(av_write_trailer) \
  X(av_codec_get_id) \
  X(av_codec_get_tag) \
  X(av_sdp_create) \
  X(av_pkt_dump_log2) \
  X(avio_seek) \
  X(av_muxer_iterate) \
  X(av_demuxer_iterate) \
  X(avformat_query_codec) /* tests only */ \
  X(av_interleaved_write_frame) \
  X(av_stream_get_side_data) \
  X(av_stream_new_side_data) \

