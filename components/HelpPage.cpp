// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/HelpPage.hpp"

#include <QDir>
#include <QFileInfo>

#ifndef CLOAKBOX_HELP_RELDIR
// The help folder is taken relative to the program's folder, so a program in /usr/bin looks in
// /usr/share/cloakbox; a build can define another folder.
#define CLOAKBOX_HELP_RELDIR "../share/cloakbox"
#endif

namespace cloakbox {

QString FindHelpPage(const QString& programFolder) {
    const QDir program(programFolder);
    const QString page = QString::fromLatin1(kHelpPageName);
    // Taking the page relative to the program folder gives an absolute path, and cleanPath folds
    // any "." or ".." in it.
    const QString beside = QDir::cleanPath(program.absoluteFilePath(page));
    if (QFileInfo(beside).isFile()) return beside;
    const QString installed =
        QDir::cleanPath(program.absoluteFilePath(QStringLiteral(CLOAKBOX_HELP_RELDIR "/") + page));
    if (QFileInfo(installed).isFile()) return installed;
    return {};
}

}  // namespace cloakbox
