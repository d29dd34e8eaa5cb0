// How the worker of the HTTP library sends one post: libcurl or the simulation.
#pragma once

#include <atomic>
#include <memory>

#include "platform/webcall/webcall.h"

namespace platform::webcall {

struct Outcome {
  HttpTaskCode code = HttpTask_Failed;
  int status = 0;
  std::string error;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the post; returns early with HttpTask_Cancelled once `abort` is set
  // and Wake has been called.
  virtual Outcome Send(const HttpRequestInfo& request, const std::atomic<bool>& abort) = 0;
  // Cuts a waiting Send short; callable from any thread.
  virtual void Wake() {}
};

std::unique_ptr<Transport> MakeCurlTransport();
std::unique_ptr<Transport> MakeSimulatedTransport();

}  // namespace platform::webcall
