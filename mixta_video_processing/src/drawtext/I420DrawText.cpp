/*
 * Public caption drawer that forwards to its implementation; the returned frame is owned by that
 * implementation.
 */
#include "mixta_video_processing/I420DrawText.h"

#include "drawtext/I420DrawTextImpl.h"

I420DrawText::I420DrawText() : impl_(new I420DrawTextImpl) {}

I420DrawText::~I420DrawText() { delete impl_; }

AVFrame* I420DrawText::DrawYuvText(AVFrame* frame, const std::string& text, const int& fontSize) {
  return impl_->DrawYuvText(frame, text, fontSize);
}
