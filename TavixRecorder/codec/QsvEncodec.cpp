/*
 * Encodes captured B, G, R, A pictures to H.264 on Intel Quick Sync through the Media SDK.
 * ReConfig opens a hardware session and encoder, fills in the parameters, lets the runtime adjust
 * them, allocates NV12 surfaces in system memory and sizes the output buffer; it must succeed
 * before EncodeFrame or Flush can work. EncodeFrame converts each picture into a free surface, and
 * DoEncodec submits that surface, waits for the result and hands the access unit on as a
 * MemH264Sample. Any failing step of ReConfig tears everything down through Fail and FreeAll,
 * which leaves the encoder not ready.
 */
#include "codec/QsvEncodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/log/logging.h"

namespace {

// AllocateSurfaces adds this async depth to the runtime's suggested surface count.
constexpr mfxU16 kAsyncDepth = 1;
constexpr mfxU16 kGopPicSize = 30;
constexpr mfxU16 kKeyFrameType = MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
// Caps only the derived default rate; an explicit kbps is not held to it.
constexpr unsigned kMaxDefaultKbps = 9000;
constexpr unsigned kMaxRateField = 0xFFFF;

// Rounds up to a multiple: AlignUp(1080, 16) = 1088 and AlignUp(1920, 16) = 1920.
int AlignUp(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

// Capture milliseconds on the encoder's 90 kHz clock and back, exactly.
mfxU64 MillisecondsTo90kHz(int64_t ms) { return ms > 0 ? static_cast<mfxU64>(ms) * 90 : 0; }
// Integer division undoes the multiply by 90 exactly, e.g. 1234 ms becomes 111060 ticks and then
// 1234 ms again; negative times were already mapped to tick 0 on the way in.
int64_t NinetyKHzToMilliseconds(mfxU64 ticks) { return static_cast<int64_t>(ticks / 90); }

// Trims the directory from __FILE__ for the error line; a path with no '/' is printed whole.
const char* SourceFileName() {
  const char* name = std::strrchr(__FILE__, '/');
  return name ? name + 1 : __FILE__;
}

// The availability probe and the encoding session both request API version 1.0.
mfxVersion RequestedVersion() {
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 0;
  return version;
}

}  // namespace

QSVH264::~QSVH264() {
  Release();
  FreeAll();
  outputCallback_ = nullptr;
}

bool QSVH264::IsAvailable() {
  MFXVideoSession session;
  mfxVersion version = RequestedVersion();
  const mfxStatus status = session.Init(MFX_IMPL_HARDWARE_ANY, &version);
  session.Close();
  return status == MFX_ERR_NONE;
}

std::unique_ptr<MFXVideoSession> QSVH264::CreateSession() {
  return std::make_unique<MFXVideoSession>();
}

std::unique_ptr<MFXVideoENCODE> QSVH264::CreateEncoder(MFXVideoSession& session) {
  return std::make_unique<MFXVideoENCODE>(static_cast<mfxSession>(session));
}

// Prints the status with the file name and the caller's __LINE__, then frees everything so the
// object is back in the not-ready state; the Media SDK status itself becomes the int result.
int QSVH264::Fail(mfxStatus status, int line) {
  std::printf("\nMEDIASDK:ERROR: error code %d,\t%s\t%d\n", static_cast<int>(status),
              SourceFileName(), line);
  std::fflush(stdout);
  FreeAll();
  return status;
}

int QSVH264::ReConfig(int /*inWidth*/, int /*inHeight*/, int outWidth, int outHeight, int fps,
                      int kbps) {
  // Releasing first means that reconfiguring a running encoder closes the old session before a new
  // one opens.
  Release();
  // The 0xFFF0 bound keeps the size, once aligned to 16, within the 16-bit frame-info fields; kbps
  // 0 is allowed and selects a derived rate.
  if (outWidth <= 0 || outHeight <= 0 || outWidth > 0xFFF0 || outHeight > 0xFFF0 || fps <= 0 ||
      kbps < 0) {
    return Fail(MFX_ERR_INVALID_VIDEO_PARAM, __LINE__);
  }

  session_ = CreateSession();
  mfxVersion version = RequestedVersion();
  // Only negative statuses fail; positive warnings let setup continue.
  mfxStatus status = session_->Init(MFX_IMPL_HARDWARE_ANY, &version);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);

