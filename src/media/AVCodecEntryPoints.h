#pragma once
// The libavcodec entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (AVCodecHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
#define AVCODEC_ENTRY_POINTS(X) \
  X(avcodec_get_name) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(avcodec_free_context) \
  X(av_bsf_free) \
  X(avcodec_alloc_context3) \
  X(avcodec_parameters_to_context) \
  X(avcodec_parameters_from_context) \
  X(avcodec_find_decoder) \
  X(avcodec_find_encoder) \
  X(avcodec_open2) \
  X(avcodec_close) \
  X(avcodec_parameters_copy) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(avcodec_decode_subtitle2) \
  X(avsubtitle_free) \
  X(av_packet_ref) \
  X(av_packet_rescale_ts) \
  X(avcodec_is_open) \
  X(av_bsf_get_by_name) \
  X(av_bsf_alloc) \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_find_decoder_by_name) \
  X(av_codec_iterate) \
  X(av_codec_is_encoder) \
  X(av_codec_is_decoder) \
  X(avcodec_send_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_encode_subtitle) \
  X(av_packet_get_side_data) \
  X(av_new_packet) \
  X(av_bsf_init) \
  X(av_bsf_send_packet) \
  X(av_bsf_receive_packet) \
  X(avcodec_descriptor_get) \

