/*
 * Declares the BGRA converter, which wraps one SwsPictureConverter and returns the frame it owns.
 */
#pragma once

#include "convert/SwsPictureConverter.h"

struct AVFrame;

class I420ToBGRAImpl {
 public:
  I420ToBGRAImpl();

  AVFrame* Convert(const AVFrame* frame);
  bool Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

 private:
  mixta_vp::SwsPictureConverter converter_;
};
