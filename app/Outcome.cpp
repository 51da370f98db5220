// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Outcome.hpp"

#include <QFile>

namespace cloakbox {

namespace {

// A result's texts are UTF-8, while names are path bytes decoded with the file-name encoding.
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString Passes(const store::HideResult& r) {
    // For 2 passes done of 3 asked: "original overwritten 2 of 3 passes".
    return QStringLiteral("original overwritten %1 of %2 passes").arg(r.passes).arg(r.passesAsked);
}

QString Files(std::int64_t n) {
    // Files(1) is "1 file"; Files(0) and Files(3) are "0 files" and "3 files".
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

// A folder's tree, hidden: how many of its files were overwritten, and
// why the others were left (the message box names them).
Words FolderWords(const store::HideResult& r, const QString& name, const QString& why) {
    Words words;
    words.done = true;
    words.message = FromBytes(r.message);
    // A folder of no files: "docs hidden (a folder without files)"; of 3: "docs hidden (a folder
    // of 3 files)".
    const QString head = r.files == 0 ? name + QStringLiteral(" hidden (a folder without files)")
                                      : name + QStringLiteral(" hidden (a folder of ") + Files(r.files) +
                                            QLatin1Char(')');
    // Used only when the wipe did not run to its end: "; 2 of 3 files overwritten".
    const QString overwritten =
        QStringLiteral("; %1 of %2 overwritten").arg(r.filesWiped).arg(Files(r.files));
    switch (r.wipe) {
    case store::WipeEnd::NotAsked:
        // Only NotAsked and Done set asAsked; every other end leaves the status for CommandReport
        // to list.
        words.asAsked = true;
        words.status = head;
        break;
    case store::WipeEnd::Done:
        words.asAsked = true;
        words.status = head + (r.files == 0 ? QString() : QStringLiteral("; every file overwritten"));
        break;
    case store::WipeEnd::Stopped:
        words.status = head + overwritten + QStringLiteral(" (stopped)");
        break;
    case store::WipeEnd::Failed:
        words.status = head + overwritten + QStringLiteral(" (failed: ") + why + QLatin1Char(')');
        break;
    case store::WipeEnd::NotStarted:
    case store::WipeEnd::Unverified:
        words.status = head + overwritten + QStringLiteral(" (") + why + QLatin1Char(')');
        break;
    }
    return words;
}

}  // namespace

Words HideWords(const store::HideResult& r) {
    Words words;
    const QString name = FromPath(r.name);
    const QString why = FromBytes(r.reason);
    words.message = FromBytes(r.message);
    // A name left unhidden sets neither done nor asAsked; its status carries the reason.
    if (r.outcome != store::HideOutcome::Hidden) {
        words.status = name + QStringLiteral(" not hidden (") + why + QLatin1Char(')');
        return words;
    }
    if (r.folder) return FolderWords(r, name, why);
    words.done = true;
    switch (r.wipe) {
    case store::WipeEnd::NotAsked:
    case store::WipeEnd::Done:
        words.asAsked = true;
        // A date that could not be stamped, a checksum that could not be
        // kept: the file is hidden, the message box says the rest.
        if (r.wipe == store::WipeEnd::Done) words.status = QString::fromUtf8(kStatusWiped);
        break;
    case store::WipeEnd::Stopped:
        words.status = name + QStringLiteral(" hidden; ") + Passes(r) + QStringLiteral(" (stopped)");
        break;
    case store::WipeEnd::Failed:
        words.status = name + QStringLiteral(" hidden; ") + Passes(r) + QStringLiteral(" (failed: ") + why +
                       QLatin1Char(')');
        break;
    case store::WipeEnd::NotStarted:
        // NotStarted names no passes, since none were made.
        words.status = name + QStringLiteral(" hidden; original not overwritten (") + why + QLatin1Char(')');
        break;
    case store::WipeEnd::Unverified:
        words.status = name + QStringLiteral(" hidden; ") + Passes(r) + QStringLiteral(" (") + why + QLatin1Char(')');
        break;
    }
    return words;
}

Words RestoreWords(const QString& text, const store::RestoreResult& r) {
    Words words;
    const QString why = FromBytes(r.reason);
    words.message = FromBytes(r.message);
    if (r.outcome != store::RestoreOutcome::Restored) {
        words.status = text + QStringLiteral(" not restored (") + why + QLatin1Char(')');
        return words;
    }
    words.done = true;
    // Only when the store entry was removed is the restore as asked; otherwise the file is back
    // but its entry stays.
    if (r.removed) {
        words.asAsked = true;
        words.status = text + QStringLiteral(" unhidden");
    } else {
        words.status = text + QStringLiteral(" restored, still hidden (") + why + QLatin1Char(')');
    }
    return words;
}

Words SkippedWords(const QString& text) {
    Words words;
    // A skipped name counts as handled, not as done, and not as asked.
    words.status = text + QStringLiteral(" skipped");
    return words;
}

void CommandReport::Add(const Words& words) {
    // Each result counts as handled; done ones also count as done; the statuses of those not as
    // asked are kept in the order they came.
    ++handled_;
    if (words.done) ++done_;
    if (!words.asAsked) notAsAsked_ << words.status;
}

QString CommandReport::Summary(const QString& verb, bool stopped) const {
    QStringList parts;
    // The count part appears for more than one file, or for a stop before every file was handled:
    // 5 files, 2 done, 3 handled and stopped give "hidden 2 of 5; …; 2 not begun (stopped)".
    if (files_ > 1 || (stopped && handled_ < files_))
        parts << QStringLiteral("%1 %2 of %3").arg(verb).arg(done_).arg(files_);
    parts << notAsAsked_;
    // Files the command never reached: files_ less the results added.
    const int notBegun = files_ - handled_;
    if (notBegun > 0)
        parts << (stopped ? QStringLiteral("%1 not begun (stopped)") : QStringLiteral("%1 not begun")).arg(notBegun);
    return parts.join(QStringLiteral("; "));
}

QString CommandReport::HideSummary(bool stopped) const {
    // When AllAsAsked holds, the one kStatusHidden text replaces the summary.
    if (AllAsAsked()) return QString::fromUtf8(kStatusHidden);
    return Summary(QStringLiteral("hidden"), stopped);
}

QString CommandReport::UnhideSummary(bool stopped) const {
    // An unhide where every file went as asked gives an empty status.
    if (AllAsAsked()) return {};
    return Summary(QStringLiteral("unhidden"), stopped);
}

}  // namespace cloakbox
