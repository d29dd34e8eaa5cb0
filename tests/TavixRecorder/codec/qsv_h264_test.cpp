// The Quick Sync encoder against a simulated Media SDK session and encoder,
// and its fallback to libx264 on a machine without Quick Sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/FFmpegEncodec.h"
#include "codec/QsvEncodec.h"
#include "codec/VideoCodecChoice.h"
#include "h264_test_stream.h"

namespace {

using codec_test::ScreenPicture;

// What the simulated Media SDK is told to answer, and what it saw.
struct SimulatedSdk {
  // Answers of the set-up steps.
  mfxStatus initStatus = MFX_ERR_NONE;
  mfxStatus queryStatus = MFX_ERR_NONE;
  mfxStatus queryIOSurfStatus = MFX_ERR_NONE;
  mfxStatus encoderInitStatus = MFX_ERR_NONE;
  mfxStatus getVideoParamStatus = MFX_ERR_NONE;
  // QueryIOSurf reports this value as NumFrameSuggested.
  mfxU16 framesSuggested = 2;
  // GetVideoParam reports this value. The sample capacity test expects 64 * 1000 bytes from it.
  mfxU16 bufferSizeInKB = 64;

  // Answers while encoding.
  int busyAnswers = 0;              // EncodeFrameAsync calls answered "busy" first
  // When set, each picture is locked and kept, and no output comes until EncodeFrameAsync is
  // called without a surface.
  bool holdPictures = false;        // keep pictures until drained
  // SyncOperation returns this status for every sync point.
  mfxStatus syncStatus = MFX_ERR_NONE;

  // What was seen.
  mfxIMPL implementation = 0;
  mfxVersion version{};
  mfxVideoParam queried{};
  mfxExtCodingOption codingOption{};
  mfxU16 extBufferCount = 0;
  mfxVideoParam initialised{};
  int encodeCalls = 0;
  std::vector<mfxU64> timeStamps;
  std::vector<mfxU16> frameTypes;
  // These are copies of the surface structs, so their plane pointers still point into the
  // encoder's buffers.
  std::vector<mfxFrameSurface1> surfacesSeen;
  // Holds the first luma byte, the luma byte at the last visible pixel, and the first U and V
  // bytes of each picture.
  std::vector<uint8_t> firstLuma, lastLuma, firstU, firstV;
  // Held surfaces are released oldest first when drained.
  std::vector<mfxFrameSurface1*> held;
  std::vector<mfxU32> syncWaits;
  int sessionCloses = 0;
  int encoderCloses = 0;
};

// Returns the address of one function-local static. Every call yields the same value, so
// SyncOperation can check that it receives the point Output handed out.
mfxSyncPoint FakeSyncPoint() {
  static int token;
  return reinterpret_cast<mfxSyncPoint>(&token);
}

// Records what Init is given and counts Close calls. It answers every sync with the configured
// status.
class SimulatedSession : public MFXVideoSession {
 public:
  explicit SimulatedSession(SimulatedSdk& sdk) : sdk_(sdk) {}
  mfxStatus Init(mfxIMPL impl, mfxVersion* ver) override {
    sdk_.implementation = impl;
    sdk_.version = *ver;
    return sdk_.initStatus;
  }
  mfxStatus Close() override {
    ++sdk_.sessionCloses;
    return MFX_ERR_NONE;
  }
  mfxStatus SyncOperation(mfxSyncPoint syncp, mfxU32 wait) override {
    EXPECT_EQ(FakeSyncPoint(), syncp);
    sdk_.syncWaits.push_back(wait);
    return sdk_.syncStatus;
  }
  operator mfxSession() override { return nullptr; }

 private:
  SimulatedSdk& sdk_;
};

class SimulatedEncoder : public MFXVideoENCODE {
 public:
  explicit SimulatedEncoder(SimulatedSdk& sdk) : MFXVideoENCODE(nullptr), sdk_(sdk) {}

