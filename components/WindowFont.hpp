// SPDX-License-Identifier: GPL-3.0-or-later
// The font of the program's windows: "MS Sans Serif" where it is installed,
// otherwise the desktop's default sans-serif face; 11 pixels high (8 point
// at 96 dots per inch), no style.
#pragma once

#include <QFont>

namespace cloakbox {

QFont WindowFont();

}  // namespace cloakbox
