// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/Contrast.hpp"

#include <algorithm>
#include <cmath>

namespace cloakbox {

namespace {

// The sRGB transfer curve: it takes a channel in 0..1 and returns linear light in 0..1.
double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter colour always goes on top, so the order of the arguments does not matter. Black
    // on white: (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background, double minimum) {
    if (ContrastRatio(wanted, background) >= minimum) return wanted;
    // Towards white on a dark background, towards black on a light one:
    // the first step of lightness (of 100) that is readable.
    const bool lighten = Luminance(background) < 0.18;
    const QColor hsl = wanted.toHsl();
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    const float from = hsl.lightnessF();
    // Lightness moves by 0.01 per step, clamped to 0..1, so a colour of lightness 0.25 on a dark
    // background tries 0.26, 0.27 and so on. If none of the 100 steps reaches `minimum`, it
    // returns plain white or black.
    for (int step = 1; step <= 100; ++step) {
        const float lightness = lighten ? std::min(1.0f, from + float(step) / 100.0f)
                                        : std::max(0.0f, from - float(step) / 100.0f);
        const QColor candidate = QColor::fromHslF(hue, saturation, lightness).toRgb();
        if (ContrastRatio(candidate, background) >= minimum) return candidate;
    }
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace cloakbox
