/*
 * Stores the shared MvpManager passed in, moving the pointer so no extra reference is taken.
 */
#include "ViewManager.h"

ViewManager::ViewManager(std::shared_ptr<MvpManager> mvpManager)
    : _mvpManager(std::move(mvpManager)) {}

void ViewManager::Start() {}
