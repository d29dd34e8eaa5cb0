/*
 * Stores the shared MvpManager handed in, moving the pointer rather than copying it.
 */
#include "ModelManager.h"

ModelManager::ModelManager(std::shared_ptr<MvpManager> mvpManager)
    : _mvpManager(std::move(mvpManager)) {}

void ModelManager::Start() {}
