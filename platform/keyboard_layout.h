#pragma once

// Keyboard layouts through libxkbcommon: which character a key position produces under a layout.

#include <QString>

#include <memory>

namespace Platform {

class KeyboardLayout;
using KeyboardLayoutHandle = std::shared_ptr<const KeyboardLayout>;

// Compiles a layout from XKB rule names ("us", "fr", variant "azerty", ...). Empty names fall back to
// libxkbcommon's defaults (the XKB_DEFAULT_* environment variables, then "us"). Null when the
// layout cannot be compiled.
KeyboardLayoutHandle keyboardLayoutFromNames(const QString &layout, const QString &variant = {},
                                             const QString &model = {}, const QString &options = {});

// The layout the user works with. Until one is installed, the layout named by the environment
// (XKB_DEFAULT_LAYOUT and its companions) or "us". Never null unless no keymap can be compiled at all.
KeyboardLayoutHandle activeKeyboardLayout();
// Installs the active layout (the layout watch does so when the user switches layouts); null restores
// the environment default.
void setActiveKeyboardLayout(KeyboardLayoutHandle layout);

// The character that the key at a PC scan code position produces under the layout with no modifier
// held: exactly one character, or empty for dead keys, keys without text and unknown positions.
QString layoutKeyText(const KeyboardLayout &layout, unsigned int pcScanCode);

// X11 hands out evdev key codes plus 8; evdev codes equal PC set-1 scan codes for the main block.
constexpr unsigned int nativeScanCodeToPc(unsigned int nativeScanCode)
{
    return nativeScanCode >= 8 ? nativeScanCode - 8 : 0;
}

} // namespace Platform
