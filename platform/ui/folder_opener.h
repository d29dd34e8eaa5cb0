// Shows a folder in the desktop's file manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

// Opens the folder (a Windows-form path is mapped first) without waiting for
// the file manager; false when the path does not exist here or nothing could
// be started. The path is one argument of "xdg-open", never a command line.
// The simulation starts nothing and keeps the mapped path.
bool OpenFolder(const std::string& folder);

// The folders the simulation was asked to open, oldest first.
std::vector<std::string> SimulatedOpenedFolders();

// The program and arguments that OpenFolder would start for this folder;
// empty when it maps to nothing.
std::vector<std::string> FolderOpenerCommand(const std::string& folder);

// Replace the opener (tests); an empty function restores the back end.
void SetFolderOpenerForTesting(std::function<bool(const std::string& folder)> opener);

}  // namespace platform::ui