  // Expects the parameters to be queried in place. The coding-option buffer is captured only when
  // it is the one and only ext buffer; otherwise codingOption stays zeroed and the BufferId check
  // fails.
  mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
    EXPECT_EQ(in, out);
    sdk_.queried = *in;
    sdk_.extBufferCount = in->NumExtParam;
    if (in->NumExtParam == 1 && in->ExtParam && in->ExtParam[0] &&
        in->ExtParam[0]->BufferId == MFX_EXTBUFF_CODING_OPTION) {
      sdk_.codingOption = *reinterpret_cast<mfxExtCodingOption*>(in->ExtParam[0]);
    }
    return sdk_.queryStatus;
  }
  // Echoes the frame info back with a minimum of one frame and the configured suggestion.
  mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* request) override {
    request->Info = par->mfx.FrameInfo;
    request->NumFrameMin = 1;
    request->NumFrameSuggested = sdk_.framesSuggested;
    return sdk_.queryIOSurfStatus;
  }
  mfxStatus Init(mfxVideoParam* par) override {
    sdk_.initialised = *par;
    return sdk_.encoderInitStatus;
  }
  // Returns what Init received plus BufferSizeInKB, which is where the encoder's output buffer
  // size comes from.
  mfxStatus GetVideoParam(mfxVideoParam* par) override {
    *par = sdk_.initialised;
    par->mfx.BufferSizeInKB = sdk_.bufferSizeInKB;
    return sdk_.getVideoParamStatus;
  }
  mfxStatus Close() override {
    ++sdk_.encoderCloses;
    return MFX_ERR_NONE;
  }

  // Counts every call and answers "busy" while busyAnswers lasts. A surface is either held
  // (locked, MORE_DATA) or output at once. A null surface drains: it unlocks and outputs the
  // oldest held surface, and answers MORE_DATA once none remain, which ends the drain.
  mfxStatus EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                             mfxSyncPoint* syncp) override {
    ++sdk_.encodeCalls;
    if (sdk_.busyAnswers > 0) {
      --sdk_.busyAnswers;
      return MFX_WRN_DEVICE_BUSY;
    }
    if (surface) {
      Record(ctrl, *surface);
      if (sdk_.holdPictures) {
        surface->Data.Locked = 1;
        sdk_.held.push_back(surface);
        return MFX_ERR_MORE_DATA;
      }
      return Output(*surface, bs, syncp);
    }
    if (sdk_.held.empty()) return MFX_ERR_MORE_DATA;
    mfxFrameSurface1* next = sdk_.held.front();
    sdk_.held.erase(sdk_.held.begin());
    next->Data.Locked = 0;
    return Output(*next, bs, syncp);
  }

 private:
  // A null ctrl records frame type 0. The last luma index is (CropH - 1) * pitch + CropW - 1; for
  // 1366x768 at pitch 1376 that is 767 * 1376 + 1365 = 1056757.
  void Record(const mfxEncodeCtrl* ctrl, const mfxFrameSurface1& surface) {
    sdk_.timeStamps.push_back(surface.Data.TimeStamp);
    sdk_.frameTypes.push_back(ctrl ? ctrl->FrameType : 0);
    sdk_.surfacesSeen.push_back(surface);
    const mfxFrameInfo& info = surface.Info;
    const std::size_t pitch = surface.Data.Pitch;
    const std::size_t lastRow = static_cast<std::size_t>(info.CropH - 1) * pitch;
    sdk_.firstLuma.push_back(surface.Data.Y[0]);
    sdk_.lastLuma.push_back(surface.Data.Y[lastRow + info.CropW - 1]);
    sdk_.firstU.push_back(surface.Data.UV[0]);
    sdk_.firstV.push_back(surface.Data.V[0]);
  }

  // Writes a fixed 7-byte unit at DataOffset, or answers NOT_ENOUGH_BUFFER if it does not fit. It
  // copies the surface time stamp into the bitstream so the sample's pts can be checked.
  mfxStatus Output(const mfxFrameSurface1& surface, mfxBitstream* bs, mfxSyncPoint* syncp) {
    const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    if (bs->MaxLength < bs->DataOffset + sizeof unit) return MFX_ERR_NOT_ENOUGH_BUFFER;
    std::copy(std::begin(unit), std::end(unit), bs->Data + bs->DataOffset);
    bs->DataLength = sizeof unit;
    bs->TimeStamp = surface.Data.TimeStamp;
    *syncp = FakeSyncPoint();
    return MFX_ERR_NONE;
  }

  SimulatedSdk& sdk_;
};

// Replaces the session and encoder factories so QSVH264's set-up and encoding run against the
// simulations. The session argument is ignored.
class SimulatedQsv : public QSVH264 {
 public:
  explicit SimulatedQsv(SimulatedSdk& sdk) : sdk_(sdk) {}

 protected:
  std::unique_ptr<MFXVideoSession> CreateSession() override {
    return std::make_unique<SimulatedSession>(sdk_);
  }
  std::unique_ptr<MFXVideoENCODE> CreateEncoder(MFXVideoSession& /*session*/) override {
    return std::make_unique<SimulatedEncoder>(sdk_);
  }

