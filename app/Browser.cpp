// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Browser.hpp"

#include "platform/DataFolder.hpp"
#include "platform/Text.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QScrollBar>
#include <QStorageInfo>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

namespace cloakbox {

namespace {

constexpr int kPathRole = Qt::UserRole;

constexpr int kWheelNotch = 120;  // eighths of a degree

// std::sort needs NameOrder::Less to be a strict weak ordering. The sort is not stable, so names
// that Less treats as equal may come out in any order.
void SortNames(QStringList& names, const NameOrder& order) {
    std::sort(names.begin(), names.end(), [&order](const QString& a, const QString& b) { return order.Less(a, b); });
}

// A folder that exists: `folder` itself or the nearest one above it.
QString ExistingFolder(const QString& folder) {
    // absolutePath resolves a relative folder against the working directory. cleanPath drops ".",
    // ".." and trailing slashes, so each step up shortens the path. For example, "/home/a/gone/x"
    // is tried as x, then gone, then "/home/a".
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(path).isDir()) {
        // QFileInfo("/").path() is "/" itself, so up == path means the top was reached without
        // finding a folder; the root is returned then.
        const QString up = QFileInfo(path).path();
        if (up == path) return QDir::rootPath();
        path = up;
    }
    return path;
}

// Whether `folder` lies in (or is) `root`.
bool Within(const QString& folder, const QString& root) {
    // For root "/", root + "/" would be "//", which no clean path starts with, so any absolute
    // path counts as lying within it.
    if (root == QLatin1String("/")) return folder.startsWith(QLatin1Char('/'));
    // The trailing separator keeps "/media/disk10" from counting as within "/media/disk1".
    return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

// Drops volumes by file system type and also drops any volume mounted in or under the listed
// system trees, whatever its type.
bool HoldsUserFiles(const QStorageInfo& volume) {
    static const QStringList pseudo = {
        "autofs",  "binfmt_misc", "bpf",       "cgroup",     "cgroup2",   "configfs", "debugfs",
        "devpts",  "devtmpfs",    "efivarfs",  "fusectl",    "hugetlbfs", "mqueue",   "nsfs",
        "proc",    "pstore",      "ramfs",     "rpc_pipefs", "securityfs", "squashfs", "sysfs",
        "tmpfs",   "tracefs",
    };
    // A volume that is invalid or not ready is never listed.
    if (!volume.isValid() || !volume.isReady()) return false;
    if (pseudo.contains(QString::fromLatin1(volume.fileSystemType()))) return false;
    const QString root = volume.rootPath();
    // Within matches whole subtrees, so a mount at "/run/x" is dropped as well as "/run" itself.
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/snap"})
        if (Within(root, QString::fromLatin1(system))) return false;
    return true;
}

// The mount point, followed by the volume's label in brackets when it has one, for example
// "/mnt/data  [Backup]".
QString VolumeText(const QStorageInfo& volume) {
    const QString name = volume.name();
    return name.isEmpty() ? volume.rootPath() : volume.rootPath() + QStringLiteral("  [") + name + QLatin1Char(']');
}

}  // namespace

bool MatchesMask(const QString& mask, const QString& name) {
    // Name and patterns are both compared as file-name-encoded bytes, so a name that is not valid
    // text can still match.
    const QByteArray bytes = QFile::encodeName(name);
    // SkipEmptyParts means "" or ";;" yields no parts, so such a mask returns false.
    for (const QString& part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString word = part.trimmed();
        // "report" becomes "*report*"; "*.txt" and "a?c" stay as they are.
        if (!word.isEmpty() && !word.contains(QLatin1Char('*')) && !word.contains(QLatin1Char('?')))
            word = QLatin1Char('*') + word + QLatin1Char('*');
        const QByteArray pattern = QFile::encodeName(word);
        // A part of only spaces trims to empty and is skipped, not treated as matching everything.
        if (pattern.isEmpty()) continue;
        // The first part that matches settles the answer.
        if (platform::WildcardMatch({pattern.constData(), size_t(pattern.size())}, {bytes.constData(), size_t(bytes.size())}))
            return true;
    }
    return false;
}

// ---- FileList --------------------------------------------------------------

FileList::FileList(QListWidget* list, QObject* parent) : QObject(parent), list_(list) {
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setDefaultDropAction(Qt::CopyAction);
    // Qt's own sorting is off so that the NameOrder sort done in Refill is kept as it is.
    list_->setSortingEnabled(false);
    // clear and addItems in Refill move the current row too; filling_ mutes those moves so that a
    // fill raises Change once, at its end.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
        if (!filling_) Q_EMIT Change();
    });
}

