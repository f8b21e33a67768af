#include "bake/engine/encoding.h"

#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>

namespace Bake {

namespace {

bool isOneOf(const QString& id, std::initializer_list<const char*> ids)
{
    for (const char* candidate : ids)
        if (id == QLatin1String(candidate))
            return true;
    return false;
}

std::uint16_t sixteenBit(float value)
{
    if (!(value > 0.0f)) // NaN and anything below zero
        return 0;
    return static_cast<std::uint16_t>(std::lround(std::min(value, 1.0f) * 65535.0));
}

std::uint8_t eightBit(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::uint8_t>(std::clamp<double>(std::round(value), 0.0, 255.0));
}

float srgb(float u)
{
    return u <= 0.0031308f ? 12.92f * u : 1.055f * std::pow(std::max(u, 0.0f), 1.0f / 2.4f) - 0.055f;
}

QString distanceText(double value)
{
    return QString::number(value, 'g', 17);
}

} // namespace

bool isSixteenBitMap(const QString& id)
{
    return isOneOf(id, {"albedo", "orm", "lighting", "height"});
}

QColor defaultMapBackground(const QString& id)
{
    if (isOneOf(id, {"normal_base", "world_space_normals"}))
        return QColor(0x80, 0x80, 0xff);
    if (id == QLatin1String("curvature"))
        return QColor(0x80, 0x80, 0x80);
    if (isOneOf(id, {"concave", "ambient_occlusion", "ao_oidn", "contact_ao", "mixed_ao"}))
        return QColor(0xff, 0xff, 0xff);
    return QColor(0, 0, 0);
}

float ditherOffset(int channel, std::uint32_t column, std::uint32_t row)
{
    std::uint32_t a = (std::uint32_t(channel) * 0x34E54CE1u + 0x34E54CE0u) ^ (row * 0xD8163841u)
                      ^ (column * 0x8DA6B343u) ^ 0xAC250EDAu;
    a ^= a >> 16;
    a *= 0x7FEB352Du;
    a ^= a >> 15;
    a *= 0x846CA68Bu;
    a ^= a >> 16;
    return static_cast<float>((a >> 8) * (1.0 / 16777216.0) - 0.5);
}

std::uint16_t heightCode(double height, double positive, double negative)
{
    double code = height < 0 ? height * 32768.0 / negative + 32768.0 : height * 32767.0 / positive + 32768.0;
    if (std::isnan(code))
        code = 32768.0;
    return static_cast<std::uint16_t>(std::round(std::clamp(code, 0.0, 65535.0)));
}

QImage encodeMap(const MapEncoding& e, QJsonObject* heightRecord)
{
    const QString& id = e.id;
    const std::vector<QVector4D>& texels = *e.texels;
    const std::vector<std::uint8_t>& working = *e.working;
    const std::vector<std::uint8_t>& input = *e.input;
    const bool height = id == QLatin1String("height");
    const bool sixteen = isSixteenBitMap(id);
    const bool vertexColor = id == QLatin1String("id");
    const bool normal = id == QLatin1String("normal_base");
    const bool srgbMap = isOneOf(id, {"albedo", "lighting"});
    const bool dither = e.settings.value(QLatin1String("dither")).toBool(false);
    const float exposure = id == QLatin1String("lighting")
                               ? std::exp2(static_cast<float>(e.settings.value(QLatin1String("exposure")).toDouble(0.0)))
                               : 1.0f;
    const double positive = e.settings.value(QLatin1String("positiveDistance")).toDouble(0.01);
    const double negative = e.settings.value(QLatin1String("negativeDistance")).toDouble(0.01);

    QColor background(e.settings.value(QLatin1String("background")).toString());
    if (!background.isValid())
        background = defaultMapBackground(id);
    const float backgroundRgb[3] = {float(background.redF()), float(background.greenF()), float(background.blueF())};

    const std::int64_t W = e.width, H = e.height;
    std::int64_t clampedNegative = 0, clampedPositive = 0;
    if (height)
        for (std::int64_t i = 0; i < W * H; ++i) {
            if (input[i] != 2)
                continue;
            const double h = texels[i].x();
            clampedNegative += h < -negative;
            clampedPositive += h > positive;
        }

    const bool incremental = e.cachedImage && e.encodeMask;
    QImage image = incremental ? e.cachedImage->copy()
                               : QImage(e.width, e.height, sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (std::int64_t y = 0; y < H; ++y) {
        throwIfCanceled(e.cancel);
        uchar* line = image.scanLine(static_cast<int>(y));
        for (std::int64_t x = 0; x < W; ++x) {
            const std::int64_t i = y * W + x;
            if (incremental && !(*e.encodeMask)[i])
                continue;
            const std::uint8_t k = working[i];
            float c[4];
            if (k == 2) {
                c[0] = texels[i].x();
                c[1] = texels[i].y();
                c[2] = texels[i].z();
                c[3] = texels[i].w();
            } else {
                c[0] = backgroundRgb[0];
                c[1] = backgroundRgb[1];
                c[2] = backgroundRgb[2];
                c[3] = k == 1 && !vertexColor ? 0.0f : 1.0f;
            }
            if (height) {
                const std::uint16_t code = k == 2 ? heightCode(c[0], positive, negative) : 32768;
                auto* pixel = reinterpret_cast<std::uint16_t*>(line) + 4 * x;
                pixel[0] = pixel[1] = pixel[2] = code;
                pixel[3] = input[i] == 1 ? 0 : 65535;
            } else if (sixteen) {
                if (k == 2 && srgbMap)
                    for (int channel = 0; channel < 3; ++channel)
                        c[channel] = srgb(c[channel] * exposure);
                auto* pixel = reinterpret_cast<std::uint16_t*>(line) + 4 * x;
                for (int channel = 0; channel < 4; ++channel)
                    pixel[channel] = sixteenBit(c[channel]);
            } else {
                bool snapped = false;
                if (normal && k == 2 && std::abs(c[0] - 0.5f) < 2e-6f && std::abs(c[1] - 0.5f) < 2e-6f
                    && c[2] > 0.999998f) {
                    c[0] = 0.5f;
                    c[1] = 0.5f;
                    c[2] = 1.0f;
                    snapped = true;
                }
                const bool noise = k == 2 && dither && !vertexColor && !snapped;
                uchar* pixel = line + 4 * x;
                for (int channel = 0; channel < 3; ++channel) {
                    const double offset = noise ? ditherOffset(channel, std::uint32_t(x), std::uint32_t(y)) : 0.0;
                    pixel[channel] = eightBit(double(c[channel]) * 255.0 + offset);
                }
                pixel[3] = eightBit(double(c[3]) * 255.0);
            }
        }
    }

    if (height) {
        image.setText(QStringLiteral("Tarvox.Height.Units"), QStringLiteral("meters"));
        image.setText(QStringLiteral("Tarvox.Height.ZeroCode"), QStringLiteral("32768"));
        image.setText(QStringLiteral("Tarvox.Height.PositiveDistance"), distanceText(positive));
        image.setText(QStringLiteral("Tarvox.Height.NegativeDistance"), distanceText(negative));
        image.setText(QStringLiteral("Tarvox.Height.Encoding"), QStringLiteral("unsigned16-piecewise-linear"));
        if (heightRecord)
            *heightRecord = QJsonObject{{QStringLiteral("backend"), e.gpu ? QStringLiteral("gpu") : QStringLiteral("cpu")},
                                        {QStringLiteral("units"), QStringLiteral("meters")},
                                        {QStringLiteral("encoding"), QStringLiteral("unsigned16-piecewise-linear")},
                                        {QStringLiteral("zeroCode"), 32768},
                                        {QStringLiteral("positiveDistance"), positive},
                                        {QStringLiteral("negativeDistance"), negative},
                                        {QStringLiteral("clampedNegativePixels"), double(clampedNegative)},
                                        {QStringLiteral("clampedPositivePixels"), double(clampedPositive)},
                                        {QStringLiteral("outOfRangePolicy"), QStringLiteral("clamp")},
                                        {QStringLiteral("gamma"), false},
                                        {QStringLiteral("dither"), false}};
    }
    return image;
}

} // namespace Bake
