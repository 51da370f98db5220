// SPDX-License-Identifier: GPL-3.0-or-later
// Measurements of the window, driven as a user drives it:
//
//   window_bench gap [SIZE_MIB] [--no-wipe]
//       hides one file of SIZE_MIB (default 1024) with the default options
//       and records the largest gap between ticks of a 10 ms timer on the
//       window's thread while the store works on its worker thread;
//   window_bench startup ENTRIES [--runs N]
//       times the window from its creation to its first paint over a store
//       of ENTRIES hidden files (median of N runs, default 5, after one run
//       that loads fonts and styles);
//   window_bench fill DATA_HOME ENTRIES
//       makes a store of ENTRIES hidden files in the data folder DATA_HOME;
//   window_bench first-paint DATA_HOME
//       times one fresh process from the start of main() to the window's
//       first paint over the store in DATA_HOME, the hidden list filled;
//       with WINDOW_BENCH_LAUNCH_NS (the launch time, date +%s%N) also from
//       the launch, loading and linking the program included;
//   window_bench shot FILE.png [FOLDER]
//       saves a picture of the window in the middle of a hide of files made
//       in FOLDER (a new folder, removed afterwards; default: in TMPDIR).
//
// Everything else happens in fresh folders under TMPDIR: the data and
// settings folders (XDG_DATA_HOME, XDG_CONFIG_HOME), the files hidden, the
// store.
// Without a display the window runs offscreen.
#include "app/Browser.hpp"
#include "app/Dialogs.hpp"
#include "app/Unit1.hpp"
#include "store/Store.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QElapsedTimer g_sinceMain;

// Messages go to the terminal; questions are answered No, save dialogs
// cancelled: the measurements never wait for a person.
class TerminalDialogs : public cloakbox::UserDialogs {
public:
    using UserDialogs::Message;
    void Message(const QString& text, const QString&) override { std::printf("message: %s\n", qPrintable(text)); }
    void Warning(const QString& text, const QString&) override { std::printf("warning: %s\n", qPrintable(text)); }
    bool Question(const QString& text, const QString&) override {
        std::printf("question (No): %s\n", qPrintable(text));
        return false;
    }
    std::optional<QString> SaveFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(const QString&, const QString&) override { return std::nullopt; }
    bool SkipOrStop(const QString& text, const QString&) override {
        std::printf("question (Stop): %s\n", qPrintable(text));
        return false;
    }
};

// A control of the window, by its name in the form.
template <class T>
T* Find(cloakbox::Tmainform& w, const char* name) {
    T* control = w.findChild<T*>(QString::fromLatin1(name));
    if (!control) {
        std::fprintf(stderr, "window_bench: the window has no %s\n", name);
        std::exit(2);
    }
    return control;
}

// Fresh data and settings folders for this run.
struct Scene {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/cloakbox-window-bench-XXXXXX")};
    QString work;
    Scene() {
        if (!root.isValid()) {
            std::fprintf(stderr, "window_bench: cannot make a folder in %s\n", qPrintable(QDir::tempPath()));
            std::exit(2);
        }
        QDir(root.path()).mkpath(QStringLiteral("data"));
        QDir(root.path()).mkpath(QStringLiteral("config"));
        QDir(root.path()).mkpath(QStringLiteral("work"));
        work = root.path() + QStringLiteral("/work");
        setenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")).constData(), 1);
        setenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")).constData(), 1);
        QDir::setCurrent(work);
    }
};

// `mib` MiB of pseudo-random bytes (xorshift), written in 1 MiB blocks.
void WriteRandomFile(const QString& path, std::int64_t mib) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("window_bench: open");
        std::exit(2);
    }
    std::vector<std::uint64_t> block((1 << 20) / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::int64_t i = 0; i < mib; ++i) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const char* p = reinterpret_cast<const char*>(block.data());
        std::size_t left = block.size() * 8;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0) {
                std::perror("window_bench: write");
                std::exit(2);
            }
            p += n;
            left -= std::size_t(n);
        }
    }
    ::close(fd);
}

// Types the password into both fields and moves the focus through the
// second one, as the user does with Tab.
void Type(cloakbox::Tmainform& w, const QString& password) {
    auto* second = Find<QLineEdit>(w, "ekey2");
    Find<QLineEdit>(w, "ekey")->setText(password);
    second->setText(password);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(second, &in);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(second, &out);
    QCoreApplication::processEvents();
}

void Select(QListWidget* list, const QString& name) {
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == name) list->item(i)->setSelected(true);
}

