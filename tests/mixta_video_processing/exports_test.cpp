// The library's interface is exactly its classes, the pack function and the
// log setter: nothing of libx264, FFmpeg or the standard library leaks out.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include "platform/process/process.h"
#include "tests/support/child_process.h"

namespace {

std::set<std::string> ExportedNames(const std::string& library) {
  // With -P, nm prints one symbol per line with the name first. -D with --defined-only limits that
  // to dynamic symbols the library defines itself.
  const auto listing = platform::process::Run("nm", {"-D", "--defined-only", "-P", library},
                                              std::chrono::seconds(30));
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  std::set<std::string> names;
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    // Only the first field of each line, the mangled name, is kept.
    if (fields >> name) names.insert(name);
  }
  return names;
}

std::set<std::string> ClassLife(const std::string& mangledClass) {
  // C1 and C2 are the complete and base constructors, and D1 and D2 the matching destructors. Ev
  // marks no parameters, so "12VideoEncoder" gives "_ZN12VideoEncoderC1Ev" and three more.
  return {"_ZN" + mangledClass + "C1Ev", "_ZN" + mangledClass + "C2Ev",
          "_ZN" + mangledClass + "D1Ev", "_ZN" + mangledClass + "D2Ev"};
}

TEST(VideoProcessingExports, OnlyTheInterfaceIsExported) {
  // The __cxx11 names tie the two string-taking functions to libstdc++'s std::string layout.
  std::set<std::string> expected = {
      // YUV420P_AVFrame2Pack(AVFrame*, std::string&)
      "_Z20YUV420P_AVFrame2PackP7AVFrameRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
      "_Z34SetMixtaVideoProcessingLogCallbackPFvPKciS0_iS0_E",
      "_ZN12VideoEncoder4InitEiiii",
      "_ZN12VideoEncoder6EncodeEPhjRP7NalDataRj",
      "_ZN12VideoEncoder12ResetBitrateEi",
      "_ZNK12VideoEncoder8GetParamERiS0_S0_S0_",
      "_ZN12VideoDecoder6DecodeEPhj",
      "_ZN9I420Scale7ConvertEPhiiii",
      "_ZN9I420Scale7ConvertEP7AVFrameii",
      "_ZN10I420ToBGRA7ConvertEP7AVFrame",
      // I420DrawText::DrawYuvText(AVFrame*, const std::string&, const int&)
      "_ZN12I420DrawText11DrawYuvTextEP7AVFrameRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKi",
  };
  // Five classes with four lifetime symbols each add 20 names to the 11 above, giving 31 in all.
  for (const char* mangledClass :
       {"12VideoEncoder", "12VideoDecoder", "9I420Scale", "10I420ToBGRA", "12I420DrawText"}) {
    const auto life = ClassLife(mangledClass);
    expected.insert(life.begin(), life.end());
  }
  // Set equality fails on any extra export as well as any missing one.
  EXPECT_EQ(ExportedNames(testsupport::BinaryFolder() + "/libmixta_video_processing.so"), expected);
}

}  // namespace
