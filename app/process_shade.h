#pragma once

// A shade laid over the window while an outside process works.

#include <QWidget>

class QLabel;

namespace QtUi {

class ProcessShade : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessShade(QWidget* parent = nullptr);

    void present(const QString& title, const QString& detail);
    // Resets the running state and texts, hides the shade and clears its accessible name.
    static void dismiss(ProcessShade* shade);

    bool isRunning() const { return running; }

private:
    QLabel* titleLabel = nullptr;
    QLabel* detailLabel = nullptr;
    bool running = false;
};

} // namespace QtUi