void WaitIdle(cloakbox::Tmainform& w) {
    while (w.Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// ---- gap ---------------------------------------------------------------

int Gap(std::int64_t mib, bool wipe) {
    Scene scene;
    const QString name = QStringLiteral("big.bin");
    std::printf("Making %lld MiB of random bytes in %s ...\n", static_cast<long long>(mib), qPrintable(scene.work));
    WriteRandomFile(scene.work + QLatin1Char('/') + name, mib);

    TerminalDialogs dialogs;
    cloakbox::Tmainform w(dialogs);
    w.show();
    Type(w, QStringLiteral("benchpass"));
    Find<QCheckBox>(w, "wipebox")->setChecked(wipe);
    Find<QAction>(w, "RefreshFolders1")->trigger();
    Select(Find<QListWidget>(w, "FileListBox1"), name);

    // The probe: a 10 ms timer on the window's thread; every gap between
    // two of its ticks beyond 10 ms is time the event loop did not run.
    QElapsedTimer clock;
    std::int64_t last = 0;
    std::int64_t worst = 0;
    QString worstDuring;
    std::int64_t ticks = 0;
    std::vector<std::int64_t> gaps;
    QString phase;
    QObject::connect(&w, &cloakbox::Tmainform::ProgressChanged, [&phase](const QString& text) {
        phase = text.section(QLatin1Char(' '), 0, 0);
    });
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::int64_t now = clock.nsecsElapsed();
        const std::int64_t gap = now - last;
        last = now;
        ++ticks;
        gaps.push_back(gap);
        if (gap > worst) {
            worst = gap;
            worstDuring = phase;
        }
    });
    clock.start();
    probe.start();
    Find<QAction>(w, "Hide1")->trigger();
    WaitIdle(w);
    probe.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&gaps](double q) {
        return gaps.empty() ? 0.0 : double(gaps[std::size_t(q * double(gaps.size() - 1))]) / 1e6;
    };
    std::printf("hide of %lld MiB (lock, date, %s): %.1f s, status \"%s\"\n", static_cast<long long>(mib),
                wipe ? "wipe 9 passes" : "no wipe", seconds, qPrintable(w.StatusText()));
    std::printf("event loop: %lld ticks of 10 ms; gap median %.1f ms, 99th percentile %.1f ms, largest %.1f ms (%s)\n",
                static_cast<long long>(ticks), at(0.5), at(0.99), double(worst) / 1e6,
                worstDuring.isEmpty() ? "at the start" : qPrintable(worstDuring));
    return Find<QListWidget>(w, "pickedbox")->count() == 1 ? 0 : 1;
}

// ---- startup -----------------------------------------------------------

