// SPDX-License-Identifier: GPL-3.0-or-later
// The application's table of numbered cursors. Controls name their cursor
// by number; number 0 is the default arrow and an unknown number also gives
// the arrow.
#pragma once

#include <QCursor>

namespace cloakbox {

class CursorTable {
public:
    static constexpr int crDefault = 0;
    // The pointing hand of the hyperlink label.
    static constexpr int crLinkHand = 8888;

    // Installs `cursor` under `number`, replacing an earlier entry.
    static void Set(int number, const QCursor& cursor);
    static QCursor Get(int number);
    static bool Contains(int number);

    // Loads the link hand from the component resources and installs it as
    // crLinkHand. Safe to call any number of times.
    static void InstallLinkCursor();
    // The link hand as drawn: 32 x 32, black and white, hot spot top-left.
    static QCursor LoadLinkCursor();
};

}  // namespace cloakbox
