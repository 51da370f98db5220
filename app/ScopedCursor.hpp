// SPDX-License-Identifier: GPL-3.0-or-later
// An application-wide cursor for as long as the object lives: the busy
// cursor around a command, the arrow while a dialog is open inside one.
// The cursor before it comes back however the scope ends.
#pragma once

#include <QApplication>

namespace cloakbox {

class ScopedCursor {
public:
    explicit ScopedCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~ScopedCursor() { QApplication::restoreOverrideCursor(); }
    ScopedCursor(const ScopedCursor&) = delete;
    ScopedCursor& operator=(const ScopedCursor&) = delete;
};

}  // namespace cloakbox