  encoder_ = CreateEncoder(*session_);
  SetUpParameters(outWidth, outHeight, fps, kbps);

  // Incompatible-parameter warnings mean the runtime adjusted them in place.
  status = encoder_->Query(&parameters_, &parameters_);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);

  mfxFrameAllocRequest request{};
  // The surfaces this request describes must exist before Init.
  status = encoder_->QueryIOSurf(&parameters_, &request);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);
  status = AllocateSurfaces(request);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);

  status = encoder_->Init(&parameters_);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);

  mfxVideoParam current{};
  status = encoder_->GetVideoParam(&current);
  if (status < MFX_ERR_NONE) return Fail(status, __LINE__);
  // A multiplier of 0 counts as 1, so BufferSizeInKB 500 with multiplier 0 gives 500000 bytes per
  // output buffer.
  const mfxU32 multiplier = std::max<mfxU32>(1, current.mfx.BRCParamMultiplier);
  bitstreamLength_ = static_cast<mfxU32>(current.mfx.BufferSizeInKB) * 1000 * multiplier;
  // For example, 1920×1080 falls back to 3110400 bytes.
  if (bitstreamLength_ == 0) {
    // No size reported: room for an uncompressed picture is always enough.
    bitstreamLength_ = static_cast<mfxU32>(outWidth) * static_cast<mfxU32>(outHeight) * 3 / 2;
  }
  // Only MaxLength matters here; DoEncodec sets the data pointer and lengths again for every
  // picture.
  bitstream_ = mfxBitstream{};
  bitstream_.MaxLength = bitstreamLength_;

  outputWidth_ = outWidth;
  outputHeight_ = outHeight;
  // Release and Flush check this flag, and it is set only after every step above has succeeded.
  ready_ = true;
  return MFX_ERR_NONE;
}

void QSVH264::SetUpParameters(int outWidth, int outHeight, int fps, int kbps) {
  // Both blocks are zeroed first so that no field from a previous configuration survives.
  parameters_ = mfxVideoParam{};
  codingOption_ = mfxExtCodingOption{};
  codingOption_.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
  codingOption_.Header.BufferSz = sizeof(codingOption_);
  codingOption_.MaxDecFrameBuffering = 1;
  // parameters_ points at this member array and at codingOption_, so the parameter block is only
  // valid inside this object.
  extensionBuffers_[0] = &codingOption_.Header;

  parameters_.AsyncDepth = kAsyncDepth;
  parameters_.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  parameters_.ExtParam = extensionBuffers_;
  parameters_.NumExtParam = 1;

  mfxInfoMFX& mfx = parameters_.mfx;
  mfx.CodecId = MFX_CODEC_AVC;
  mfx.CodecProfile = MFX_PROFILE_AVC_HIGH;
  mfx.CodecLevel = 0;
  mfx.TargetUsage = MFX_TARGETUSAGE_BEST_SPEED;
  mfx.GopPicSize = kGopPicSize;
  mfx.GopRefDist = 1;
  mfx.GopOptFlag = MFX_GOP_CLOSED;
  mfx.IdrInterval = 0;
  mfx.RateControlMethod = MFX_RATECONTROL_CBR;
  mfx.NumSlice = 1;
  mfx.NumRefFrame = 1;

  mfxFrameInfo& info = mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  // The coded size is aligned to 16 while the crop keeps the real size: 1080 lines become Height
  // 1088 with CropH 1080.
  info.Width = static_cast<mfxU16>(AlignUp(outWidth, 16));
  info.Height = static_cast<mfxU16>(AlignUp(outHeight, 16));
  info.CropX = 0;
  info.CropY = 0;
  info.CropW = static_cast<mfxU16>(outWidth);
  info.CropH = static_cast<mfxU16>(outHeight);
  info.FrameRateExtN = static_cast<mfxU32>(fps);
  info.FrameRateExtD = 1;

  // The rate fields are 16 bits wide: larger rates are held at the field's top.
  unsigned target = kbps != 0
                        ? static_cast<unsigned>(kbps)
                        : std::min(static_cast<unsigned>(outWidth) *
                                           static_cast<unsigned>(outHeight) / 450 +
                                       1000,
                                   kMaxDefaultKbps);
  // For a default at 1920×1080, 2073600 / 450 + 1000 = 5608 kbps, which is under the 9000 cap;
  // MaxKbps is then 5608 × 1.1 = 6168 after truncation.
  target = std::min(target, kMaxRateField);
  const auto maximum =
      std::min(static_cast<unsigned>(static_cast<double>(target) * 1.1), kMaxRateField);
  mfx.TargetKbps = static_cast<mfxU16>(target);
  mfx.MaxKbps = static_cast<mfxU16>(maximum);
}

