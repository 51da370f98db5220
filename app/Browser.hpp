// SPDX-License-Identifier: GPL-3.0-or-later
// The file browser of Step 2b: a drive box, a folder list and a file list,
// linked so that choosing a drive moves the folder list to its root and a
// folder change moves the file list. Filled synchronously from the folder,
// so a fill is complete when the file list raises its change notification.
// The three drive widgets of the window's form; these classes attach to
// them.
#pragma once

#include "app/NameOrder.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QListWidget;

namespace cloakbox {

// Whether `name` matches the ";"-separated mask (Windows wildcard rules,
// case-insensitive). A part without "*" or "?" is a word that the name
// contains: "report" reads as "*report*". An empty mask matches nothing.
bool MatchesMask(const QString& mask, const QString& name);

// The file list: the bare names of the files in its folder that match its
// mask, in NameOrder. Several items can be selected and dragged. The
// process's working directory is never changed.
class FileList : public QObject {
    Q_OBJECT

public:
    explicit FileList(QListWidget* list, QObject* parent = nullptr);

    QListWidget* Widget() const { return list_; }
    QString Directory() const { return folder_; }
    QString Mask() const { return mask_; }

    // A mask that differs from the one in force re-reads the folder.
    void SetMask(const QString& mask);
    // Reads `folder` (re-reads it when it is the same one) and raises Change.
    void SetDirectory(const QString& folder);
    void Refill();

Q_SIGNALS:
    // After every fill and every move of the current item by the user.
    void Change();
    // Every time the list is pointed at a folder, also the same one again.
    void DirectoryChanged(const QString& folder);

private:
    QListWidget* list_;
    QString folder_;
    QString mask_ = QStringLiteral("*.*");
    bool filling_ = false;
    NameOrder order_;
};

// The folder list: the user's home folder ("Home") on top, the chain of
// folders from the root down to the current folder, then the current
// folder's sub-folders in NameOrder. Activating an entry (double-click or
// Enter) moves into it, and the file list follows. A notch of the mouse
// wheel scrolls one row.
class FolderList : public QObject {
    Q_OBJECT

public:
    FolderList(QListWidget* list, FileList* files, QObject* parent = nullptr);

    QListWidget* Widget() const { return list_; }
    QString Directory() const { return folder_; }
    // The folder of the selected entry (else of the current one); empty
    // when there is none.
    QString SelectedFolder() const;
    // Moves to `folder` (to its nearest existing parent when it has gone,
    // or lies in a folder kept out) and points the file list at it.
    void SetDirectory(const QString& folder);
    // Folders for which `keptOut` is true are never listed nor entered.
    void KeepOut(std::function<bool(const QString& folder)> keptOut) { keptOut_ = std::move(keptOut); }

Q_SIGNALS:
    void DirectoryChanged(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();

    QListWidget* list_;
    FileList* files_;
    QString folder_;
    std::function<bool(const QString&)> keptOut_;
    NameOrder order_;
    int wheelRest_ = 0;   // eighths of a degree not yet scrolled
};

// The drive box: the mounted volumes that hold user files, without
// pseudo file systems. Choosing one moves the folder list to its root.
class DriveBox : public QObject {
    Q_OBJECT

public:
    DriveBox(QComboBox* box, FolderList* folders, QObject* parent = nullptr);

    QComboBox* Widget() const { return box_; }
    // Re-reads the mounted volumes.
    void Refresh();
    // Shows the volume that holds `folder` (adds it when it is not listed).
    void ShowFolder(const QString& folder);
    // The root folders listed, in order.
    QStringList Roots() const;

private:
    QComboBox* box_;
    FolderList* folders_;
};

// The three together, linked; "pointing the browser at a folder" is
// SetDirectory.
class Browser {
public:
    Browser(QComboBox* drives, QListWidget* folders, QListWidget* files);

    FileList& Files() { return files_; }
    FolderList& Folders() { return folders_; }
    DriveBox& Drives() { return drives_; }
    void SetDirectory(const QString& folder) { folders_.SetDirectory(folder); }
    // The folder that the file list shows.
    QString Directory() const { return files_.Directory(); }

private:
    FileList files_;
    FolderList folders_;
    DriveBox drives_;
};

}  // namespace cloakbox
