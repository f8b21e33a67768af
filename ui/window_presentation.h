#pragma once

namespace QtUi {

struct WindowPresentation
{
    bool fullscreen = false;
    bool headerVisible = true;
};

} // namespace QtUi
