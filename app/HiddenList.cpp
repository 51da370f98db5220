// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HiddenList.hpp"

#include "app/StoreRunner.hpp"
#include "store/Store.hpp"

#include <QFile>
#include <QFileSystemWatcher>
#include <QListWidget>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace cloakbox {

namespace {

// Changes to the store folder come in bursts; the list follows once the
// burst is over.
constexpr int kStoreSettleMs = 150;

// Item data roles: the name's bytes, kept only when the text cannot give them back, and the folder
// mark.
constexpr int kNameRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

// Decodes with the file-name encoding of the locale, the inverse of the QFile::encodeName used by
// NameOf.
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// An entry shows the name; one whose text does not give its bytes back (a
// name that is not valid UTF-8) keeps them too, so that it still leads to
// its store file.
bool NeedsBytes(const QString& text, const std::string& name) {
    // Encodes the shown text again and compares it byte for byte with the stored name; any
    // difference means the item must carry the bytes.
    const QByteArray back = QFile::encodeName(text);
    return std::string_view(back.constData(), size_t(back.size())) != name;
}

// Sets a flag for as long as it lives.
class Flag {
public:
    // Clears the flag in its destructor, so the flag is also cleared when the scope is left by an
    // exception.
    explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
    ~Flag() { flag_ = false; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& flag_;
};

}  // namespace

HiddenList::HiddenList(QListWidget* list, store::Store* store, StoreRunner* runner, QObject* parent)
    : QObject(parent), list_(list), store_(store), runner_(runner) {
    // The program's own list changes run under a Flag on changing_, so only the user's selection
    // changes reach SelectionChanged.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!changing_) Q_EMIT SelectionChanged();
    });
}

std::string HiddenList::NameOf(const QListWidgetItem& item) {
    const QVariant bytes = item.data(kNameRole);
    // Without stored bytes the name is the text re-encoded, which NeedsBytes has checked gives the
    // same bytes.
    return (bytes.isValid() ? bytes.toByteArray() : QFile::encodeName(item.text())).toStdString();
}

bool HiddenList::IsFolder(const QListWidgetItem& item) { return item.data(kFolderRole).toBool(); }

QString HiddenList::FolderDescription() { return QStringLiteral("a hidden folder: its whole tree is one entry"); }

void HiddenList::ShowKind(QListWidgetItem& item, bool folder) const {
    // Returns early when the item already shows that kind, so Sync's pass over every row changes
    // only the rows that differ.
    if (IsFolder(item) == folder) return;
    if (folder) {
        item.setData(kFolderRole, true);
        item.setIcon(list_->style()->standardIcon(QStyle::SP_DirIcon));
        item.setData(Qt::AccessibleDescriptionRole, FolderDescription());
    } else {
        // An invalid QVariant rather than false, so IsFolder reads false from it all the same.
        item.setData(kFolderRole, QVariant());
        item.setIcon(QIcon());
        item.setData(Qt::AccessibleDescriptionRole, QVariant());
    }
}

void HiddenList::SetFolder(const std::string& name, bool folder) {
    if (QListWidgetItem* item = Find(name)) {
        const Flag changing(changing_);
        ShowKind(*item, folder);
    }
}

void HiddenList::Load() {
    // With no store the list counts as read at once; Loaded is not emitted on this path.
    if (!store_) {
        loaded_ = true;
        return;
    }
    // Stays false until Fill has put the entries in the list.
    loaded_ = false;
    // One listing and one sort, off the window's thread while it builds and
    // shows itself; then one insertion of every entry: no comparison per
    // insertion, no layout per row.
    StoreRunner* runner = runner_;
    store::Store* hiddenStore = store_;
    // The worker only reads the store and builds plain values; no widget is touched until Fill
    // runs through Post.
    runner->Run([this, runner, hiddenStore](store::Observer&) {
        const std::vector<std::string> names = hiddenStore->ListHiddenNamesUnordered();
        const std::vector<std::string> folderNames = hiddenStore->ListFolderEntries();
        const std::unordered_set<std::string> folderSet(folderNames.begin(), folderNames.end());
        std::vector<QString> texts;
        std::vector<QByteArray> bytes;
        texts.reserve(names.size());
        bytes.reserve(names.size());
        for (const std::string& name : names) {
            texts.push_back(FromPath(name));
            bytes.push_back(QByteArray::fromStdString(name));
        }
        // Indices into texts and bytes, in NameOrder, with bytes breaking ties.
        const std::vector<int> order = NameOrder().Sorted(texts, bytes);
        QStringList sorted;
        sorted.reserve(qsizetype(order.size()));
        std::vector<std::pair<int, QByteArray>> kept;
        std::vector<int> folders;
        for (int row = 0; row < int(order.size()); ++row) {
            const auto i = size_t(order[size_t(row)]);
            sorted << texts[i];
            // Rows here are positions in the sorted list, which are the rows Fill gives them.
            if (!folderSet.empty() && folderSet.count(names[i])) folders.push_back(row);
            // Only a name that is not valid UTF-8 shows a replacement
            // character; only such a name may not come back from its text.
            if (texts[i].contains(QChar::ReplacementCharacter) && NeedsBytes(texts[i], names[i]))
                kept.emplace_back(row, bytes[i]);
        }
        // The sorted texts, the kept bytes and the folder rows are captured by value, so nothing
        // on the worker's stack is referred to.
        runner->Post([this, sorted, kept, folders] { Fill(sorted, kept, folders); });
    });
}

