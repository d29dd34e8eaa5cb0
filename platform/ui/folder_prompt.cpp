#include "platform/ui/folder_prompt.h"

#include <mutex>

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

#include "platform/backend/simulation.h"

namespace platform::ui {
namespace {

std::mutex g_mutex;
std::function<std::unique_ptr<FolderPrompt>(const QString&)> g_factory;

// The user's videos folder when there is one, else the home folder. Never
// the file system's root: Return answers the folder the dialog shows.
QString StartFolder() {
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QDir(videos).exists()) return videos;
  return QDir::homePath();
}

class DialogFolderPrompt : public FolderPrompt {
 public:
  explicit DialogFolderPrompt(const QString& title) : dialog_(new QFileDialog) {
    dialog_->setDirectory(StartFolder());
    dialog_->setFileMode(QFileDialog::Directory);
    dialog_->setWindowTitle(title);
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
  }
  // The dialog stays to the end of the process: the thread that looks at the
  // folders it lists may be inside a look at a drive that does not answer,
  // and the dialog's end would wait for that thread as long.
  ~DialogFolderPrompt() override { dialog_->hide(); }

  std::optional<QString> Ask() override {
    if (dialog_->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList selected = dialog_->selectedFiles();
    return selected.isEmpty() ? QString() : QDir::fromNativeSeparators(selected.first());
  }

 private:
  QFileDialog* dialog_;
};

class SimulatedFolderPrompt : public FolderPrompt {
 public:
  std::optional<QString> Ask() override {
    const QString folder = qEnvironmentVariable("TAVIX_SIM_FOLDER");
    return folder.isEmpty() ? QDir::tempPath() : folder;
  }
};

}  // namespace

std::unique_ptr<FolderPrompt> CreateFolderPrompt(const QString& title) {
  std::function<std::unique_ptr<FolderPrompt>(const QString&)> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
  }
  if (factory) return factory(title);
  if (platform::SimulationRequested()) return std::make_unique<SimulatedFolderPrompt>();
  return std::make_unique<DialogFolderPrompt>(title);
}

void SetFolderPromptFactoryForTesting(
    std::function<std::unique_ptr<FolderPrompt>(const QString& title)> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace platform::ui