void FileList::SetMask(const QString& mask) {
    // Before the first SetDirectory, folder_ is empty, so a new mask is only stored.
    if (mask == mask_) return;
    mask_ = mask;
    if (!folder_.isEmpty()) Refill();
}

void FileList::SetDirectory(const QString& folder) {
    folder_ = ExistingFolder(folder);
    // DirectoryChanged comes before the list is refilled, and also when the folder has not
    // changed.
    Q_EMIT DirectoryChanged(folder_);
    Refill();
}

void FileList::Refill() {
    filling_ = true;
    list_->clear();
    QStringList names;
    // Unsorted because SortNames orders the names next. Without QDir::Hidden, hidden files are
    // left out.
    const QStringList all = QDir(folder_).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : all)
        if (MatchesMask(mask_, name)) names << name;
    SortNames(names, order_);
    list_->addItems(names);
    filling_ = false;
    // Raised even when the folder is empty or unreadable and nothing was listed.
    Q_EMIT Change();
}

// ---- FolderList ------------------------------------------------------------

FolderList::FolderList(QListWidget* list, FileList* files, QObject* parent)
    : QObject(parent), list_(list), files_(files) {
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    // Wheel events reach the viewport, not the list widget itself, so the filter watches the
    // viewport.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The item's stored path is used, not its indented text.
        if (item) SetDirectory(item->data(kPathRole).toString());
    });
}

bool FolderList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport() || event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    // Whole notches scroll one row each, whatever the desktop's setting
    // for lines per notch; a touchpad's small steps add up to notches.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // Sub-notch steps carry over. For example, +60 then +60 gives 120, which is one row with 0
    // left. A single -50 gives 0 rows with -50 kept, because division truncates toward zero.
    wheelRest_ += wheel->angleDelta().y();
    const int rows = wheelRest_ / kWheelNotch;
    wheelRest_ -= rows * kWheelNotch;
    QScrollBar* bar = list_->verticalScrollBar();
    if (list_->verticalScrollMode() == QAbstractItemView::ScrollPerItem) {
        // A positive delta (wheel turned away from the user) lowers the value and so scrolls up.
        // In per-item mode the scroll bar counts rows.
        bar->setValue(bar->value() - rows);
    } else {
        // In per-pixel mode a row is taken to be as tall as row 0's size hint, and at least 1
        // pixel, so a zero hint still scrolls.
        const int row = list_->sizeHintForRow(0);
        bar->setValue(bar->value() - rows * std::max(row, 1));
    }
    // Returning true keeps the list's own wheel scrolling from also acting on the event.
    return true;
}

QString FolderList::SelectedFolder() const {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // In single-selection mode at most one item is selected; without one, the current item is
    // used.
    const QListWidgetItem* item = selected.isEmpty() ? list_->currentItem() : selected.front();
    return item ? item->data(kPathRole).toString() : QString();
}

void FolderList::SetDirectory(const QString& folder) {
    folder_ = ExistingFolder(folder);
    while (keptOut_ && keptOut_(folder_) && folder_ != QDir::rootPath()) folder_ = ExistingFolder(QFileInfo(folder_).path());
    // Order matters: the list is rebuilt first, then the drive box follows through
    // DirectoryChanged, then the file list is pointed at the folder.
    Fill();
    Q_EMIT DirectoryChanged(folder_);
    files_->SetDirectory(folder_);
}

