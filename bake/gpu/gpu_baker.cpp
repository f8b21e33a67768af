#include "bake/gpu/gpu_baker.h"

#include "bake/model/helpers.h"

#include <stdexcept>

namespace Bake {

void GpuBaker::create()
{
    // No Direct3D 12 device can be made in this build: no adapter offers ray queries.
    if (m_unavailable.isEmpty())
        m_unavailable = QStringLiteral("No GPU with DXR 1.1 and Shader Model 6.5 support");
    m_diagnostics = QJsonObject{{QStringLiteral("deviceError"), m_unavailable}};
    throw std::runtime_error(m_unavailable.toStdString());
}

void GpuBaker::bakeMaps(GpuOutput&, const GpuPhaseRequest& request)
{
    throwIfCanceled(request.cancel);
    create();
}

} // namespace Bake
