#pragma once

#include <QByteArray>

namespace TarvoxProject {

// Page-sized buffers passed round during a project load: a reader's workers decode pages into
// them, and the page store gives back those it wrote to its cache file instead of keeping them.
// Memory touched for the first time is costly (the page faults and the kernel's first copy from
// it), and a load passes gigabytes of pages through a few megabytes of buffers in flight.
// At most maxKept buffers (32 MiB) are kept, and only while a load holds a Use; when the last Use
// ends the kept buffers are freed. Every member may be called from any thread.
class PageBuffers {
public:
    static constexpr qsizetype bufferBytes = 32768;
    static constexpr qsizetype maxKept = 1024;

    // A buffer of exactly bufferBytes bytes whose contents are undefined: a kept one while any is.
    static QByteArray take();
    // Keeps the buffer for reuse when it is bufferBytes long, unshared, and a Use lives; else
    // drops it. The caller's array is left empty either way.
    static void give(QByteArray&& buffer);
    // How many buffers are kept now.
    static qsizetype kept();

    // While one lives, given buffers are kept.
    class Use {
    public:
        Use();
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
    };
};

} // namespace TarvoxProject
