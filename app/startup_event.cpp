#include "app/startup_event.h"

#include <QLocalSocket>

namespace Startup {

namespace {
constexpr int connectWaitMs = 2000;
}

bool signalStartupEvent(const QString& name)
{
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(connectWaitMs))
        return false;
    socket.write("ready\n");
    const bool written = socket.waitForBytesWritten(connectWaitMs);
    socket.disconnectFromServer();
    return written;
}

} // namespace Startup
