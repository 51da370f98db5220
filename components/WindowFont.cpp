// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/WindowFont.hpp"

#include <QFontDatabase>

namespace cloakbox {

QFont WindowFont() {
    QFont font;
    const QString classic = QStringLiteral("MS Sans Serif");
    // The classic face is used only when the font database lists a family with exactly that name.
    if (QFontDatabase::hasFamily(classic)) {
        font.setFamily(classic);
    } else {
        const QString desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        font.setStyleHint(QFont::SansSerif);
        // A desktop that reports no family name gets a generic name with the sans-serif hint, so
        // Qt can substitute a face.
        font.setFamily(desktop.isEmpty() ? QStringLiteral("Sans Serif") : desktop);
    }
    // A pixel size keeps the height at 11 pixels whatever the screen's resolution.
    font.setPixelSize(11);
    // Each style is switched off explicitly, so the returned font carries none of them.
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

}  // namespace cloakbox
