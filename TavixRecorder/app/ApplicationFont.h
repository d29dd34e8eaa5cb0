// The font of every window: "黑体" on Windows 7, "Microsoft YaHei UI" on
// anything else (fontconfig substitutes what is installed).
#pragma once

#include <QString>

QString ApplicationFontFamily(const QString& productVersion);

// Logs the product version and the choice, and sets the application font.
void ApplyApplicationFont();