 private:
  SimulatedSdk& sdk_;
};

class QsvH264Test : public testing::Test {
 protected:
  // The callback is set once here and survives every later ReConfig and Release in a test.
  QsvH264Test() {
    encoder_.SetOutputCallback(
        [this](std::shared_ptr<MemH264Sample> sample) { samples_.push_back(std::move(sample)); });
  }

  void Configure(int width = 1920, int height = 1080) {
    // The input is always 1920x1080; only the output size varies.
    ASSERT_EQ(0, encoder_.ReConfig(1920, 1080, width, height, 25, 5000));
    ASSERT_TRUE(encoder_.IsReady());
  }

  int Encode(int64_t ptsMs, bool key = false, int width = 1920, int height = 1080) {
    // Every picture uses index 1, so its mark sits at column 8.
    ScreenPicture picture(width, height, 1, ptsMs);
    return encoder_.EncodeFrame(picture.image(), key);
  }

  // sdk_ must be declared before encoder_, because encoder_ is built with a reference to it.
  SimulatedSdk sdk_;
  SimulatedQsv encoder_{sdk_};
  std::vector<std::shared_ptr<MemH264Sample>> samples_;
};

struct ParameterCase {
  int width, height, fps, kbps;
  mfxU16 alignedWidth, alignedHeight, targetKbps, maxKbps;
};

TEST_F(QsvH264Test, ParametersFollowOutputSizeRateAndFrameRate) {
  // MaxKbps is TargetKbps * 11 / 10 truncated: 5608 gives 6168 and 3048 gives 3352. It is capped
  // at 65535, so 60000 gives 65535 rather than 66000. A kbps of 0 lets the encoder pick the target
  // listed. Every aligned width and height in the table is the size rounded up to a multiple of
  // 16, for example 1366 to 1376 and 1080 to 1088.
  const ParameterCase cases[] = {
      {1920, 1080, 25, 5000, 1920, 1088, 5000, 5500},
      {1920, 1080, 25, 0, 1920, 1088, 5608, 6168},
      {3840, 2160, 30, 0, 3840, 2160, 9000, 9900},
      {1280, 720, 25, 0, 1280, 720, 3048, 3352},
      {1366, 768, 60, 0, 1376, 768, 3331, 3664},
      {1920, 1080, 25, 60000, 1920, 1088, 60000, 65535},  // the fields are 16 bits
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.kbps << " kbps");
    SimulatedSdk sdk;
    SimulatedQsv encoder(sdk);
    ASSERT_EQ(0, encoder.ReConfig(c.width, c.height, c.width, c.height, c.fps, c.kbps));

    // Set-up asks for any hardware implementation with API version 1.0.
    EXPECT_EQ(static_cast<mfxIMPL>(MFX_IMPL_HARDWARE_ANY), sdk.implementation);
    EXPECT_EQ(1, sdk.version.Major);
    EXPECT_EQ(0, sdk.version.Minor);

    const mfxVideoParam& p = sdk.initialised;
    const mfxFrameInfo& info = p.mfx.FrameInfo;
    EXPECT_EQ(c.alignedWidth, info.Width);
    EXPECT_EQ(c.alignedHeight, info.Height);
    EXPECT_EQ(0, info.CropX);
    EXPECT_EQ(0, info.CropY);
    // The crop keeps the requested size inside the aligned frame.
    EXPECT_EQ(c.width, info.CropW);
    EXPECT_EQ(c.height, info.CropH);
    EXPECT_EQ(static_cast<mfxU32>(c.fps), info.FrameRateExtN);
    EXPECT_EQ(1u, info.FrameRateExtD);
    EXPECT_EQ(static_cast<mfxU32>(MFX_FOURCC_NV12), info.FourCC);
    EXPECT_EQ(MFX_CHROMAFORMAT_YUV420, info.ChromaFormat);
    EXPECT_EQ(MFX_PICSTRUCT_PROGRESSIVE, info.PicStruct);
    EXPECT_EQ(c.targetKbps, p.mfx.TargetKbps);
    EXPECT_EQ(c.maxKbps, p.mfx.MaxKbps);

    // Fixed settings: one picture in flight, input from system memory, and a closed group of 30
    // pictures with no B pictures (GopRefDist 1). Rate control is constant bit rate, with one
    // slice and one reference frame.
    EXPECT_EQ(1, p.AsyncDepth);
    EXPECT_EQ(MFX_IOPATTERN_IN_SYSTEM_MEMORY, p.IOPattern);
    EXPECT_EQ(static_cast<mfxU32>(MFX_CODEC_AVC), p.mfx.CodecId);
    EXPECT_EQ(100, p.mfx.CodecProfile);
    EXPECT_EQ(0, p.mfx.CodecLevel);
    EXPECT_EQ(7, p.mfx.TargetUsage);
    EXPECT_EQ(30, p.mfx.GopPicSize);
    EXPECT_EQ(1, p.mfx.GopRefDist);
    EXPECT_EQ(MFX_GOP_CLOSED, p.mfx.GopOptFlag);
    EXPECT_EQ(0, p.mfx.IdrInterval);
    EXPECT_EQ(MFX_RATECONTROL_CBR, p.mfx.RateControlMethod);
    EXPECT_EQ(1, p.mfx.NumSlice);
    EXPECT_EQ(1, p.mfx.NumRefFrame);

    // Query must receive exactly one ext buffer, the coding option, with its own size in the
    // header.
    ASSERT_EQ(1, sdk.extBufferCount);
    EXPECT_EQ(static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION), sdk.codingOption.Header.BufferId);
    EXPECT_EQ(sizeof(mfxExtCodingOption), sdk.codingOption.Header.BufferSz);
    EXPECT_EQ(1, sdk.codingOption.MaxDecFrameBuffering);
    EXPECT_EQ(0, sdk.codingOption.RateDistortionOpt);
    EXPECT_EQ(0, sdk.codingOption.NalHrdConformance);
  }
}

