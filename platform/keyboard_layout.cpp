#include "platform/keyboard_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <mutex>

namespace Platform {

class KeyboardLayout {
public:
    KeyboardLayout(xkb_context *context, xkb_keymap *keymap) : context_(context), keymap_(keymap) {}
    ~KeyboardLayout()
    {
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    KeyboardLayout(const KeyboardLayout &) = delete;
    KeyboardLayout &operator=(const KeyboardLayout &) = delete;

    xkb_keymap *keymap() const { return keymap_; }

private:
    xkb_context *context_;
    xkb_keymap *keymap_;
};

namespace {

std::mutex activeMutex;
KeyboardLayoutHandle activeLayout;

QByteArray orNull(const QString &text)
{
    return text.toUtf8();
}

} // namespace

KeyboardLayoutHandle keyboardLayoutFromNames(const QString &layout, const QString &variant,
                                             const QString &model, const QString &options)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return {};
    const QByteArray layoutBytes = orNull(layout);
    const QByteArray variantBytes = orNull(variant);
    const QByteArray modelBytes = orNull(model);
    const QByteArray optionsBytes = orNull(options);
    xkb_rule_names names{};
    names.layout = layout.isEmpty() ? nullptr : layoutBytes.constData();
    names.variant = variant.isEmpty() ? nullptr : variantBytes.constData();
    names.model = model.isEmpty() ? nullptr : modelBytes.constData();
    names.options = options.isEmpty() ? nullptr : optionsBytes.constData();
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return {};
    }
    return std::make_shared<const KeyboardLayout>(context, keymap);
}

KeyboardLayoutHandle activeKeyboardLayout()
{
    std::lock_guard lock(activeMutex);
    if (!activeLayout)
        activeLayout = keyboardLayoutFromNames({});
    return activeLayout;
}

void setActiveKeyboardLayout(KeyboardLayoutHandle layout)
{
    std::lock_guard lock(activeMutex);
    activeLayout = std::move(layout);
}

QString layoutKeyText(const KeyboardLayout &layout, unsigned int pcScanCode)
{
    if (pcScanCode == 0)
        return {};
    const xkb_keycode_t keycode = pcScanCode + 8;
    xkb_keymap *keymap = layout.keymap();
    if (keycode < xkb_keymap_min_keycode(keymap) || keycode > xkb_keymap_max_keycode(keymap))
        return {};
    // A fresh state has no modifier held and the first group active, like an all-zero key state.
    xkb_state *state = xkb_state_new(keymap);
    if (!state)
        return {};
    const xkb_keysym_t *symbols = nullptr;
    const int count = xkb_state_key_get_syms(state, keycode, &symbols);
    QString text;
    if (count == 1) {
        // Dead keys have no character of their own.
        const uint32_t character = xkb_keysym_to_utf32(symbols[0]);
        if (character != 0) {
            const QString candidate = QString::fromUcs4(reinterpret_cast<const char32_t *>(&character), 1);
            if (candidate.size() == 1)
                text = candidate;
        }
    }
    xkb_state_unref(state);
    return text;
}

} // namespace Platform
