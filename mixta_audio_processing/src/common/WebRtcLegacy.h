// The legacy C functions of the WebRTC voice-processing modules that this
// library calls, as the shared library of release 0.3 exports them (float
// band-pointer forms). The package installs no headers for them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Echo cancellation.
enum {
  // The values go into MixtaAecConfig.nlpMode and must equal the library's own mode numbers.
  kMixtaAecNlpMostConservative = 0,
  kMixtaAecNlpMoreConservative = 1,
  kMixtaAecNlpConservative = 2,
  kMixtaAecNlpModerate = 3,
  kMixtaAecNlpAggressive = 4,
};

// Passed by value to WebRtcAec_set_config, so the field order and types must match the library's
// struct exactly, or it reads the wrong values.
typedef struct {
  std::int16_t nlpMode;
  std::int16_t skewMode;
  std::int16_t metricsMode;
  int delay_logging;
} MixtaAecConfig;

void* WebRtcAec_Create(void);
void WebRtcAec_Free(void* aecInst);
std::int32_t WebRtcAec_Init(void* aecInst, std::int32_t sampFreq, std::int32_t scSampFreq);
std::int32_t WebRtcAec_BufferFarend(void* aecInst, const float* farend, std::size_t nrOfSamples);
// nearend and out are arrays of numBands band pointers, each band holding nrOfSamples floats.
std::int32_t WebRtcAec_Process(void* aecInst, const float* const* nearend, std::size_t numBands,
                               float* const* out, std::size_t nrOfSamples,
                               std::int16_t msInSndCardBuf, std::int32_t skew);
int WebRtcAec_set_config(void* handle, MixtaAecConfig config);

// Gain control.
enum { kMixtaAgcModeFixedDigital = 3 };

// The same layout rule as MixtaAecConfig applies; the gain code sets all three fields before
// passing the struct.
typedef struct {
  std::int16_t targetLevelDbfs;
  std::int16_t compressionGaindB;
  std::uint8_t limiterEnable;
} MixtaAgcConfig;

// The gain code treats a null return as failure and releases the handle only through
// WebRtcAgc_Free.
void* WebRtcAgc_Create(void);
void WebRtcAgc_Free(void* agcInst);
int WebRtcAgc_Init(void* agcInst, std::int32_t minLevel, std::int32_t maxLevel,
                   std::int16_t agcMode, std::uint32_t fs);
int WebRtcAgc_set_config(void* agcInst, MixtaAgcConfig config);
// Samples go in and out as int16 band pointers, unlike the float forms of the echo and noise
// functions.
int WebRtcAgc_Process(void* agcInst, const std::int16_t* const* inNear, std::size_t numBands,
                      std::size_t samples, std::int16_t* const* out, std::int32_t inMicLevel,
                      std::int32_t* outMicLevel, std::int16_t echo,
                      std::uint8_t* saturationWarning);

// Noise suppression.
typedef struct NsHandleT NsHandle;

// Noise suppression uses an incomplete typed handle, so it cannot be mixed up with the void*
// handles above.
NsHandle* WebRtcNs_Create(void);
void WebRtcNs_Free(NsHandle* nsInst);
int WebRtcNs_Init(NsHandle* nsInst, std::uint32_t fs);
int WebRtcNs_set_policy(NsHandle* nsInst, int mode);
// Analyze takes one frame pointer, while Process takes an array of band pointers.
void WebRtcNs_Analyze(NsHandle* nsInst, const float* spframe);
void WebRtcNs_Process(NsHandle* nsInst, const float* const* spframe, std::size_t numBands,
                      float* const* outframe);

}  // extern "C"
