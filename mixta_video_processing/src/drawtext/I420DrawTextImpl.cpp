/*
 * Draws a text caption onto I420 frames with an FFmpeg filter graph: buffer source, then drawtext,
 * then a buffersink limited to I420. The graph is built for one picture size and one text and is
 * reused while both stay the same. Init creates the two ends, ConfigureText links the caption
 * filter between them, and any failure frees the graph so the next call rebuilds it. Output goes
 * into a frame owned here and replaced on each call.
 */
#include "drawtext/I420DrawTextImpl.h"

#include <cstdarg>
#include <sstream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include "common/I420Layout.h"
#include "common/VideoProcessingLog.h"
#include "platform/fs/paths.h"

namespace {

constexpr const char* kFile = "src\\drawtext\\I420DrawTextImpl";
constexpr const char* kFontFileName = "FreeSans.ttf";

// Installed with av_log_set_callback, which silences FFmpeg's log output for the whole process,
// not just for this object.
void DiscardFfmpegLog(void*, int, const char*, va_list) {}

// Backslash-escapes the characters that end a token at one parsing level of a
// filter description (besides quote and backslash, which always are).
std::string Escape(const std::string& value, const char* specialChars) {
  char* escaped = nullptr;
  // On failure the value becomes an empty string.
  if (av_escape(&escaped, value.c_str(), specialChars, AV_ESCAPE_MODE_BACKSLASH, 0) < 0) return {};
  std::string result(escaped);
  av_free(escaped);
  return result;
}

// An option value inside a filter description is read twice: once by the
// graph parser (up to '[', ']', ',' or ';'), then by the filter's option
// parser (up to ':').
std::string EscapeOptionValue(const std::string& value) {
  // The option-parser level is escaped first, then the graph level. For example, "a:b" becomes
  // "a\:b", then "a\\:b". The graph parser reduces that to "a\:b", and the option parser reads
  // "a:b".
  return Escape(Escape(value, ":"), "[],;");
}

// The font file is expected next to the running program's executable.
std::string FontPath() {
  return platform::fs::ParentPath(platform::fs::ProgramFilePath()) + "/" + kFontFileName;
}

}  // namespace

I420DrawTextImpl::I420DrawTextImpl() : frame_(av_frame_alloc()) {
  // Runs for every instance; each one installs the same discarding callback.
  av_log_set_callback(DiscardFfmpegLog);
}

I420DrawTextImpl::~I420DrawTextImpl() {
  FreeGraph();
  av_frame_free(&frame_);
}

// Clearing text_ and the size makes the reuse check in DrawYuvText fail.
void I420DrawTextImpl::FreeGraph() {
  avfilter_graph_free(&graph_);
  source_ = nullptr;
  sink_ = nullptr;
  width_ = 0;
  height_ = 0;
  text_.clear();
}

// Calls FreeGraph first, so an old graph is never left beside the new one.
bool I420DrawTextImpl::Init(int width, int height) {
  FreeGraph();
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) {
    VP_LOG(kFile, "I420DrawTextImpl::Init", 1) << "avfilter_graph_alloc faild";
    FreeGraph();
    return false;
  }
  std::ostringstream sourceArgs;
  // The pixel format is written as its numeric enum value. The time base and aspect ratio are
  // fixed because drawtext with fixed text does not depend on them.
  sourceArgs << "video_size=" << width << "x" << height << ":pix_fmt=" << AV_PIX_FMT_YUV420P
             << ":time_base=1/25:pixel_aspect=1/1";
  int result = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                            sourceArgs.str().c_str(), nullptr, graph_);
  if (result >= 0) {
    result = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                          nullptr, nullptr, graph_);
  }
  if (result >= 0) {
    // Limits the sink to I420, so the output has the same layout as the input.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    result = av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE,
                                 AV_OPT_SEARCH_CHILDREN);
  }
  if (result < 0) {
    VP_LOG(kFile, "I420DrawTextImpl::Init", 1) << "avfilter_graph_create_filter faild:" << result;
    FreeGraph();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool I420DrawTextImpl::ConfigureText(const std::string& text, int fontSize) {
  // A font size of 0 picks one from the width, for example 1280 / 40 = 32. This relies on Init
  // having set width_ beforehand.
  const int size = fontSize != 0 ? fontSize : width_ / 40;
  // The caption is shown as it is: no "%{...}" expansion.
  std::ostringstream description;
  description << "drawtext=text=" << EscapeOptionValue(text)
              << ":expansion=none:x=50:y=50:fontsize=" << size
              << ":fontcolor=green:fontfile=" << EscapeOptionValue(FontPath());
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  int result = AVERROR(ENOMEM);
  if (outputs != nullptr && inputs != nullptr) {
    // "in" is the source's open output and "out" the sink's open input. The description's
    // unlabelled ends are linked to them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    result = avfilter_graph_parse_ptr(graph_, description.str().c_str(), &inputs, &outputs, nullptr);
  }
  // Freed whether parsing succeeded or not; the caller frees the graph on failure.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (result < 0) {
    VP_LOG(kFile, "I420DrawTextImpl::ConfigureText", 1) << "avfilter_graph_parse_ptr faild:" << result;
    return false;
  }
  // Checks the links and negotiates formats; the graph accepts no frames before this step.
  result = avfilter_graph_config(graph_, nullptr);
  if (result < 0) {
    VP_LOG(kFile, "I420DrawTextImpl::ConfigureText", 1) << "avfilter_graph_config faild:" << result;
    return false;
  }
  return true;
}

AVFrame* I420DrawTextImpl::DrawYuvText(AVFrame* frame, const std::string& text, int fontSize) {
  if (!mixta_vp::IsI420Frame(frame) || frame_ == nullptr) return nullptr;
  // The font size is not compared, so a new size with the same text and picture size keeps the old
  // caption size.
  const bool reuse = graph_ != nullptr && frame->width == width_ && frame->height == height_ &&
                     text == text_;
  if (!reuse) {
    if (!Init(frame->width, frame->height)) {
      VP_LOG(kFile, "I420DrawTextImpl::DrawYuvText", 1) << "init faild";
      return nullptr;
    }
    if (!ConfigureText(text, fontSize)) {
      FreeGraph();
      return nullptr;
    }
  }

  // The source takes new references and leaves the caller's frame as it is
  // (even when it is the last picture returned); the caption filter then
  // draws on a copy.
  int result = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (result < 0) {
    VP_LOG(kFile, "I420DrawTextImpl::DrawYuvText", 1) << "av_buffersrc_add_frame faild:" << result;
    FreeGraph();
    return nullptr;
  }
  // Releases the previous result, so a frame returned earlier becomes invalid here.
  av_frame_unref(frame_);
  result = av_buffersink_get_frame(sink_, frame_);
  if (result < 0) {
    VP_LOG(kFile, "I420DrawTextImpl::DrawYuvText", 1) << "av_buffersink_get_frame faild:" << result;
    FreeGraph();
    return nullptr;
  }
  // Stored only after a successful draw, and used by the next reuse check.
  text_ = text;
  return frame_;
}