TEST_F(QsvH264Test, SurfacesHoldTheAlignedPictureAndGoToTheEncoder) {
  sdk_.framesSuggested = 3;
  Configure(1366, 768);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Encode(i * 40, false, 1366, 768));
  ASSERT_EQ(4u, sdk_.surfacesSeen.size());
  for (const mfxFrameSurface1& surface : sdk_.surfacesSeen) {
    // 1366 is padded to 1376 for the encoder, which is already a multiple of 32.
    EXPECT_EQ(1376, surface.Data.Pitch);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(surface.Data.Pitch) * 768,
              surface.Data.UV - surface.Data.Y);
    EXPECT_EQ(surface.Data.UV + 1, surface.Data.V);
    EXPECT_EQ(1366, surface.Info.CropW);
  }
  // A grey picture (0x80) converts to the same luma in every corner.
  for (std::size_t i = 0; i < sdk_.firstLuma.size(); ++i) {
    EXPECT_NEAR(126, sdk_.firstLuma[i], 2);
    // Checking the bottom-right visible pixel shows that conversion filled the whole crop, not
    // just its start.
    EXPECT_NEAR(126, sdk_.lastLuma[i], 2);
    EXPECT_NEAR(128, sdk_.firstU[i], 2);
    EXPECT_NEAR(128, sdk_.firstV[i], 2);
  }
}

TEST_F(QsvH264Test, PicturesOfAnotherSizeAreScaledIntoTheSurface) {
  Configure(1920, 1080);
  ASSERT_EQ(0, Encode(0, true, 1280, 720));
  ASSERT_EQ(1u, samples_.size());
  // Grey at the surface's bottom-right pixel shows the 1280x720 picture was stretched over the
  // full 1920x1080.
  EXPECT_NEAR(126, sdk_.lastLuma.at(0), 2);
}

struct TimeStampCase {
  int64_t ms;
  mfxU64 ticks;
};

TEST_F(QsvH264Test, MillisecondsAndNinetyKilohertzConvertExactly) {
  // One millisecond is 90 ticks: 4001 ms gives 360090. 123456789 ms gives 11111111010, which needs
  // more than 32 bits. The sample pts shows the ticks convert back to the same milliseconds.
  const TimeStampCase cases[] = {
      {0, 0},       {1, 90},         {9, 810},       {11, 990},
      {33, 2970},   {43, 3870},      {1000, 90000},  {4001, 360090},
      {3600000, 324000000},          {123456789, 11111111010},
  };
  Configure();
  for (const TimeStampCase& c : cases) {
    ASSERT_EQ(0, Encode(c.ms));
    EXPECT_EQ(c.ticks, sdk_.timeStamps.back()) << c.ms << " ms";
    EXPECT_EQ(c.ms, samples_.back()->Pts()) << c.ms << " ms";
  }
  EXPECT_EQ(std::size(cases), samples_.size());
}

