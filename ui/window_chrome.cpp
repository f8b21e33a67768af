#include "ui/window_chrome.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <dwmapi.h>
#include <windows.h>
#endif

namespace QtUi {

void applyDarkTitleBar(QWidget* window, QEvent::Type type)
{
    if (!window || !window->isWindow())
        return;
#ifdef Q_OS_WIN
    const bool native = window->testAttribute(Qt::WA_WState_Created);
    if (type == QEvent::Show && native) {
        const HWND handle = reinterpret_cast<HWND>(window->winId());
        const BOOL dark = TRUE;
        DwmSetWindowAttribute(handle, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof(dark));
        const COLORREF caption = RGB(0x1C, 0x20, 0x21);
        DwmSetWindowAttribute(handle, 35 /* DWMWA_CAPTION_COLOR */, &caption, sizeof(caption));
        const COLORREF text = RGB(0xE8, 0xEE, 0xED);
        DwmSetWindowAttribute(handle, 36 /* DWMWA_TEXT_COLOR */, &text, sizeof(text));
    }
    if ((type == QEvent::Show || type == QEvent::WindowStateChange || type == QEvent::WinIdChange)
        && native && window->isFullScreen()) {
        const HWND handle = reinterpret_cast<HWND>(window->winId());
        const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
        if (!(style & WS_BORDER)) {
            SetWindowLongPtrW(handle, GWL_STYLE, style | WS_BORDER);
            SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
    }
#else
    Q_UNUSED(type);
#endif
}

ShortcutCapture::ShortcutCapture(QWidget* parent)
    : QLineEdit(parent)
{
}

ShortcutCapture::~ShortcutCapture() = default;

bool ShortcutCapture::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

} // namespace QtUi