void FolderList::Fill() {
    const QIcon open = list_->style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = list_->style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Signals from the list are blocked for the whole rebuild, so clear and setCurrentItem trigger
    // nothing.
    const QSignalBlocker blocker(list_);
    list_->clear();

    // The way home, from anywhere.
    const QString home = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(platform::HomeFolder())));
    // The Home entry is left out when that folder is missing or kept out.
    if (!home.isEmpty() && QFileInfo(home).isDir() && !(keptOut_ && keptOut_(home))) {
        auto* item = new QListWidgetItem(list_->style()->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("Home"), list_);
        item->setData(kPathRole, home);
        item->setToolTip(home);
    }

    // The chain: "/" first, then each folder down to the current one.
    QStringList chain;
    // For "/home/a/docs" the chain becomes "/", "/home", "/home/a", "/home/a/docs".
    for (QString path = folder_;;) {
        chain.prepend(path);
        const QString up = QFileInfo(path).path();
        if (up == path || path == QDir::rootPath()) break;
        path = up;
    }
    int level = 0;
    QListWidgetItem* current = nullptr;
    for (const QString& path : chain) {
        // The root's fileName is empty, so "/" itself is shown for it.
        const QString name = path == QDir::rootPath() ? path : QFileInfo(path).fileName();
        // Two spaces per level: the root is unindented and the current folder sits deepest.
        auto* item = new QListWidgetItem(open, QString(level * 2, QLatin1Char(' ')) + name, list_);
        // A screen reader hears the name, not the indent.
        item->setData(Qt::AccessibleTextRole, name);
        item->setData(kPathRole, path);
        item->setToolTip(path);
        current = item;
        ++level;
    }
    // Sub-folders sit one level below the current folder. Hidden folders are not listed because
    // QDir::Hidden is absent.
    QStringList subs = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    SortNames(subs, order_);
    for (const QString& sub : subs) {
        if (keptOut_ && keptOut_(QDir(folder_).filePath(sub))) continue;
        auto* item = new QListWidgetItem(closed, QString(level * 2, QLatin1Char(' ')) + sub, list_);
        item->setData(Qt::AccessibleTextRole, sub);
        item->setData(kPathRole, QDir(folder_).filePath(sub));
    }
    if (current) {
        // The last chain entry, the current folder, becomes current and is scrolled into view.
        list_->setCurrentItem(current);
        list_->scrollToItem(current);
    }
}

// ---- DriveBox --------------------------------------------------------------

DriveBox::DriveBox(QComboBox* box, FolderList* folders, QObject* parent)
    : QObject(parent), box_(box), folders_(folders) {
    // Filled before the activated signal is connected. Refresh blocks the box's signals in any
    // case.
    Refresh();
    // activated fires only on the user's choice, not on the setCurrentIndex calls in ShowFolder.
    connect(box_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) folders_->SetDirectory(box_->itemData(index).toString());
    });
    // The box follows every folder move, including moves made from the folder list.
    connect(folders_, &FolderList::DirectoryChanged, this, &DriveBox::ShowFolder);
}

void DriveBox::Refresh() {
    const QSignalBlocker blocker(box_);
    box_->clear();
    QList<QStorageInfo> volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (HoldsUserFiles(volume)) volumes << volume;
    // Sorting by mount path puts "/" first whenever it is listed.
    std::sort(volumes.begin(), volumes.end(),
              [](const QStorageInfo& a, const QStorageInfo& b) { return a.rootPath() < b.rootPath(); });
    for (const QStorageInfo& volume : volumes)
        if (box_->findData(volume.rootPath()) < 0) box_->addItem(VolumeText(volume), volume.rootPath());
    // The root is always offered, at the top, even when the filter dropped its volume.
    if (box_->findData(QDir::rootPath()) < 0) box_->insertItem(0, QDir::rootPath(), QDir::rootPath());
}

void DriveBox::ShowFolder(const QString& folder) {
    const QSignalBlocker blocker(box_);
    int best = -1;
    int bestLength = -1;
    for (int i = 0; i < box_->count(); ++i) {
        const QString root = box_->itemData(i).toString();
        // Longest matching root wins: for "/home/a", with "/" and "/home" listed, "/home" is
        // chosen.
        if (Within(folder, root) && root.size() > bestLength) {
            best = i;
            bestLength = int(root.size());
        }
    }
    // A folder on a volume that the box leaves out (a tmpfs, say) still
    // shows where it lies.
    const QStorageInfo volume(folder);
    // For example, "/tmp/x" on a tmpfs that Refresh left out adds "/tmp". A later call on the same
    // volume finds "/tmp" among the items with an equal length, so it is not added twice.
    if (volume.isValid() && volume.rootPath().size() > bestLength) {
        box_->addItem(VolumeText(volume), volume.rootPath());
        best = box_->count() - 1;
    }
    // An index of -1 clears the box when no item holds the folder.
    box_->setCurrentIndex(best);
}

QStringList DriveBox::Roots() const {
    QStringList roots;
    // Includes volumes appended by ShowFolder, in box order.
    for (int i = 0; i < box_->count(); ++i) roots << box_->itemData(i).toString();
    return roots;
}

// ---- Browser ---------------------------------------------------------------

Browser::Browser(QComboBox* drives, QListWidget* folders, QListWidget* files)
    : files_(files), folders_(folders, &files_), drives_(drives, &folders_) {}

}  // namespace cloakbox
