#include "app/FmxUtils.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace cloakbox {

namespace {
bool DesktopOpen(const QUrl& url) { return QDesktopServices::openUrl(url); }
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