// A store of `entries` hidden files with names in no particular order.
void FillStore(int entries) {
    auto opened = cloakbox::store::Store::Open(true);
    if (!opened.store) {
        std::fprintf(stderr, "window_bench: %s\n", opened.message.c_str());
        std::exit(2);
    }
    const std::string folder = opened.store->Folder();
    std::uint32_t x = 12345;
    for (int i = 0; i < entries; ++i) {
        x = x * 1103515245u + 12345u;
        const std::string name = "file " + std::to_string(x % 100000) + "-" + std::to_string(i) + ".txt";
        const std::string path = folder + "/" + cloakbox::store::ReverseName(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

// Seconds from `since` until a new window has painted and holds its hidden
// list (which shows only after the password step).
double WindowToFirstPaint(const QElapsedTimer& since, int* listed = nullptr) {
    TerminalDialogs dialogs;
    cloakbox::Tmainform w(dialogs);
    bool painted = false;
    struct PaintSpy : QObject {
        bool* painted;
        explicit PaintSpy(bool* p) : painted(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) *painted = true;
            return false;
        }
    } spy(&painted);
    // Every widget paints itself: the first paint of any of them shows the
    // window.
    qApp->installEventFilter(&spy);
    w.show();
    while (!painted || !w.IsListLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(since.nsecsElapsed()) / 1e9;
    if (listed) *listed = Find<QListWidget>(w, "pickedbox")->count();
    return seconds;
}

int Startup(int entries, int runs) {
    Scene scene;
    FillStore(entries);
    {
        // Fonts, styles and the platform are loaded once per process.
        Scene warmUp;
        QElapsedTimer t;
        t.start();
        WindowToFirstPaint(t);
    }
    setenv("XDG_DATA_HOME", QFile::encodeName(scene.root.path() + QStringLiteral("/data")).constData(), 1);
    std::vector<double> times;
    int listed = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        times.push_back(WindowToFirstPaint(t, &listed));
    }
    std::sort(times.begin(), times.end());
    std::printf("startup %d entries: window to first paint %.3f s (median of %d; best %.3f s), %d listed\n", entries,
                times[times.size() / 2], runs, times.front(), listed);
    return listed == entries ? 0 : 1;
}

int Fill(const QString& dataHome, int entries) {
    setenv("XDG_DATA_HOME", QFile::encodeName(dataHome).constData(), 1);
    FillStore(entries);
    return 0;
}

int FirstPaint(const QString& dataHome) {
    Scene scene;
    setenv("XDG_DATA_HOME", QFile::encodeName(dataHome).constData(), 1);
    int listed = 0;
    const double seconds = WindowToFirstPaint(g_sinceMain, &listed);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::printf("first-paint: main() to first paint %.3f s, %d listed\n", seconds, listed);
    if (const char* launch = std::getenv("WINDOW_BENCH_LAUNCH_NS")) {
        const double fromLaunch = (double(now.tv_sec) * 1e9 + double(now.tv_nsec) - std::strtod(launch, nullptr)) / 1e9;
        std::printf("first-paint: launch to first paint %.3f s\n", fromLaunch);
    }
    return 0;
}

// ---- shot --------------------------------------------------------------

int Shot(const QString& file, const QString& folder) {
    Scene scene;
    std::unique_ptr<QDir> made;
    if (!folder.isEmpty()) {
        if (QFileInfo::exists(folder)) {
            std::fprintf(stderr, "window_bench: %s exists; name a new folder\n", qPrintable(folder));
            return 2;
        }
        QDir().mkpath(folder);
        made = std::make_unique<QDir>(folder);
        scene.work = made->absolutePath();
        QDir::setCurrent(scene.work);
    }
    for (const char* name : {"budget.xls", "letters.odt", "notes.doc", "photo.jpg", "report.txt"})
        WriteRandomFile(scene.work + QLatin1Char('/') + QString::fromLatin1(name), 1);
    WriteRandomFile(scene.work + QStringLiteral("/holiday video.mp4"), 256);
    TerminalDialogs dialogs;
    cloakbox::Tmainform w(dialogs);
    w.show();
    Type(w, QStringLiteral("benchpass"));
    Find<QAction>(w, "RefreshFolders1")->trigger();
    Find<QCheckBox>(w, "wipebox")->setChecked(false);
    for (const char* name : {"budget.xls", "letters.odt"}) {
        Select(Find<QListWidget>(w, "FileListBox1"), QString::fromLatin1(name));
        Find<QAction>(w, "Hide1")->trigger();
        WaitIdle(w);
    }
    Find<QCheckBox>(w, "wipebox")->setChecked(true);
    Select(Find<QListWidget>(w, "FileListBox1"), QStringLiteral("holiday video.mp4"));
    bool saved = false;
    QObject::connect(&w, &cloakbox::Tmainform::ProgressChanged, [&](const QString& text) {
        if (saved || !text.startsWith(QLatin1String("wiping")) || !text.contains(QLatin1String("pass 4 of"))) return;
        QCoreApplication::processEvents();
        saved = w.grab().save(file);
        w.Cancel();
    });
    Find<QAction>(w, "Hide1")->trigger();
    WaitIdle(w);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
    if (made) made->removeRecursively();
    return saved ? 0 : 1;
}

int Usage() {
    std::fputs("usage: window_bench gap [SIZE_MIB] [--no-wipe]\n"
               "       window_bench startup ENTRIES [--runs N]\n"
               "       window_bench fill DATA_HOME ENTRIES\n"
               "       window_bench first-paint DATA_HOME\n"
               "       window_bench shot FILE.png [FOLDER]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    g_sinceMain.start();
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cloakbox"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) return Usage();
    const QString mode = args[0];
    if (mode == QLatin1String("gap")) {
        const std::int64_t mib = args.size() > 1 && !args[1].startsWith(QLatin1String("--")) ? args[1].toLongLong() : 1024;
        if (mib <= 0) return Usage();
        return Gap(mib, !args.contains(QStringLiteral("--no-wipe")));
    }
    if (mode == QLatin1String("startup") && args.size() >= 2) {
        const int runs = args.size() >= 4 && args[2] == QLatin1String("--runs") ? args[3].toInt() : 5;
        return Startup(args[1].toInt(), std::max(runs, 1));
    }
    if (mode == QLatin1String("fill") && args.size() >= 3) return Fill(args[1], args[2].toInt());
    if (mode == QLatin1String("first-paint") && args.size() >= 2) return FirstPaint(args[1]);
    if (mode == QLatin1String("shot") && args.size() >= 2) return Shot(args[1], args.value(2));
    return Usage();
}
