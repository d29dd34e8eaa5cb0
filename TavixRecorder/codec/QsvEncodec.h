// Hardware H.264 encoding on Intel Quick Sync through the Media SDK
// dispatcher.
#pragma once

#include <mfxvideo++.h>

#include <memory>
#include <vector>

#include "codec/ArgbConverter.h"
#include "codec/VideoCodec.h"

class QSVH264 : public VideoCodec {
 public:
  // A busy device is asked again after a 1 ms pause at most this often; then
  // the picture is given up with MFX_WRN_DEVICE_BUSY.
  static constexpr int kMaxEncodeRetries = 500;
  // Longest wait for one encoded picture.
  static constexpr mfxU32 kSyncWaitMs = 5000;

  QSVH264() = default;
  ~QSVH264() override;

  // True when a hardware session opens (API 1.0); it is closed again at once.
  static bool IsAvailable();

  // The Media SDK status: 0 on success, a negative status from the failing
  // step (with a "MEDIASDK:ERROR" line on standard output) otherwise.
  int ReConfig(int inWidth, int inHeight, int outWidth, int outHeight, int fps,
               int kbps) override;
  // -1 when not ready, else 0.
  int Release() override;
  // -2 before ReConfig; MFX_ERR_NOT_ENOUGH_BUFFER when every surface is still
  // with the encoder; a picture the encoder keeps for later gives 0 and no
  // sample yet.
  int EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool forceKeyFrame) override;
  // Delivers every picture the encoder still holds.
  int Flush() override;

 protected:
  // The Media SDK objects; a test puts simulated ones in their place.
  virtual std::unique_ptr<MFXVideoSession> CreateSession();
  virtual std::unique_ptr<MFXVideoENCODE> CreateEncoder(MFXVideoSession& session);

 private:
  int Fail(mfxStatus status, int line);
  void SetUpParameters(int outWidth, int outHeight, int fps, int kbps);
  mfxStatus AllocateSurfaces(const mfxFrameAllocRequest& request);
  mfxFrameSurface1* FreeSurface();
  // Encodes surface (null drains) and delivers the finished picture.
  mfxStatus DoEncodec(mfxFrameSurface1* surface);
  void FreeAll();

  std::unique_ptr<MFXVideoSession> session_;
  std::unique_ptr<MFXVideoENCODE> encoder_;
  mfxVideoParam parameters_{};
  std::vector<mfxFrameSurface1> surfaces_;
  std::vector<std::vector<mfxU8>> surfaceBuffers_;
  mfxExtCodingOption codingOption_{};
  mfxExtBuffer* extensionBuffers_[1] = {};
  mfxBitstream bitstream_{};
  mfxU32 bitstreamLength_ = 0;
  mfxSyncPoint syncPoint_ = nullptr;
  mfxEncodeCtrl encodeControl_{};
  // Output buffers of pictures whose wait timed out: the device may still
  // write into them, so they live until the encoder is closed.
  std::vector<std::shared_ptr<MemH264Sample>> abandonedOutputs_;
  ArgbConverter converter_;
};
