// Qt's own texts in the window's language: the buttons of the message and question boxes, the
// file dialogs, the edits' context menus. The window is Russian whatever the workstation's
// locale, so these are Russian too (Debian ships them in qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace fnstand::gui {

// Loads Qt's Russian translations into `app` and makes Russian the default locale (the date
// pickers' calendar). False, after a line on stderr, when the translations are not installed:
// the window then works with Qt's English texts.
bool installRussianTranslations(QCoreApplication& app);

}  // namespace fnstand::gui