void HiddenList::Fill(const QStringList& sorted, const std::vector<std::pair<int, QByteArray>>& bytes,
                      const std::vector<int>& folders) {
    {
        const Flag changing(changing_);
        list_->clear();
        // One addItems for the whole list; the rows in bytes and folders index into it.
        list_->addItems(sorted);
        for (const auto& [row, name] : bytes) list_->item(row)->setData(kNameRole, name);
        for (const int row : folders) ShowKind(*list_->item(row), true);
    }
    // names_ is rebuilt from the finished list, so it holds exactly the names that NameOf gives
    // back.
    names_.clear();
    names_.reserve(size_t(list_->count()));
    for (int i = 0; i < list_->count(); ++i) names_.insert(NameOf(*list_->item(i)));
    loaded_ = true;
    Q_EMIT Loaded();
}

// Creates a new timer and watcher on each call; with no store nothing is watched.
void HiddenList::Watch() {
    if (!store_) return;
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kStoreSettleMs);
    connect(settle_, &QTimer::timeout, this, &HiddenList::StoreChanged);
    watcher_ = new QFileSystemWatcher(this);
    watcher_->addPath(FromPath(store_->Folder()));
    // Each change restarts the single-shot timer, so StoreChanged fires once, 150 ms after the
    // last change of a burst.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_->start(); });
}

QStringList HiddenList::Sync() {
    if (!store_) return {};
    std::vector<std::string> names = store_->ListHiddenNamesUnordered();
    std::vector<std::string> listed;
    for (int i = 0; i < list_->count(); ++i) listed.push_back(NameOf(*list_->item(i)));
    // set_difference needs both ranges sorted by the same order: listed {a, b} and stored {b, c}
    // give gone {a} and added {c}.
    std::sort(names.begin(), names.end());
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> gone, added;
    std::set_difference(listed.begin(), listed.end(), names.begin(), names.end(), std::back_inserter(gone));
    std::set_difference(names.begin(), names.end(), listed.begin(), listed.end(), std::back_inserter(added));
    QStringList shown;
    for (const std::string& name : gone) {
        Remove(name);
        shown << FromPath(name);
    }
    const std::vector<std::string> folderNames = store_->ListFolderEntries();
    const std::unordered_set<std::string> folders(folderNames.begin(), folderNames.end());
    // Each added name goes into its sorted place through Add.
    for (const std::string& name : added) Add(name, folders.count(name) != 0);
    // A name may have been restored and hidden again as the other kind.
    const Flag changing(changing_);
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        ShowKind(*item, folders.count(NameOf(*item)) != 0);
    }
    return shown;
}

// A binary search for the first row that goes strictly after the name; a name equal to an existing
// row lands after it.
int HiddenList::RowAfter(const QString& text, const QByteArray& bytes) const {
    int low = 0;
    int high = list_->count();
    while (low < high) {
        const int mid = (low + high) / 2;
        const QListWidgetItem* item = list_->item(mid);
        if (order_.Less(text, bytes, item->text(), QByteArray::fromStdString(NameOf(*item))))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

void HiddenList::Add(const std::string& name, bool folder) {
    const QString text = FromPath(name);
    const QByteArray bytes = QByteArray::fromStdString(name);
    // The row is found before the item is built, while the list still holds only the other names.
    const int row = RowAfter(text, bytes);
    auto* item = new QListWidgetItem(text);
    if (NeedsBytes(text, name)) item->setData(kNameRole, bytes);
    ShowKind(*item, folder);
    const Flag changing(changing_);
    list_->insertItem(row, item);
    names_.insert(name);
    // A name that joins the list comes into view.
    list_->scrollToItem(item);
}

QListWidgetItem* HiddenList::Find(const std::string& name) const {
    // names_ turns away a name that is not listed without a search.
    if (!names_.count(name)) return nullptr;
    // Just before the first row that goes after it.
    const int row = RowAfter(FromPath(name), QByteArray::fromStdString(name)) - 1;
    if (row >= 0 && NameOf(*list_->item(row)) == name) return list_->item(row);
    // A linear walk when the row found by the search holds another name.
    for (int i = 0; i < list_->count(); ++i)
        if (NameOf(*list_->item(i)) == name) return list_->item(i);
    return nullptr;
}

bool HiddenList::Contains(const std::string& name) const { return names_.count(name) != 0; }

void HiddenList::Remove(const std::string& name) {
    if (QListWidgetItem* item = Find(name)) {
        const Flag changing(changing_);
        // takeItem only detaches the item from the list; the delete frees it.
        delete list_->takeItem(list_->row(item));
        names_.erase(name);
    }
}

std::vector<HiddenList::Entry> HiddenList::Selected() const {
    std::vector<Entry> entries;
    // Rows are walked from the last to the first, so entries come out in that order.
    for (int i = list_->count() - 1; i >= 0; --i) {
        const QListWidgetItem* item = list_->item(i);
        if (item->isSelected()) entries.push_back({NameOf(*item), item->text(), IsFolder(*item)});
    }
    return entries;
}

int HiddenList::SelectedCount() const { return int(list_->selectedItems().size()); }

}  // namespace cloakbox
