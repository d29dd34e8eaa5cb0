// A green caption at (50, 50) drawn onto a copy of an I420 picture. The font
// "FreeSans.ttf" is read from the host program's folder.
//
// The first object made silences FFmpeg's own log messages for the whole
// process.
#pragma once

#include <string>

#include "mixta_video_processing/mixta_video_processing_export.h"

struct AVFrame;
class I420DrawTextImpl;

class MIXTA_VIDEO_PROCESSING_EXPORT I420DrawText {
 public:
  I420DrawText();
  ~I420DrawText();
  I420DrawText(const I420DrawText&) = delete;
  I420DrawText& operator=(const I420DrawText&) = delete;

  // The caller's frame is left as it is. fontSize 0 means width / 40; the font
  // size is taken when the picture size or the text changes. The picture
  // returned belongs to this object until its next call; null on a null or
  // non-I420 frame or an error.
  AVFrame* DrawYuvText(AVFrame* frame, const std::string& text, const int& fontSize);

 private:
  I420DrawTextImpl* impl_;
};
