// The names of a recording's files in the recordings folder:
// "TavixRecorder_YYYY-MM-DD_HH-MM-SS" (local time), with "_2", "_3"... when
// that name was taken, then ".ts" while it is recorded, ".mp4" once saved,
// and ".mp4.part" while the converter writes the MP4.
#pragma once

#include <string>

inline constexpr char kRecordingNamePrefix[] = "TavixRecorder_";
inline constexpr char kTsExtension[] = ".ts";
inline constexpr char kMp4Extension[] = ".mp4";
inline constexpr char kConversionTemporaryExtension[] = ".mp4.part";

// True only for a name the recorder gives: the prefix, the time, an optional
// number from 2 on, and extension, exactly; so that files of the user's own
// in the same folder are never offered, and never removed.
bool IsRecordingName(const std::string& fileName, const std::string& extension);
