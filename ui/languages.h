#pragma once

#include <QStringList>

namespace QtUi {

// Interface language codes the program ships translations for, in menu order; "en" is the source language.
QStringList supportedLanguages();

} // namespace QtUi
