/*
 * Encodes contiguous I420 pictures to H.264 with libx264, tuned for low latency. Init builds the
 * parameters and opens the encoder. Encode points the input picture at the caller's planes,
 * numbers it, and copies the resulting unit pointers into a fixed array. ResetBitrate changes the
 * rate on the open encoder. param_ keeps the last settings and is the source of the picture size
 * in Encode and of GetParam's values.
 */
#include "encode/X264EncoderImpl.h"

#include <cstring>

#include "common/I420Layout.h"
#include "common/VideoProcessingLog.h"

namespace {

constexpr const char* kFile = "src\\encode\\X264EncoderImpl";
// Used both at setup and again on every bitrate change.
constexpr int kReferenceFrames = 4;
// VBV maximum rate and buffer size in kbit/s, applied at Init; ResetBitrate replaces both.
constexpr int kVbvKbits = 5000;

}  // namespace

X264EncoderImpl::X264EncoderImpl() {
  // Gives param_ defined values, so GetParam before Init reports libx264's defaults.
  x264_param_default(&param_);
  std::memset(&pictureIn_, 0, sizeof(pictureIn_));
  std::memset(&pictureOut_, 0, sizeof(pictureOut_));
  std::memset(nals_, 0, sizeof(nals_));
}

X264EncoderImpl::~X264EncoderImpl() { Close(); }

void X264EncoderImpl::Close() {
  // Closing resets the picture count, so presentation times start again at 0 after a new Init.
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  pictureCount_ = 0;
}

// Low latency above all: every picture leaves the encoder at once, no
// reordering, a key picture with its parameter sets every 25 pictures, and the
// cheapest analysis.
void X264EncoderImpl::ConfigureForStreaming(int width, int height, int bitrate, int fps) {
  // Replaces all of param_, so nothing from earlier calls survives.
  x264_param_default_preset(&param_, "veryfast", "zerolatency");
  param_.i_width = width;
  param_.i_height = height;
  // 0 lets libx264 take its own default rate.
  param_.i_fps_num = static_cast<uint32_t>(fps > 0 ? fps : 0);
  param_.i_fps_den = 1;
  param_.i_threads = 1;
  param_.i_frame_reference = kReferenceFrames;
  // At the fixed rate of 25 pictures per second, this is one key picture per second.
  param_.i_keyint_max = 25;
  param_.i_keyint_min = -250;
  param_.i_scenecut_threshold = 0;
  param_.i_bframe = 0;
  param_.i_bframe_adaptive = X264_B_ADAPT_NONE;
  param_.b_deblocking_filter = 0;
  param_.b_cabac = 0;
  // Parameter sets are repeated before each key picture, so a receiver can join at any key
  // picture.
  param_.b_repeat_headers = 1;
  param_.rc.i_rc_method = X264_RC_ABR;
  param_.rc.i_bitrate = bitrate;
  param_.rc.i_vbv_max_bitrate = kVbvKbits;
  param_.rc.i_vbv_buffer_size = kVbvKbits;
  param_.rc.i_aq_mode = X264_AQ_NONE;
  param_.rc.i_lookahead = 0;
  param_.analyse.intra = 0;
  param_.analyse.inter = 0;
  param_.analyse.b_transform_8x8 = 0;
  param_.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  param_.analyse.b_weighted_bipred = 0;
  param_.analyse.i_me_method = X264_ME_DIA;
  param_.analyse.i_subpel_refine = 0;
  param_.analyse.b_mixed_references = 0;
  param_.analyse.i_trellis = 0;
  // The baseline profile may turn off further features; its return value is not checked.
  x264_param_apply_profile(&param_, "baseline");
}

bool X264EncoderImpl::Init(int width, int height, int bitrate, int fps) {
  // Calling Init again replaces the open encoder.
  Close();
  ConfigureForStreaming(width, height, bitrate, fps);
  encoder_ = x264_encoder_open(&param_);
  if (encoder_ == nullptr) {
    VP_LOG(kFile, "X264EncoderImpl::Init", 1)
        << "x264_encoder_open faild width*height:" << width << "*" << height;
    return false;
  }
  // The planes are the caller's, set picture by picture: nothing to allocate.
  x264_picture_init(&pictureIn_);
  pictureIn_.img.i_csp = X264_CSP_I420;
  pictureIn_.img.i_plane = 3;
  pictureIn_.i_type = X264_TYPE_AUTO;
  // Picture type and quantizer are left to libx264.
  pictureIn_.i_qpplus1 = X264_QP_AUTO;
  return true;
}

