// The container reader over arbitrary bytes (digests recomputed, see project_file.h): opening, the
// load limits, every block decoded once, and the root unpacked.

#include "platform/memory.h"
#include "project/store/container.h"

#include "project_file.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readFuzzProject(data, size, [](const QString& path) {
        TarvoxProject::Reader reader(path, nullptr);
        // What the root declares, held to what a project load allows before it decodes anything: a
        // root of repeated blocks is refused here, as a project load refuses it.
        TarvoxProject::requireLoadable(TarvoxProject::heldBytes(reader.root()), reader.fileSize(),
                                       Platform::availableMemory());
        const QJsonArray blocks = reader.blocks();
        for (qsizetype i = 0; i < blocks.size() && i < 64; ++i) {
            const QJsonObject reference{{QStringLiteral("$blob"), QJsonArray{double(i)}},
                                        {QStringLiteral("length"), blocks.at(i).toObject().value(QStringLiteral("decoded"))}};
            try {
                reader.streamBlob(reference, [](QByteArrayView) {});
            } catch (const std::exception&) {
            }
        }
        reader.unpack(reader.root(), 0);
        // Every reference the root names, read whole.
        for (const QJsonValue& value : reader.root().value(QStringLiteral("refs")).toArray())
            reader.readBlob(value.toObject());
    });
    return 0;
}
