// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden list of Step 2c: the store's names in NameOrder, read and
// sorted on the window's worker at start, kept in order one insertion at a
// time afterwards, and following the store folder when files come and go
// behind the window's back (another running copy, cloakbox-cli). A hidden
// folder's entry shows the desktop's folder icon, and a screen reader hears
// that it is a folder; a file's shows its name alone.
#pragma once

#include "app/NameOrder.hpp"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

class QFileSystemWatcher;
class QListWidget;
class QListWidgetItem;
class QTimer;

namespace cloakbox {

class StoreRunner;
namespace store {
class Store;
}

class HiddenList : public QObject {
    Q_OBJECT

public:
    // An entry: its name's bytes, the text the list shows, and whether the
    // list shows it as a folder's tree.
    struct Entry {
        std::string name;
        QString text;
        bool folder = false;
    };

    // `store` may be null (the store could not be opened): the list stays
    // empty and counts as read.
    HiddenList(QListWidget* list, store::Store* store, StoreRunner* runner, QObject* parent = nullptr);

    // The hidden name (its bytes) of an entry.
    static std::string NameOf(const QListWidgetItem& item);
    // Whether the list shows the entry as a folder.
    static bool IsFolder(const QListWidgetItem& item);
    // What a screen reader hears of a folder's entry besides its name.
    static QString FolderDescription();

    // Reads the store's names on the worker; the list takes them all at
    // once when they come (Loaded).
    void Load();
    bool IsLoaded() const { return loaded_; }
    // Starts following the store folder: StoreChanged once a burst of
    // changes is over.
    void Watch();

    // Makes the list equal to the store's files: entries whose store file
    // went away leave it, new store files join it, and each shows whether
    // it is a folder. Gives the names that left (as shown).
    QStringList Sync();

    // Adds a name in its place and scrolls it into view.
    void Add(const std::string& name, bool folder = false);
    // Shows the entry of `name` as a folder, or as a file.
    void SetFolder(const std::string& name, bool folder);
    void Remove(const std::string& name);
    bool Contains(const std::string& name) const;
    // The selected entries, from the last to the first.
    std::vector<Entry> Selected() const;
    int SelectedCount() const;

Q_SIGNALS:
    void Loaded();
    void StoreChanged();
    // The user changed the selection (not the program's own changes).
    void SelectionChanged();

private:
    // The row of the name: where the order puts it, else (an order that
    // a locale's collator does not keep exactly) wherever it is.
    QListWidgetItem* Find(const std::string& name) const;
    // The first row whose name goes after `name`.
    int RowAfter(const QString& text, const QByteArray& bytes) const;
    void Fill(const QStringList& sorted, const std::vector<std::pair<int, QByteArray>>& bytes,
              const std::vector<int>& folders);
    void ShowKind(QListWidgetItem& item, bool folder) const;

    QListWidget* list_;
    store::Store* store_;
    StoreRunner* runner_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;
    NameOrder order_;
    // The names in the list, so that asking for one costs no walk through
    // every row.
    std::unordered_set<std::string> names_;
    bool loaded_ = false;
    bool changing_ = false;
};

}  // namespace cloakbox
