#pragma once

namespace Retopo {

// Bridge transfer folders. A lease keeps one folder claimed while the objects read from it live.
class TransferCache {
public:
    class Lease;
};

} // namespace Retopo