mfxStatus QSVH264::AllocateSurfaces(const mfxFrameAllocRequest& request) {
  // For example, a suggested count of 3 plus AsyncDepth 1 gives 4 surfaces.
  const int count = request.NumFrameSuggested + parameters_.AsyncDepth;
  // Never smaller than the picture the converter writes.
  const int width =
      AlignUp(std::max<int>(request.Info.Width, parameters_.mfx.FrameInfo.Width), 32);
  const int height =
      AlignUp(std::max<int>(request.Info.Height, parameters_.mfx.FrameInfo.Height), 32);
  // Pitch is a 16-bit field, so a wider row could not be described.
  if (count > 0xFFFF || width > 0xFFFF) return MFX_ERR_INVALID_VIDEO_PARAM;
  const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  surfaces_.assign(static_cast<std::size_t>(count), mfxFrameSurface1{});
  surfaceBuffers_.assign(static_cast<std::size_t>(count), std::vector<mfxU8>(lumaBytes * 12 / 8, 0));
  for (int i = 0; i < count; ++i) {
    mfxFrameSurface1& surface = surfaces_[i];
    // Each surface carries the final frame info, so the encoder reads the aligned size and the
    // crop from it.
    surface.Info = parameters_.mfx.FrameInfo;
    surface.Data.Y = surfaceBuffers_[i].data();
    // NV12 layout: the full Y plane comes first, then one interleaved UV plane half its size, so V
    // sits one byte after U.
    surface.Data.UV = surface.Data.Y + lumaBytes;
    surface.Data.V = surface.Data.UV + 1;
    surface.Data.Pitch = static_cast<mfxU16>(width);
  }
  return MFX_ERR_NONE;
}

// The encoder keeps Locked non-zero on surfaces it still reads, so only an unlocked surface may be
// overwritten; the result is null when every surface is held.
mfxFrameSurface1* QSVH264::FreeSurface() {
  for (mfxFrameSurface1& surface : surfaces_) {
    if (surface.Data.Locked == 0) return &surface;
  }
  return nullptr;
}

int QSVH264::EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool forceKeyFrame) {
  // The surface list is empty until ReConfig succeeds, and again after a release.
  if (surfaces_.empty()) return -2;
  if (!frame || !frame->data || frame->width <= 0 || frame->height <= 0) return MFX_ERR_NULL_PTR;
  mfxFrameSurface1* surface = FreeSurface();
  if (!surface) return MFX_ERR_NOT_ENOUGH_BUFFER;

  // The source stride is width × 4 because rows have no gaps; the converter writes Y and UV with
  // the surface pitch at the configured output size.
  const int converted =
      converter_.ToNV12(frame->data, frame->width * 4, frame->width, frame->height,
                        surface->Data.Y, surface->Data.Pitch, surface->Data.UV,
                        surface->Data.Pitch, outputWidth_, outputHeight_);
  if (converted != 0) return converted;

  surface->Data.TimeStamp = MillisecondsTo90kHz(frame->pts);
  // FrameType 0 lets the GOP structure decide; the control block is shared with Flush, so it is
  // set on every call.
  encodeControl_.FrameType = forceKeyFrame ? kKeyFrameType : 0;
  const mfxStatus status = DoEncodec(surface);
  // A picture the encoder keeps for later is not a failure.
  return status == MFX_ERR_MORE_DATA ? MFX_ERR_NONE : status;
}

