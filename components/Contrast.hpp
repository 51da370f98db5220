// SPDX-License-Identifier: GPL-3.0-or-later
// Colours that stay readable whatever the desktop's palette: a colour the
// program wants (the maroon of the step titles, the blue of a link) is kept
// where it stands out enough from its background, and otherwise made
// lighter or darker, with its hue, until it does.
#pragma once

#include <QColor>

namespace cloakbox {

// The contrast ratio of two colours as the web's accessibility guidelines
// define it: (L1 + 0.05) / (L2 + 0.05) of their relative luminances, from
// 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The contrast that text needs against its background (normal-size text).
inline constexpr double kReadableContrast = 4.5;

// `wanted` when its contrast against `background` is at least `minimum`;
// otherwise the nearest colour of its hue, lighter on a dark background and
// darker on a light one, that reaches it.
QColor ReadableOn(const QColor& wanted, const QColor& background, double minimum = kReadableContrast);

}  // namespace cloakbox