bool X264EncoderImpl::Encode(const unsigned char* i420, unsigned int bytes, NalData*& nals,
                             unsigned int& count) {
  // The out-parameters are set before any check, so callers always get a defined count and array.
  count = 0;
  nals = nals_;
  if (encoder_ == nullptr) {
    VP_LOG(kFile, "X264EncoderImpl::Encode", 1) << "x264 is not inited";
    return false;
  }
  // For 640x480 this is 307200 + 2*320*240 = 460800 bytes. Longer buffers are accepted and the
  // extra bytes are ignored.
  const std::size_t pictureBytes = mixta_vp::ContiguousI420Bytes(param_.i_width, param_.i_height);
  if (i420 == nullptr || bytes < pictureBytes) {
    VP_LOG(kFile, "X264EncoderImpl::Encode", 1)
        << "picture too short:" << bytes << " | expected:" << pictureBytes;
    return false;
  }
  const mixta_vp::I420Planes planes =
      mixta_vp::ContiguousI420(i420, param_.i_width, param_.i_height);
  for (int plane = 0; plane < 3; ++plane) {
    // libx264 only reads the picture.
    pictureIn_.img.plane[plane] = const_cast<uint8_t*>(planes.data[plane]);
    pictureIn_.img.i_stride[plane] = planes.stride[plane];
  }
  // With i_fps_den at 1 the timestamps run 0, 1, 2, and so on, one per encoded picture.
  pictureIn_.i_pts = pictureCount_ * param_.i_fps_den;

  x264_nal_t* units = nullptr;
  int unitCount = 0;
  const int result = x264_encoder_encode(encoder_, &units, &unitCount, &pictureIn_, &pictureOut_);
  if (result < 0) {
    VP_LOG(kFile, "X264EncoderImpl::Encode", 1) << "x264_encoder_encode faild:" << result;
    return false;
  }
  // The output array has room for kMaxNals units; a picture with more units is dropped and counts
  // as a failure.
  if (unitCount > kMaxNals) {
    VP_LOG(kFile, "X264EncoderImpl::Encode", 1) << "x264_nal_nums is too large:" << unitCount;
    return false;
  }
  for (int i = 0; i < unitCount; ++i) {
    // Only pointers are copied; the payload stays in libx264's buffers until the next encode.
    nals_[i].data = units[i].p_payload;
    nals_[i].size = units[i].i_payload;
  }
  count = static_cast<unsigned int>(unitCount);
  // Counted only for pictures that produced output without error.
  ++pictureCount_;
  // Also false when the encoder returned no units for this picture.
  return count > 0;
}

bool X264EncoderImpl::ResetBitrate(int bitrate) {
  // The new rate sets the average, the VBV maximum and the VBV buffer alike; 800 makes all three
  // 800 kbit/s.
  if (bitrate <= 0) return false;
  param_.rc.i_bitrate = bitrate;
  param_.rc.i_vbv_max_bitrate = bitrate;
  param_.rc.i_vbv_buffer_size = bitrate;
  param_.rc.i_rc_method = X264_RC_ABR;
  param_.i_frame_reference = kReferenceFrames;
  // param_ keeps the new values even when this fails, so GetParam reports them.
  if (encoder_ == nullptr || x264_encoder_reconfig(encoder_, &param_) < 0) {
    VP_LOG(kFile, "X264EncoderImpl::ResetBitrate", 1) << "ResetBitrate faild:" << bitrate;
    return false;
  }
  VP_LOG(kFile, "X264EncoderImpl::ResetBitrate", 1) << "ResetBitrate success:" << bitrate;
  return true;
}

void X264EncoderImpl::GetParam(int& width, int& height, int& bitrate, int& fps) const {
  width = param_.i_width;
  height = param_.i_height;
  bitrate = param_.rc.i_bitrate;
  // Returns 0 when Init was given a non-positive frame rate.
  fps = static_cast<int>(param_.i_fps_num);
}