int QSVH264::Flush() {
  if (!ready_) return MFX_ERR_NOT_INITIALIZED;
  // Drain requests run with the key-frame type set; EncodeFrame resets FrameType on its next call.
  encodeControl_.FrameType = kKeyFrameType;
  // Each call gives back at most one held picture; the encoder holds no more
  // than it has surfaces.
  for (std::size_t drained = 0; drained <= surfaces_.size(); ++drained) {
    const mfxStatus status = DoEncodec(nullptr);
    // On a null surface, MFX_ERR_MORE_DATA means nothing is left to drain.
    if (status == MFX_ERR_MORE_DATA) return MFX_ERR_NONE;
    if (status != MFX_ERR_NONE) return status;
  }
  return MFX_ERR_NONE;
}

mfxStatus QSVH264::DoEncodec(mfxFrameSurface1* surface) {
  // Each call gets a fresh sample, and the encoder writes straight into that sample's buffer.
  auto sample = std::make_shared<MemH264Sample>(bitstreamLength_);
  bitstream_.Data = sample->Data();
  bitstream_.MaxLength = bitstreamLength_;
  bitstream_.DataOffset = 0;
  bitstream_.DataLength = 0;
  bitstream_.TimeStamp = 0;
  // Cleared so that a call which starts no work is recognised by the missing sync point.
  syncPoint_ = nullptr;

  mfxStatus status = encoder_->EncodeFrameAsync(&encodeControl_, surface, &bitstream_, &syncPoint_);
  // Only a positive warning without a sync point is retried; a busy device pauses 1 ms between
  // tries, and any other warning is retried at once.
  for (int retry = 0; status > MFX_ERR_NONE && !syncPoint_ && retry < kMaxEncodeRetries;
       ++retry) {
    if (status == MFX_WRN_DEVICE_BUSY) {
      TLOG(0) << "Intel Driver MFX_WRN_DEVICE_BUSY";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    status = encoder_->EncodeFrameAsync(&encodeControl_, surface, &bitstream_, &syncPoint_);
  }
  // Without a sync point, an error such as MFX_ERR_MORE_DATA goes back to the caller, and plain
  // success becomes MFX_ERR_UNDEFINED_BEHAVIOR.
  if (!syncPoint_) return status != MFX_ERR_NONE ? status : MFX_ERR_UNDEFINED_BEHAVIOR;

  const mfxStatus synced = session_->SyncOperation(syncPoint_, kSyncWaitMs);
  if (synced != MFX_ERR_NONE) {
    abandonedOutputs_.push_back(std::move(sample));
    return synced;
  }
  // Offset and length are clamped to the buffer, and the data is then moved to the front so that
  // Size() counts from Data().
  const std::size_t begin = std::min<std::size_t>(bitstream_.DataOffset, sample->Capacity());
  const std::size_t length =
      std::min<std::size_t>(bitstream_.DataLength, sample->Capacity() - begin);
  if (begin != 0) std::memmove(sample->Data(), sample->Data() + begin, length);
  sample->SetSize(static_cast<uint32_t>(length));
  sample->SetPts(NinetyKHzToMilliseconds(bitstream_.TimeStamp));
  Deliver(std::move(sample));
  return MFX_ERR_NONE;
}

int QSVH264::Release() {
  // When not ready, this returns -1 and touches nothing.
  if (!ready_) return -1;
  FreeAll();
  return 0;
}

// The encoder is closed before the abandoned buffers and surfaces it may still write to are freed,
// and before the session it belongs to.
void QSVH264::FreeAll() {
  if (encoder_) {
    encoder_->Close();
    encoder_.reset();
  }
  abandonedOutputs_.clear();
  surfaces_.clear();
  surfaceBuffers_.clear();
  if (session_) {
    session_->Close();
    session_.reset();
  }
  // The reset leaves bitstream_ with no pointer into a sample that has already been handed on.
  bitstream_ = mfxBitstream{};
  bitstreamLength_ = 0;
  syncPoint_ = nullptr;
  ready_ = false;
}
