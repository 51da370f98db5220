// SPDX-License-Identifier: GPL-3.0-or-later
// ShellOpen: the program's one way of asking the desktop to open a file
// (the user's documents, the help page).
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace cloakbox {

// Hands a URL to the desktop's opener; true when it was taken. By default
// QDesktopServices::openUrl (the desktop portal or xdg-open), for a local
// file only when it exists and the desktop has an application for its
// type; tests put a recorder in its place.
using ShellOpenerFn = std::function<bool(const QUrl& url)>;
ShellOpenerFn& ShellOpener();
void RestoreShellOpener();

// Result of ShellOpen when the opener took the file (any value above 32
// means success, as callers of a shell traditionally test).
inline constexpr int kShellOpenOk = 42;
// Result when it did not (the file was not found or nothing can open it).
inline constexpr int kShellOpenFailed = 2;

// Opens `file` with the desktop's default action. A relative `file` is
// taken relative to `folder` when one is given, else to the working
// directory. Texts of any length are passed whole. `params` and `showMode`
// are accepted for the callers' sake; the desktop's opener takes neither.
int ShellOpen(const QString& file, const QString& params, const QString& folder, int showMode);

}  // namespace cloakbox
