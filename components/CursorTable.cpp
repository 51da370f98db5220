// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/CursorTable.hpp"

#include <QBitmap>
#include <QPixmap>

#include <map>

// The component resources live in a static library; referencing their
// initialiser keeps the linker from dropping them.
static void InitComponentResources() {
    // Kept outside the cloakbox namespace because Q_INIT_RESOURCE cannot be used inside a
    // namespace.
    Q_INIT_RESOURCE(components);
}

namespace cloakbox {

namespace {

// A function-local static, built on first use, so Set and Get work even when called during static
// initialisation.
std::map<int, QCursor>& Table() {
    static std::map<int, QCursor> table;
    return table;
}

}  // namespace

void CursorTable::Set(int number, const QCursor& cursor) {
    Table().insert_or_assign(number, cursor);
}

QCursor CursorTable::Get(int number) {
    // Number 0 always gives the arrow, even if Set stored another cursor under it.
    if (number == crDefault) return QCursor(Qt::ArrowCursor);
    const auto it = Table().find(number);
    return it == Table().end() ? QCursor(Qt::ArrowCursor) : it->second;
}

bool CursorTable::Contains(int number) {
    return number == crDefault || Table().count(number) != 0;
}

QCursor CursorTable::LoadLinkCursor() {
    InitComponentResources();
    const QPixmap hand(QStringLiteral(":/components/linkcursor.png"));
    // A null pixmap means the resource did not load; the system's own pointing hand stands in.
    if (hand.isNull()) return QCursor(Qt::PointingHandCursor);
    return QCursor(hand, 0, 0);
}

void CursorTable::InstallLinkCursor() {
    Set(crLinkHand, LoadLinkCursor());
}

}  // namespace cloakbox
