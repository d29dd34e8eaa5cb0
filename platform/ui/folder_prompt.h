// A modal question for a folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace platform::ui {

class FolderPrompt {
 public:
  virtual ~FolderPrompt() = default;

  // Runs the question modally (a nested event loop). The first selected path
  // with '/' separators, "" when the answer selected nothing; nullopt when the
  // user dismissed the question.
  virtual std::optional<QString> Ask() = 0;
};

// A folder question with this window title. The real one is a QFileDialog
// that opens in the user's videos folder, else the home folder; the
// simulated one answers $TAVIX_SIM_FOLDER (else the temporary folder) at
// once.
std::unique_ptr<FolderPrompt> CreateFolderPrompt(const QString& title);

// Replace the factory (tests); an empty function restores the back end.
void SetFolderPromptFactoryForTesting(
    std::function<std::unique_ptr<FolderPrompt>(const QString& title)> factory);

}  // namespace platform::ui