TEST_F(QsvH264Test, SampleHoldsTheEncodedBytes) {
  Configure();
  ASSERT_EQ(0, Encode(1000, true));
  ASSERT_EQ(1u, samples_.size());
  const MemH264Sample& sample = *samples_[0];
  // The sample carries exactly the 7 bytes Output wrote.
  ASSERT_EQ(7u, sample.Size());
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 1, 0x65, 0x88, 0x84}),
            std::vector<uint8_t>(sample.Data(), sample.Data() + sample.Size()));
  // Capacity is BufferSizeInKB times 1000: 64 gives 64000.
  EXPECT_EQ(64u * 1000u, sample.Capacity());
}

TEST_F(QsvH264Test, OnlyARequestedKeyPictureIsMarkedIdr) {
  Configure();
  ASSERT_EQ(0, Encode(0, true));
  ASSERT_EQ(0, Encode(40, false));
  ASSERT_EQ(0, Encode(80, false));
  // Record stores 0 when no control is passed, so unrequested pictures must carry frame type 0.
  EXPECT_EQ(std::vector<mfxU16>({0xC1, 0, 0}), sdk_.frameTypes);
}

TEST_F(QsvH264Test, BusyDeviceIsAskedAgainBoundedly) {
  Configure();
  sdk_.busyAnswers = 3;
  // Three busy answers followed by success make four calls and deliver one sample.
  ASSERT_EQ(0, Encode(40));
  EXPECT_EQ(4, sdk_.encodeCalls);
  EXPECT_EQ(1u, samples_.size());

  // A device that stays busy gives the picture up instead of hanging.
  sdk_.encodeCalls = 0;
  sdk_.busyAnswers = 1 << 30;
  EXPECT_EQ(MFX_WRN_DEVICE_BUSY, Encode(80));
  // The first call plus kMaxEncodeRetries retries, after which the busy status is returned and
  // nothing is delivered.
  EXPECT_EQ(QSVH264::kMaxEncodeRetries + 1, sdk_.encodeCalls);
  EXPECT_EQ(1u, samples_.size());
}

TEST_F(QsvH264Test, SyncWaitIsBoundedAndAFailedWaitDeliversNothing) {
  Configure();
  const mfxStatus answers[] = {MFX_WRN_IN_EXECUTION, MFX_ERR_DEVICE_FAILED, MFX_ERR_ABORTED};
  // Each non-success sync status comes back from EncodeFrame unchanged, with no sample.
  for (mfxStatus answer : answers) {
    sdk_.syncStatus = answer;
    EXPECT_EQ(answer, Encode(40));
  }
  EXPECT_TRUE(samples_.empty());
  ASSERT_FALSE(sdk_.syncWaits.empty());
  for (mfxU32 wait : sdk_.syncWaits) {
    EXPECT_EQ(QSVH264::kSyncWaitMs, wait);
    EXPECT_LE(wait, 10000u);
  }
  sdk_.syncStatus = MFX_ERR_NONE;
  // After failed syncs, a successful sync delivers again, so the failures left the encoder usable.
  EXPECT_EQ(0, Encode(80));
  EXPECT_EQ(1u, samples_.size());
}

TEST_F(QsvH264Test, HeldPicturesComeOutAtFlushAndLockedSurfacesAreNotReused) {
  sdk_.holdPictures = true;
  sdk_.framesSuggested = 2;  // three surfaces with the async depth
  Configure();
  EXPECT_EQ(0, Encode(0, true));
  EXPECT_EQ(0, Encode(40));
  EXPECT_EQ(0, Encode(80));
  EXPECT_TRUE(samples_.empty());
  // Every surface is still with the encoder.
  EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, Encode(120));
  EXPECT_EQ(3u, sdk_.surfacesSeen.size());

  // Flush drains the held pictures in arrival order.
  EXPECT_EQ(0, encoder_.Flush());
  ASSERT_EQ(3u, samples_.size());
  EXPECT_EQ(0, samples_[0]->Pts());
  EXPECT_EQ(40, samples_[1]->Pts());
  EXPECT_EQ(80, samples_[2]->Pts());
}

