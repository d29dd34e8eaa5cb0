/*
 * Encodes ARGB captures to H.264 with libx264 and passes each result on as a sample. ReConfig
 * opens the encoder and an I420 picture at the output size; EncodeFrame converts and sends each
 * capture; DoEncode drains every ready packet into DeliverPacket. With skip pictures enabled, a
 * capture that repeats the previous one may bypass the encoder. pending_ records encoded and
 * skipped pictures in order, so a skip picture is written only after every earlier encoded picture
 * has come out. Flush sends the end of stream and delivers what remains.
 */
#include "codec/FFmpegEncodec.h"

#include <algorithm>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/log/logging.h"

namespace {

constexpr int64_t kBitRate = 5000000;
constexpr int kFrameRate = 25;
constexpr int kGopSize = 30;
constexpr int kFrameAlignment = 32;
// x264 makes 1.5 frame threads per core and each holds pictures of its own;
// beyond 4 they cost memory without keeping up any better at 25 frames/s.
constexpr unsigned kMaxEncoderThreads = 4;

int EncoderThreads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // One and a half threads per core, at least 1 and at most 4: 1 core gives 1, 2 give 3, 8 give 4.
  return static_cast<int>(std::min(kMaxEncoderThreads, std::max(1u, cores * 3 / 2)));
}

std::string ErrorText(int code) {
  char text[1024] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool StartsWith4ByteStartCode(const uint8_t* data, int size) {
  return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

bool StartsWith3ByteStartCode(const uint8_t* data, int size) {
  return size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1;
}

}  // namespace

FFmpegEncodec::~FFmpegEncodec() {
  Release();
  outputCallback_ = nullptr;
}

int FFmpegEncodec::ReConfig(int /*inWidth*/, int /*inHeight*/, int outWidth, int outHeight,
                            int /*fps*/, int /*kbps*/) {
  // Any previous encoder is freed first. The input size, fps and kbps arguments go unused; bit
  // rate and frame rate come from the constants.
  Release();

  codec_ = avcodec_find_encoder_by_name("libx264");
  if (!codec_) {
    TLOG(3) << "avcodec_find_encoder_by_name libx264 error";
    return -1;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) {
    TLOG(3) << "avcodec_alloc_context3 error.";
    return -1;
  }

  // The pictures are written as I420 whatever the encoder lists first.
  const AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
  context_->codec_id = codec_->id;
  context_->codec_type = AVMEDIA_TYPE_VIDEO;
  context_->bit_rate = kBitRate;
  // The peak rate is 10% above the average: 5,500,000 bits/s.
  context_->rc_max_rate = static_cast<int64_t>(static_cast<double>(context_->bit_rate) * 1.1);
  // The encoded size is the size the frames are converted to; an encoder set
  // to any other size would read past the converted planes.
  context_->width = outWidth;
  context_->height = outHeight;
  // Picture time stamps are capture milliseconds.
  context_->time_base = AVRational{1, 1000};
  context_->framerate = AVRational{kFrameRate, 1};
  context_->gop_size = kGopSize;
  // Without B-frames, packets come back in the order the pictures went in, which pending_ relies
  // on.
  context_->max_b_frames = 0;
  context_->pix_fmt = pixelFormat;
  context_->thread_count = EncoderThreads();
  av_opt_set(context_->priv_data, "preset", "medium", 0);
  av_opt_set(context_->priv_data, "profile", "main", 0);

  int result = avcodec_open2(context_, codec_, nullptr);
  if (result < 0) {
    TLOG(3) << "avcodec_open2 error:" << ErrorText(result);
    // Each failure frees what was made so far and leaves ready_ false.
    FreeEncoder();
    return result;
  }

  frame_ = av_frame_alloc();
  if (!frame_) {
    TLOG(3) << "av_frame_alloc error.";
    FreeEncoder();
    return AVERROR(ENOMEM);
  }
  frame_->format = pixelFormat;
  frame_->width = outWidth;
  frame_->height = outHeight;
  // The buffer uses 32-byte alignment. Line sizes may exceed the width, and the conversion honours
  // them by taking them as strides.
  result = av_frame_get_buffer(frame_, kFrameAlignment);
  if (result < 0) {
    TLOG(3) << "av_frame_get_buffer error." << ErrorText(result);
    FreeEncoder();
    return result;
  }
  result = av_frame_make_writable(frame_);
  if (result < 0) {
    TLOG(3) << "av_frame_make_writable error." << ErrorText(result);
    FreeEncoder();
    return result;
  }

  packet_ = av_packet_alloc();
  if (!packet_) {
    TLOG(3) << "av_packet_alloc error.";
    FreeEncoder();
    return AVERROR(ENOMEM);
  }

  outputWidth_ = outWidth;
  outputHeight_ = outHeight;
  // The skip setting is read here, so a change applies from the next ReConfig; the counters, the
  // writer and the queue restart at the new size.
  skipPictures_ = skipPicturesWanted_;
  skipWriter_ = SkipPictureWriter(outWidth, outHeight);
  writtenPictures_ = 0;
  lastWasEncoded_ = false;
  pending_.clear();
  ready_ = true;
  const char* formatName = av_get_pix_fmt_name(pixelFormat);
  TLOG(1) << "init ffmpeg libx264 success." << " | Pixfomt:" << (formatName ? formatName : "")
          << " | OutputWidth:" << outputWidth_ << " | OutputHeight:" << outputHeight_;
  return 0;
}

int FFmpegEncodec::Release() {
  if (ready_) {
    TLOG(1) << "Release FFmpegEncodec";
  }
  FreeEncoder();
  ready_ = false;
  return 0;
}

void FFmpegEncodec::FreeEncoder() {
  // These free functions null the pointers, so FreeEncoder can run more than once.
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  codec_ = nullptr;
}

int FFmpegEncodec::EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool /*forceKeyFrame*/) {
  if (!ready_ || !frame || !frame->data || frame->width <= 0 || frame->height <= 0) return -1;

  // Key frames are counted over every written picture: libx264 sees only
  // the pictures it encodes.
  const bool keyFrameDue = writtenPictures_ % kGopSize == 0;
  // A picture is skipped only when it repeats the previous one, is not due as a key frame, the
  // previous written picture was encoded and the writer knows the stream, so two skips never
  // follow each other.
  if (skipPictures_ && frame->repeatsPrevious && !keyFrameDue && lastWasEncoded_ &&
      skipWriter_.KnowsStream()) {
    pending_.push_back({true, frame->pts});
    ++writtenPictures_;
    lastWasEncoded_ = false;
    DeliverSkipPictures();
    return 0;
  }

  // The encoder may still hold a reference to the last picture's planes.
  int result = av_frame_make_writable(frame_);
  if (result < 0) {
    TLOG(2) << "av_frame_make_writable error." << ErrorText(result);
    return result;
  }
  frame_->pts = frame->pts;
  frame_->pict_type = skipPictures_ && keyFrameDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  // Source rows are taken as packed, width x 4 bytes apart, and scaled to the output size when the
  // capture's size differs.
  result = converter_.ToI420(frame->data, frame->width * 4, frame->width, frame->height,
                             frame_->data[0], frame_->linesize[0], frame_->data[1],
                             frame_->linesize[1], frame_->data[2], frame_->linesize[2],
                             outputWidth_, outputHeight_);
  if (result != 0) {
    TLOG(2) << "ARGB2YUV420 error.";
    return result;
  }
  // Noted before sending: libx264 may give the picture back at once.
  pending_.push_back({false, frame->pts});
  bool accepted = false;
  result = DoEncode(frame_, &accepted);
  // A refused picture leaves the queue and the count unchanged.
  if (!accepted) pending_.pop_back();
  lastWasEncoded_ = accepted;
  if (accepted) ++writtenPictures_;
  return result;
}

