#pragma once

namespace QtUi::AppLanguage {

// Installs Qt's own translations for the current interface language ("translations/qtbase_<code>.qm"
// beside the program), replacing one installed earlier; English installs none.
void installQtTranslator();

} // namespace QtUi::AppLanguage
