#pragma once

// A bumpy sphere of radius about 1 written as an OBJ file: `rings` rings of `segments` vertices between two
// poles, 2 x segments x (rings - 1) triangles. The process tests and benchmarks import it as a High.

#include <QFile>
#include <QString>
#include <QTextStream>

#include <cmath>

inline bool writeBumpySphereObj(const QString& path, int rings, int segments)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "v 0 0 1\n";
    for (int i = 1; i < rings; ++i) {
        const double theta = M_PI * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * M_PI * j / segments;
            const double r = 1 + 0.03 * std::sin(8 * theta) * std::cos(8 * phi);
            out << "v " << QString::number(r * std::sin(theta) * std::cos(phi), 'f', 6) << ' '
                << QString::number(r * std::sin(theta) * std::sin(phi), 'f', 6) << ' '
                << QString::number(r * std::cos(theta), 'f', 6) << '\n';
        }
    }
    out << "v 0 0 -1\n";
    const auto id = [segments](int ring, int segment) { return 2 + (ring - 1) * segments + segment % segments; };
    for (int j = 0; j < segments; ++j)
        out << "f 1 " << id(1, j) << ' ' << id(1, j + 1) << '\n';
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segments; ++j) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            out << "f " << a << ' ' << b << ' ' << c << "\nf " << a << ' ' << c << ' ' << d << '\n';
        }
    const int last = 2 + (rings - 1) * segments;
    for (int j = 0; j < segments; ++j)
        out << "f " << last << ' ' << id(rings - 1, j + 1) << ' ' << id(rings - 1, j) << '\n';
    out.flush();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}
