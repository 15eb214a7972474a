#pragma once
// The libavutil entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (AVUtilHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
#define AVUTIL_ENTRY_POINTS(X) \
  X(av_log_set_callback) \
  X(av_log_get_level) \
  X(av_log_set_level) \
  X(av_log) \
  X(av_reduce) \
  X(av_rescale_q) \
  X(av_rescale) \
  X(av_strdup) \
  X(av_malloc) \
  X(av_mallocz) \
  X(av_free) \
  X(av_freep) \
  X(av_dict_get) \
  X(av_dict_set) \
  X(av_dict_free) \
  X(av_frame_free) \
  X(av_frame_alloc) \
  X(av_audio_fifo_free) \
  X(av_parse_time) \
  X(av_log_default_callback) /* tests only */ \
  X(av_get_pix_fmt_name) \
  X(av_channel_layout_default) \
  X(av_channel_layout_describe) \
  X(av_channel_layout_uninit) \
  X(av_opt_find) \
  X(av_gettime) \
  X(av_frame_get_buffer) \
  X(av_opt_get_int) \
  X(av_audio_fifo_alloc) \
  X(av_frame_unref) \
  X(av_get_picture_type_char) \
  X(av_dict_copy) \
  X(av_frame_make_writable) \
  X(av_opt_set) \
  X(av_opt_get) \
  X(av_parse_video_rate) \
  X(av_parse_video_size) \
  X(av_get_pix_fmt) \
  X(av_get_sample_fmt) \
  X(av_get_pix_fmt_string) \
  X(av_get_sample_fmt_string) \
  X(av_pix_fmt_desc_get) \
  X(av_get_sample_fmt_name) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_compare) \
  X(av_opt_set_int) \
  X(av_opt_get_sample_fmt) \
  X(av_opt_get_chlayout) \
  X(av_sample_fmt_is_planar) \
  X(av_get_bytes_per_sample) \
  X(av_samples_get_buffer_size) \
  X(av_samples_fill_arrays) \
  X(av_samples_set_silence) \
  X(av_audio_fifo_write) \
  X(av_audio_fifo_read) \
  X(av_audio_fifo_size) \
  X(av_frame_ref) \
  X(av_frame_copy) \
  X(av_image_copy) \
  X(av_frame_clone) \
  X(av_frame_is_writable) \
  X(av_frame_copy_props) \
  X(av_frame_move_ref) \
  X(av_opt_set_bin) \
  X(av_opt_next) \
  X(av_strerror) \
  X(av_dynarray_add) \
  X(av_frame_remove_side_data) \

