/*
 * Chooses the application font family from the Windows product version and installs it as the
 * default QApplication font.
 */
#include "app/ApplicationFont.h"

#include <QApplication>
#include <QFont>
#include <QSysInfo>

#include "platform/log/logging.h"

QString ApplicationFontFamily(const QString& productVersion) {
  // Only the first character counts: "7" is Windows 7, "10" is not.
  if (productVersion.startsWith(QLatin1Char('7'))) return QStringLiteral("黑体");
  // An empty or unrecognised version also gets this family.
  return QStringLiteral("Microsoft YaHei UI");
}

void ApplyApplicationFont() {
  const QString version = QSysInfo::productVersion();
  TLOG(1) << "System ProductVersion:" << version.toStdString();
  const QString family = ApplicationFontFamily(version);
  // Tests the chosen family, so the log names what is actually set.
  if (family == QStringLiteral("黑体")) {
    TLOG(1) << "win7系统，选择黑体";
  } else {
    TLOG(1) << "非win7系统，选择微软雅黑";
  }
  QFont font;
  font.setFamily(family);
  QApplication::setFont(font);
}