int FFmpegEncodec::Flush() {
  if (!ready_) return -1;
  // A null frame puts the encoder into draining, so every held picture comes out; skip entries
  // queued behind them are delivered afterwards.
  const int result = DoEncode(nullptr);
  DeliverSkipPictures();
  return result;
}

int FFmpegEncodec::DoEncode(AVFrame* frame, bool* accepted) {
  int result = avcodec_send_frame(context_, frame);
  if (accepted) *accepted = result >= 0;
  if (result < 0) {
    TLOG(2) << "avcodec_send_frame error." << ErrorText(result);
    return result;
  }
  for (;;) {
    result = avcodec_receive_packet(context_, packet_);
    // EAGAIN means the encoder wants more input and EOF that draining is complete; both end the
    // call with success.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result < 0) {
      TLOG(2) << "avcodec_receive_packet error." << ErrorText(result);
      return result;
    }
    DeliverPacket(*packet_);
    av_packet_unref(packet_);
  }
}

// Every packet is one access unit with its own time stamp (a key frame comes
// with its parameter sets in front), so each is delivered as it comes.
void FFmpegEncodec::DeliverPacket(const AVPacket& packet) {
  if (!packet.data || packet.size <= 0) return;
  // A packet starting with a three-byte start code is copied one byte further in, into a buffer
  // one byte longer. One already starting with a four-byte code, or with neither, is copied
  // unchanged.
  const bool needsLongStartCode = !StartsWith4ByteStartCode(packet.data, packet.size) &&
                                  StartsWith3ByteStartCode(packet.data, packet.size);
  const std::size_t prefix = needsLongStartCode ? 1 : 0;
  const std::size_t length = prefix + static_cast<std::size_t>(packet.size);

  auto sample = std::make_shared<MemH264Sample>(length);
  std::copy(packet.data, packet.data + packet.size, sample->Data() + prefix);
  sample->SetSize(static_cast<uint32_t>(length));
  sample->SetPts(packet.pts);
  if (skipPictures_) {
    skipWriter_.Observe(packet.data, static_cast<std::size_t>(packet.size));
    // Without B-frames libx264 gives pictures back in the order it got them.
    if (!pending_.empty() && !pending_.front().skip) pending_.pop_front();
  }
  Deliver(std::move(sample));
  DeliverSkipPictures();
}

void FFmpegEncodec::DeliverSkipPictures() {
  // Stops at the first encoded entry, since that picture is still inside the encoder.
  while (!pending_.empty() && pending_.front().skip) {
    const std::vector<uint8_t> picture = skipWriter_.Write();
    if (!picture.empty()) {
      auto sample = std::make_shared<MemH264Sample>(picture.size());
      std::copy(picture.begin(), picture.end(), sample->Data());
      sample->SetSize(static_cast<uint32_t>(picture.size()));
      sample->SetPts(pending_.front().pts);
      Deliver(std::move(sample));
    } else {
      TLOG(2) << "skip picture not written. | pts:" << pending_.front().pts;
    }
    pending_.pop_front();
  }
}
