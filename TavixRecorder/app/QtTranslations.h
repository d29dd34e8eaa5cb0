// Qt's own texts (the buttons and labels of its dialogs, such as the folder
// question's) in the user's language, as the recorder's notices are.
#pragma once

class QTranslator;

// Loads Qt's translation for the user's locale from Qt's translations folder
// and installs it in the application, which owns it; nullptr (logged) when
// there is none for that locale, and Qt then speaks English.
QTranslator* InstallQtTranslations();
