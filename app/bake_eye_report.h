#pragma once

// The probe a native smoke run uses to watch the Bake lab while a layer's visibility ("eye") button
// is pressed: the lab's footer, layer rows, scroll positions and splitters sampled over time, and
// whether the Bake document and its meshes stayed the same.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QPushButton;
class Window;

namespace BakeEyeReport {

class Probe : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxSamples = 512;

    explicit Probe(QObject* parent = nullptr);

    QTimer timer; // 10 ms, started by the test commands; each timeout samples with the phase "timer"
    QElapsedTimer clock;
    QJsonArray samples;
    bool full = false;
    QString targetLayerId;
    std::function<QJsonObject(bool withLayers)> report;
    std::function<QPointer<QPushButton>(const QString& layerId)> eyeButton;
    std::function<void()> snapshot;

    // Appends one sample (the report without layers, plus "domainUpdating" and "domainStatus" from the
    // layer state whenever the footer changed, "phase" and "elapsedMs"); at the limit sets full and
    // stops the timer instead.
    void sample(const QString& phase);
};

} // namespace BakeEyeReport

// A probe for the window (its child) with its report, eye-button lookup and snapshot callbacks.
BakeEyeReport::Probe* makeBakeEyeReportProbe(Window* window);
