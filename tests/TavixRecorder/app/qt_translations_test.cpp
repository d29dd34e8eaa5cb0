// The folder question's dialog speaks the user's language: Qt's own texts
// (its buttons and labels) come from Qt's translations for the user's locale.
#include "app/QtTranslations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include "platform/ui/folder_prompt.h"
#include "tests/support/scoped_environment.h"

namespace {

// The texts of the buttons and labels the folder question shows, read from
// the real dialog while it asks; the dialog is then dismissed.
QStringList FolderQuestionTexts() {
  const std::unique_ptr<platform::ui::FolderPrompt> prompt =
      platform::ui::CreateFolderPrompt(QStringLiteral("请您选择磁盘空间大于3G的磁盘"));
  QStringList texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(window);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->isVisible()) texts << button->text();
      }
      for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible()) texts << label->text();
      }
      poll.stop();
      dialog->reject();
    }
  });
  poll.start(20);
  EXPECT_EQ(prompt->Ask(), std::nullopt);
  return texts;
}

struct LanguageCase {
  const char* locale;
  QStringList shown;    // among the dialog's texts
  QStringList missing;  // nowhere among them
};

TEST(QtTranslations, TheFolderQuestionSpeaksTheUsersLanguage) {
  const LanguageCase cases[] = {
      {"zh_CN.UTF-8",
       {QStringLiteral("选择(&C)"), QStringLiteral("取消"), QStringLiteral("目录：")},
       {QStringLiteral("&Choose"), QStringLiteral("Cancel"), QStringLiteral("Directory:")}},
      {"en_US.UTF-8",
       {QStringLiteral("&Choose"), QStringLiteral("Cancel"), QStringLiteral("Directory:")},
       {QStringLiteral("取消")}},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.locale);
    const testsupport::ScopedEnvironment locale("LC_ALL", c.locale);
    QTranslator* translator = InstallQtTranslations();
    const QStringList texts = FolderQuestionTexts();
    for (const QString& text : c.shown) {
      EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in "
                                        << texts.join(QStringLiteral(" | ")).toStdString();
    }
    for (const QString& text : c.missing) {
      EXPECT_FALSE(texts.contains(text)) << text.toStdString();
    }
    if (translator != nullptr) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
}

}  // namespace
