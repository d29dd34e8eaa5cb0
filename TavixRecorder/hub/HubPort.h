// Where a model's messages to the hub go: the post function its options
// carry (tests record or run them there), else the hub's queue (AsyncEmit),
// or, with Emit, the handlers run on the sender's thread.
//
//   struct MyModelOptions { HubPost post; ... };       // empty: the hub
//   MyModel::MyModel(std::shared_ptr<MvpManager> hub, MyModelOptions options)
//       : _port(hub, options.post) {}
//   _port.Post(Model_View_ShowTrayIconMsg, mvp::any(text));
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"

using HubPost = std::function<void(MvpType, mvp::any)>;

class HubPort {
 public:
  explicit HubPort(std::shared_ptr<MvpManager> hub, HubPost post = HubPost())
      : _hub(std::move(hub)), _post(std::move(post)) {}

  void Post(MvpType id, mvp::any value) const {
    if (_post) {
      _post(id, std::move(value));
    } else {
      _hub->_presenter->AsyncEmit(id, std::move(value));
    }
  }

  // Like Post, but without a post function the handlers run at once on the
  // calling thread, so what one thread sends arrives in the order sent.
  void Emit(MvpType id, mvp::any value) const {
    if (_post) {
      _post(id, std::move(value));
    } else {
      _hub->_presenter->Emit(id, std::move(value));
    }
  }

 private:
  std::shared_ptr<MvpManager> _hub;
  HubPost _post;
};
