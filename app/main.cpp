// SPDX-License-Identifier: GPL-3.0-or-later
// The program entry: one window, the toolkit's message loop.
#include "app/Dialogs.hpp"
#include "app/Unit1.hpp"
#include "engine/FolderArchive.hpp"
#include "platform/Files.hpp"
#include "platform/Version.hpp"

#include <QApplication>
#include <QSessionManager>
#include <QIcon>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything else, with or without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(cloakbox::platform::VersionText("cloakbox").c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Without a display Qt would abort with a long message; say it in one
    // line and how to run without a desktop.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fputs("cloakbox: no display found; to run without a desktop use: xvfb-run cloakbox\n", stderr);
        return 1;
    }
    cloakbox::platform::IgnoreFileSizeSignal();
    cloakbox::platform::DisableCoreDumps();
    cloakbox::folder::RemoveTemporaryFilesAndFoldersOnSignals();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cloakbox"));
    QApplication::setDesktopFileName(QStringLiteral("app.cloakbox.Cloakbox"));
    std::setlocale(LC_ALL, "");

    cloakbox::QtDialogs dialogs;
    cloakbox::Tmainform mainform(dialogs);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/cloakbox.png")));
    dialogs.SetParent(&mainform);
    // The desktop logging out: what is under way stops and leaves nothing.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainform, [&mainform] { mainform.Cancel(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { cloakbox::platform::RemoveTemporaryFiles(); });
    mainform.show();
    const int status = QApplication::exec();
    cloakbox::platform::RemoveTemporaryFiles();
    return status;
}
