// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Settings.hpp"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace cloakbox {

namespace {

// Stored keys are grouped by section and written as section/name, and the same constants serve
// Read and Write.
constexpr char kKeyFolder[] = "browser/folder";
constexpr char kKeyStrongLock[] = "hide/strongLock";
constexpr char kKeyDate[] = "hide/date";
constexpr char kKeyMultiplier[] = "hide/multiplier";
constexpr char kKeyGeometry[] = "window/geometry";
// Kept by earlier versions, and no longer: choices that weaken protection
// (or the disguise) are not carried to the next start.
constexpr const char* kDropped[] = {"hide/lock", "hide/wipe", "hide/changeDate", "window/position"};

QString Key(const char* key) { return QString::fromLatin1(key); }

}  // namespace

// Read and Write both open this one path, under the user's generic configuration folder.
QString Settings::File() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/cloakbox/cloakbox.conf");
}

Settings::Settings() : settings_(std::make_unique<QSettings>(File(), QSettings::NativeFormat)) {}

Settings::~Settings() = default;

Settings::Values Settings::Read() const {
    const QSettings& s = *settings_;
    Values v;
    // An absent key reads as false, the classic lock.
    v.strongLock = s.value(Key(kKeyStrongLock), false).toBool();
    v.folder = s.value(Key(kKeyFolder)).toString();
    // The date is kept as ISO text with milliseconds; a missing or unparsable value leaves date
    // unset, so the window keeps its own default.
    const QDateTime date = QDateTime::fromString(s.value(Key(kKeyDate)).toString(), Qt::ISODateWithMs);
    if (date.isValid()) v.date = date;
    bool ok = false;
    const int multiplier = s.value(Key(kKeyMultiplier)).toInt(&ok);
    // Only 1 to 10 is taken: a stored 12 or non-number text leaves multiplier unset.
    if (ok && multiplier >= 1 && multiplier <= 10) v.multiplier = multiplier;
    const QRect geometry = s.value(Key(kKeyGeometry)).toRect();
    // A missing key gives a null rectangle, which is invalid, so geometry stays unset.
    if (geometry.isValid()) v.geometry = geometry;
    return v;
}

void Settings::Write(const Values& v) {
    QSettings& s = *settings_;
    // Dropped keys are removed on every write, so a file left by an earlier run loses them at the
    // first save.
    for (const char* key : kDropped) s.remove(Key(key));
    s.setValue(Key(kKeyStrongLock), v.strongLock);
    // An empty folder or an unset value leaves the stored one as it is rather than erasing it.
    if (!v.folder.isEmpty()) s.setValue(Key(kKeyFolder), v.folder);
    if (v.date) s.setValue(Key(kKeyDate), v.date->toString(Qt::ISODateWithMs));
    if (v.multiplier) s.setValue(Key(kKeyMultiplier), *v.multiplier);
    if (v.geometry) s.setValue(Key(kKeyGeometry), *v.geometry);
    s.sync();
    // Success, or any failure after the first, ends here, so the message is built at most once per
    // run.
    if (s.status() == QSettings::NoError || failed_) return;
    failed_ = true;
    const QString folder = QFileInfo(File()).absolutePath();
    // A writable or missing folder points at the file itself; otherwise the folder is to blame.
    failure_ = QStringLiteral("Cloakbox cannot save its settings in %1 (%2), so what you change in this run will not "
                              "be remembered.")
                   .arg(File(), QFileInfo(folder).isWritable() || !QFileInfo::exists(folder)
                                    ? QStringLiteral("the file cannot be written")
                                    : QStringLiteral("its folder cannot be written to"));
}

QString Settings::TakeFailure() {
    QString failure;
    // The swap empties failure_, so a second call returns an empty string until a new failure.
    failure.swap(failure_);
    return failure;
}

}  // namespace cloakbox