TEST_F(QsvH264Test, ReleaseAnswersWhetherItWasReady) {
  // Release answers -1 when not ready and 0 when it released. EncodeFrame answers -2 when not
  // ready.
  EXPECT_EQ(-1, encoder_.Release());
  EXPECT_EQ(-2, Encode(0));
  EXPECT_NE(0, encoder_.Flush());
  Configure();
  EXPECT_EQ(0, encoder_.Release());
  EXPECT_FALSE(encoder_.IsReady());
  // A Release after Configure closes the encoder and the session once each.
  EXPECT_EQ(1, sdk_.encoderCloses);
  EXPECT_EQ(1, sdk_.sessionCloses);
  EXPECT_EQ(-1, encoder_.Release());
  EXPECT_EQ(-2, Encode(0));

  // ReConfig releases first.
  Configure();
  // The second Configure releases the first, raising the encoder close count to 2.
  Configure();
  EXPECT_EQ(2, sdk_.encoderCloses);
}

struct FailingStep {
  const char* name;
  // Points to the SimulatedSdk status that a step should fail with.
  mfxStatus SimulatedSdk::*answer;
};

TEST_F(QsvH264Test, FailingSetUpStepReportsItsStatus) {
  const FailingStep steps[] = {
      {"session", &SimulatedSdk::initStatus},
      {"query", &SimulatedSdk::queryStatus},
      {"surfaces", &SimulatedSdk::queryIOSurfStatus},
      {"init", &SimulatedSdk::encoderInitStatus},
      {"parameters", &SimulatedSdk::getVideoParamStatus},
  };
  for (const FailingStep& step : steps) {
    SCOPED_TRACE(step.name);
    // A fresh SimulatedSdk per step leaves every other step succeeding, so the failure belongs to
    // that step alone.
    SimulatedSdk sdk;
    sdk.*step.answer = MFX_ERR_UNSUPPORTED;
    SimulatedQsv encoder(sdk);
    testing::internal::CaptureStdout();
    const int result = encoder.ReConfig(1920, 1080, 1920, 1080, 25, 5000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, result);
    EXPECT_FALSE(encoder.IsReady());
    // The printed line carries the status's value, -3 for MFX_ERR_UNSUPPORTED.
    EXPECT_NE(std::string::npos, out.find("\nMEDIASDK:ERROR: error code -3,\t")) << out;
    EXPECT_EQ(-1, encoder.Release());
  }
}

TEST_F(QsvH264Test, WarningsOfSetUpStepsAreAccepted) {
  // Positive warning statuses from set-up must not stop configuration or encoding.
  sdk_.initStatus = MFX_WRN_PARTIAL_ACCELERATION;
  sdk_.queryStatus = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
  sdk_.encoderInitStatus = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
  Configure();
  EXPECT_EQ(0, Encode(0, true));
}

// This machine has no Quick Sync device: the recorder falls back to libx264.
TEST(VideoCodecChoiceTest, WithoutQuickSyncTheLibx264EncoderRecords) {
  // Runs only where Quick Sync is absent, so the real set-up must fail.
  if (QSVH264::IsAvailable()) GTEST_SKIP() << "this machine has Quick Sync";

  QSVH264 hardware;
  testing::internal::CaptureStdout();
  EXPECT_LT(hardware.ReConfig(1920, 1080, 1920, 1080, 25, 5000), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(hardware.IsReady());
  EXPECT_NE(std::string::npos, out.find("MEDIASDK:ERROR")) << out;

  // With no argument, the choice on this machine must be the libx264 encoder.
  std::shared_ptr<VideoCodec> codec = MakePreferredVideoCodec();
  ASSERT_NE(nullptr, std::dynamic_pointer_cast<FFmpegEncodec>(codec));
  std::vector<std::shared_ptr<MemH264Sample>> samples;
  codec->SetOutputCallback(
      [&samples](std::shared_ptr<MemH264Sample> sample) { samples.push_back(std::move(sample)); });
  // The result is not checked here; IsReady on the next line decides.
  codec->ReConfig(1920, 1080, 1920, 1080, 25, 5000);
  ASSERT_TRUE(codec->IsReady());
  for (int i = 0; i < 3; ++i) {
    ScreenPicture picture(1920, 1080, i, i * 40);
    ASSERT_EQ(0, codec->EncodeFrame(picture.image(), i == 0));
  }
  ASSERT_EQ(0, codec->Flush());
  ASSERT_EQ(3u, samples.size());
  // Three pictures stamped 0, 40 and 80 come out in full after Flush.
  EXPECT_EQ(80, samples.back()->Pts());
}

TEST(VideoCodecChoiceTest, QuickSyncIsPreferredWhenAvailable) {
  // The argument forces the choice: true yields QSVH264 and false yields FFmpegEncodec on any
  // machine.
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<QSVH264>(MakePreferredVideoCodec(true)));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<FFmpegEncodec>(MakePreferredVideoCodec(false)));
}

}  // namespace
