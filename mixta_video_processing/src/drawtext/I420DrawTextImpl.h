#pragma once

#include <string>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

class I420DrawTextImpl {
 public:
  I420DrawTextImpl();
  ~I420DrawTextImpl();
  I420DrawTextImpl(const I420DrawTextImpl&) = delete;
  I420DrawTextImpl& operator=(const I420DrawTextImpl&) = delete;

  AVFrame* DrawYuvText(AVFrame* frame, const std::string& text, int fontSize);

  // A new graph with its two ends for pictures of this size.
  bool Init(int width, int height);

 private:
  // The caption filter between the two ends; the graph is ready afterwards.
  bool ConfigureText(const std::string& text, int fontSize);
  // Forgets the graph with the size and text it was built for, so that the
  // next picture rebuilds it.
  void FreeGraph();

  AVFrame* frame_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::string text_;
};
