// Owner of the message hub; every component keeps a shared_ptr to it.
#pragma once

#include <memory>

#include "hub/any.h"
#include "hub/presenter.h"

class MvpManager {
 public:
  MvpManager() : _presenter(std::make_shared<mvp::Presenter<mvp::any>>()) {}

  std::shared_ptr<mvp::Presenter<mvp::any>> _presenter;
};
