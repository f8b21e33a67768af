#pragma once

// Shared pieces around layout-independent shortcut texts: the combined shortcut state, the US-position
// key of a key event and the character a key position gives under a layout. The default tables are
// with the shortcut rules (ui/shortcut_rules.h).

#include "platform/keyboard_layout.h"

#include <QJsonObject>
#include <QString>

class QKeyEvent;

namespace QtUi {

// {"retopo", "bake", "uv", "shared"}: the current bindings of every scope, adopting the old UV
// shortcut settings in legacy when they hold "shortcuts" and cause no conflict.
QJsonObject shortcutState(const QJsonObject &legacy = {});

// The key code of the key the event physically pressed, named by its US position.
int physicalKeyCharacter(const QKeyEvent &event);

// The keyboard layout the user works with.
Platform::KeyboardLayoutHandle currentKeyboardLayout();

// The single character the key at a PC scan code produces under layout with no modifier held; empty
// without a layout, for dead keys and for keys without exactly one character.
QString keyTextForScanCode(unsigned int scanCode, const Platform::KeyboardLayoutHandle &layout);

// The shortcut text with its last key (the part after the last "+") replaced by the upper-case character
// the layout gives that key's US position; unchanged when that key has no single character there.
QString layoutKeyText(const QString &shortcut, const Platform::KeyboardLayoutHandle &layout);

} // namespace QtUi
