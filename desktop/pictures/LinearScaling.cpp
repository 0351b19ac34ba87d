#include "LinearScaling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The weights that make each output pixel of one axis from the source pixels of that axis: output
// pixel d takes source pixels first[d] .. first[d] + count[d] - 1, weighed by weight[d * stride + k].
struct Taps {
    std::vector<int> first, count;
    std::vector<float> weight;
    int stride = 0;
};

// Each output pixel covers `scale` source pixels; each source pixel counts by how much of it lies under.
std::vector<double> areaWeights(int d, double scale, int from, int *first) {
    const double begin = d * scale, end = std::min(double(from), (d + 1) * scale);
    *first = int(std::floor(begin));
    std::vector<double> weights;
    for (int i = *first; i < from && i < end; ++i)
        weights.push_back(std::min(double(i + 1), end) - std::max(double(i), begin));
    return weights;
}

Taps taps(int from, int to) {
    const double scale = double(from) / to;
    Taps t;
    std::vector<std::vector<double>> all(static_cast<size_t>(to));
    t.first.resize(size_t(to));
    t.count.resize(size_t(to));
    for (int d = 0; d < to; ++d) {
        all[size_t(d)] = areaWeights(d, scale, from, &t.first[size_t(d)]);
        t.count[size_t(d)] = int(all[size_t(d)].size());
        t.stride = std::max(t.stride, t.count[size_t(d)]);
    }
    t.weight.assign(size_t(to) * size_t(t.stride), 0.0f);
    for (int d = 0; d < to; ++d) {
        const std::vector<double> &w = all[size_t(d)];
        double sum = 0;
        for (double x : w)
            sum += x;
        for (size_t k = 0; k < w.size(); ++k)
            t.weight[size_t(d) * size_t(t.stride) + k] = float(w[k] / sum);
    }
    return t;
}

// A colour channel of 0 to 255 as light: the sRGB curve undone.
std::array<float, 256> linearTable() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        table[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return table;
}

int encoded(float light) {
    const double c = std::clamp(double(light), 0.0, 1.0);
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return int(std::lround(v * 255));
}

// One source row as premultiplied linear light, four floats a pixel (red, green, blue, alpha).
void rowInLight(const QRgb *row, int width, bool premultiplied, const std::array<float, 256> &light,
                float *out) {
    for (int x = 0; x < width; ++x) {
        const QRgb p = premultiplied ? qUnpremultiply(row[x]) : row[x];
        const float a = qAlpha(p) / 255.0f;
        out[4 * x + 0] = light[size_t(qRed(p))] * a;
        out[4 * x + 1] = light[size_t(qGreen(p))] * a;
        out[4 * x + 2] = light[size_t(qBlue(p))] * a;
        out[4 * x + 3] = a;
    }
}

// out[d] = the sum of in[first + k] * weight[k], four floats a pixel, for every output pixel d.
void weighAcross(const Taps &t, const float *in, float *out) {
    for (size_t d = 0; d < t.first.size(); ++d) {
        float sum[4] = {0, 0, 0, 0};
        const float *w = &t.weight[d * size_t(t.stride)];
        const float *p = in + size_t(t.first[d]) * 4;
        for (int k = 0; k < t.count[d]; ++k, p += 4)
            for (int c = 0; c < 4; ++c)
                sum[c] += w[k] * p[c];
        std::copy(sum, sum + 4, out + d * 4);
    }
}

QRgb pixelFromLight(const float *p) {
    const float a = std::clamp(p[3], 0.0f, 1.0f);
    if (a <= 0)
        return 0;
    const int alpha = int(std::lround(a * 255));
    return qPremultiply(qRgba(encoded(p[0] / a), encoded(p[1] / a), encoded(p[2] / a), alpha));
}

} // namespace

QImage ScaleInLinearLight(const QImage &picture, QSize size) {
    const QImage::Format format = picture.format();
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_ARGB32_Premultiplied;
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    const int width = picture.width(), height = picture.height();
    const Taps across = taps(width, size.width()), down = taps(height, size.height());
    const std::array<float, 256> light = linearTable();

    // Across first, row by row, so that only one source row at a time is held as light; a picture
    // of another format is converted a band of rows at a time, never copied whole.
    constexpr int kBand = 64;
    QImage band;
    std::vector<float> row(size_t(width) * 4), narrow(size_t(height) * size_t(size.width()) * 4);
    for (int y = 0; y < height; ++y) {
        if (!direct && y % kBand == 0)
            band = picture.copy(0, y, width, kBand).convertToFormat(QImage::Format_ARGB32);
        const uchar *line = direct ? picture.constScanLine(y) : band.constScanLine(y % kBand);
        rowInLight(reinterpret_cast<const QRgb *>(line), width, premultiplied, light, row.data());
        weighAcross(across, row.data(), &narrow[size_t(y) * size_t(size.width()) * 4]);
    }
    // Then down: each output row the weighed sum of whole rows of the narrowed picture.
    const size_t rowFloats = size_t(size.width()) * 4;
    std::vector<float> sum(rowFloats);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < down.count[size_t(y)]; ++k) {
            const float w = down.weight[size_t(y) * size_t(down.stride) + size_t(k)];
            const float *in = &narrow[size_t(down.first[size_t(y)] + k) * rowFloats];
            for (size_t i = 0; i < rowFloats; ++i)
                sum[i] += w * in[i];
        }
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = pixelFromLight(&sum[size_t(x) * 4]);
    }
    return out;
}
