// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FmxUtils.hpp"

#include "components/DesktopLookup.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cloakbox {

namespace {

// The desktop's opener starts its helper and returns before the helper
// finds out that nothing opens the file; a file is therefore handed on
// only when it exists and the desktop names an application for its type.
bool DesktopOpen(const QUrl& url) {
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (!QFileInfo(path).isFile()) return false;
        if (!desktop::HasOpenerForFile(QFile::encodeName(path).toStdString())) return false;
    }
    return QDesktopServices::openUrl(url);
}

}  // namespace

ShellOpenerFn& ShellOpener() {
    static ShellOpenerFn opener = DesktopOpen;
    return opener;
}

void RestoreShellOpener() { ShellOpener() = DesktopOpen; }

int ShellOpen(const QString& file, const QString& params, const QString& folder, int showMode) {
    Q_UNUSED(params);
    Q_UNUSED(showMode);
    if (file.isEmpty()) return kShellOpenFailed;
    QString path = file;
    if (QFileInfo(path).isRelative()) path = folder.isEmpty() ? QDir::current().absoluteFilePath(path) : QDir(folder).absoluteFilePath(path);
    const ShellOpenerFn& opener = ShellOpener();
    if (!opener) return kShellOpenFailed;
    return opener(QUrl::fromLocalFile(QDir::cleanPath(path))) ? kShellOpenOk : kShellOpenFailed;
}

}  // namespace cloakbox
