// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers between runs, in cloakbox/cloakbox.conf of the
// user's configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
// Only what never weakens protection is kept: the strong-lock choice, the
// browser's folder, the date stamp, the wipe setting and the window's place
// and size. Lock, Unlock, Wipe and Change Date start as the form sets them
// at every start; the password is never kept.
#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace cloakbox {

class Settings {
public:
    // The settings file of the user.
    static QString File();

    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    struct Values {
        bool strongLock = false;
        QString folder;                   // empty: none kept
        std::optional<QDateTime> date;
        std::optional<int> multiplier;
        std::optional<QRect> geometry;    // the window's frame: place and size
    };
    Values Read() const;
    // Writes the values at once. The first write that fails gives a
    // message for the user (once per run); later failures are silent.
    void Write(const Values& values);
    // The message of a failed write not yet shown; empty otherwise.
    QString TakeFailure();

private:
    std::unique_ptr<QSettings> settings_;
    bool failed_ = false;
    QString failure_;
};

}  // namespace cloakbox
