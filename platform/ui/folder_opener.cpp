/*
 * Builds an xdg-open command from a folder path and starts it detached. A test opener, when set,
 * replaces the whole step. Under the simulation, the path from that same command is recorded
 * instead, so it is exactly what the real opener would be given.
 */
#include "platform/ui/folder_opener.h"

#include <filesystem>
#include <mutex>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"
#include "platform/process/process.h"

namespace platform::ui {
namespace {

std::mutex g_mutex;
std::function<bool(const std::string&)> g_opener;
std::vector<std::string> g_simulatedOpened;

}  // namespace

std::vector<std::string> FolderOpenerCommand(const std::string& folder) {
  if (folder.empty()) return {};
  const auto native = platform::fs::ToNativePath(folder);
  // A path with no native form, or an empty one, gives no command, which OpenFolder reports as
  // false.
  if (!native || native->empty()) return {};
  // An absolute path never starts with '-', so the opener cannot take the
  // folder for an option.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(*native, error);
  if (error) return {};
  return {"xdg-open", absolute.lexically_normal().string()};
}

bool OpenFolder(const std::string& folder) {
  std::function<bool(const std::string&)> opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(folder);
  const std::vector<std::string> command = FolderOpenerCommand(folder);
  if (command.empty()) return false;
  if (platform::SimulationRequested()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // command[1] is the absolute, normalised path: a native "a/../b" with working folder /home/u
    // is kept as /home/u/b.
    g_simulatedOpened.push_back(command[1]);
    return true;
  }
  return platform::process::StartDetached(command[0], {command.begin() + 1, command.end()});
}

std::vector<std::string> SimulatedOpenedFolders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_simulatedOpened;
}

void SetFolderOpenerForTesting(std::function<bool(const std::string& folder)> opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace platform::ui
