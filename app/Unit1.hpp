// SPDX-License-Identifier: GPL-3.0-or-later
// The main window. The form (resources/mainform.ui) gives every control its
// name, place, caption and hint; this class sets the start-up state, links
// the controls to their handlers and hands the work to the store through
// the command queue, which runs it on the window's worker thread while the
// window stays responsive: the status line shows the phase and a progress
// bar, and Cancel (or Esc) stops the command.
//
// The controls and handlers are the window's own: tests reach a control by
// its object name (findChild) and drive it as a user does; the few public
// members below are what the program's entry and the tests need besides.
#pragma once

#include "app/CommandQueue.hpp"
#include "app/Dialogs.hpp"
#include "app/FormGeometry.hpp"
#include "app/HiddenList.hpp"
#include "app/Outcome.hpp"
#include "app/StoreRunner.hpp"
#include "platform/Files.hpp"
#include "store/Store.hpp"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolButton;

namespace Ui {
class Tmainform;
}

namespace cloakbox {

class Browser;
class Settings;

class Tmainform : public QMainWindow {
    Q_OBJECT

public:
    // Creating the window opens the store (made when missing) and runs
    // FormCreate, and the user's settings are read; the hidden list is read
    // and sorted on the worker while the window builds itself and fills in
    // one go (ListLoaded) once the window's event loop runs.
    explicit Tmainform(UserDialogs& dialogs, QWidget* parent = nullptr);
    // Stops a command under way (the wipe after its pass) and keeps the
    // settings.
    ~Tmainform() override;

    bool IsListLoaded() const;
    // Whether a hide or unhide runs; Idle() is raised at its end.
    bool Busy() const;
    // What the Cancel button does: the file under way stops, and the rest.
    void Cancel();

    // The status line's whole text (the line shows it shortened with "…"
    // where it is too long, and whole as its tooltip).
    QString StatusText() const;
    // The progress bar's whole text: phase, file, per cent and bytes or
    // pass, and the lock (the bar shows as much of it as fits).
    QString ProgressText() const;
    // See StoreRunner::Probe; called on the worker thread.
    void SetProgressProbe(StoreRunner::Probe probe);

    // The settings file: cloakbox/cloakbox.conf in the user's
    // configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
    static QString SettingsFile();

    Browser& FileBrowser() { return *browser_; }
    // The program's folder with a trailing "/"; Help looks there.
    QString ProgramFolder() const { return programFolder_; }
    void SetProgramFolder(const QString& folder) { programFolder_ = folder; }
    // The help page that Help hands to the desktop, relative to the
    // program folder when it lies there.
    QString HelpPage() const;

    // The date picker's full value: its date and the time of day it was
    // given (the picker shows and edits only the date).
    QDateTime PickerValue() const;
    void SetPickerValue(const QDateTime& value);

Q_SIGNALS:
    // Every text the status line shows, in order, whole.
    void StatusChanged(const QString& text);
    // Every text the progress bar shows, whole.
    void ProgressChanged(const QString& text);
    // A command has ended.
    void Idle();
    // The hidden list holds what the store held when the window opened.
    void ListLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Handlers.
    void FormCreate();
    void ekey2Enter();
    void ekey2Exit();
    void Edit1Change();
    void FileListBox1Change();
    void FileListBox1DblClick();
    void pickedboxClick();
    bool pickedboxDragOver(const QObject* Source) const;
    void pickedboxDragDrop(const QObject* Source);
    // A drop of files and folders from the desktop (each folder's tree
    // becomes one entry; addresses that are not local files are refused,
    // naming them).
    void pickedboxDropFiles(const QList<QUrl>& urls);
    void pickedboxDblClick();
    void Hide1Click();
    // Hide Folder (Ctrl+H in the folder list, or a drag from it): the
    // selected folder's tree as one entry.
    void HideFolder1Click();
    void BitBtn1Click();
    // Restore All into a Folder: one folder for every selected entry.
    void UnhideToFolder1Click();
    void BitBtn3Click();
    void CancelClick();
    void Open1Click();
    void RefreshFolders1Click();
    void Exit1Click();
    void About1Click();
    void Help2Click();

    // Start-up.
    void OpenStore();
    void SetUpControls();
    void SetUpAccessibility();
    void SetUpGeometry();
    void Connect();
    void StartBrowser();
    void ShowTitleColours();

    // Both fields hold the same password, and one was typed; otherwise the
    // user is told and false comes back. `unlocking` allows both fields
    // empty once the user confirms it (files locked with an empty
    // password).
    bool PasswordsReady(bool unlocking = false);
    void ShowError(const std::exception& error);
    template <class F>
    void Guarded(F&& work);

    // A command on the worker.
    void HideFiles(std::vector<std::string> sources);
    void Unhide(bool intoFolder);
    CommandQueue::Target ChooseTarget(const HiddenList::Entry& entry, int left, bool unlock);
    CommandQueue::Target ChooseInFolder(const HiddenList::Entry& entry, int left, bool unlock);
    // Whether the entry comes back as a folder's tree (not as a file, which
    // a locked folder restored with Unlock off is).
    bool RestoresTree(const HiddenList::Entry& entry, bool unlock) const;
    // Where a folder's tree goes in `parent`: under its own name, or, when
    // that is taken, under a free one the user agrees to (else a skip).
    CommandQueue::Target FolderTargetIn(const QString& parent, const HiddenList::Entry& entry);
    // A Cancel in the dialog that asks where the entry goes.
    CommandQueue::Target NotChosen(const HiddenList::Entry& entry, int left);
    void BeginCommand(const QString& status);
    void FileStarted(const QString& name, int index, int count);
    void HideDone(const store::HideResult& result);
    void RestoreDone(const HiddenList::Entry& entry, const QString& target, const store::RestoreResult& result,
                     bool stillStored);
    void Skipped(const HiddenList::Entry& entry);
    void EndCommand(bool stopped);
    void ShowProgress(store::Phase phase, std::int64_t done, std::int64_t total);
    // A folder's entry under way: the progress text names it.
    void ShowEntry(const std::string& relative, std::int64_t done, std::int64_t total);
    void ShowProgressText();
    void FitProgressText();
    // Moves the browser through another folder and back (so every list is
    // read afresh); `keepStatus` keeps the status line's text.
    void ReloadBrowser(bool keepStatus = false);
    void SyncHiddenList();
    bool InsideStore(const QString& folder) const;
    // The context menu of a list, at `pos` in its viewport.
    void ShowListMenu(QListWidget* list, const QPoint& pos);

    void ShowLockInForce();
    void LoadSettings();
    void SaveSettings();
    void ReportSettingsFailure();

    // The status line: the whole text, shown shortened where needed.
    void SetStatus(const QString& text);
    void FitStatusText();

    std::unique_ptr<Ui::Tmainform> ui_;
    UserDialogs& dialogs_;
    std::unique_ptr<store::Store> store_;
    std::string openNotice_, openFailure_;
    platform::FileId storeId_;
    std::unique_ptr<CommandQueue> queue_;
    std::unique_ptr<HiddenList> hidden_;
    std::unique_ptr<Browser> browser_;
    std::unique_ptr<Settings> settings_;
    FormGeometry geometry_;
    QSize design_;
    QAction* cancelAction_ = nullptr;
    QAction* UnhideToFolder1 = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* hiddenMenu_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QToolButton* CancelButton = nullptr;
    QString statusText_;
    QString progressText_;
    QStringList progressForms_;   // the progress text from longest to shortest
    QString programFolder_;
    QTime pickerTime_;
    bool browserStarted_ = false;
    bool keepStatus_ = false;
    bool loadingSettings_ = false;
    bool storeChanged_ = false;   // the store changed while busy
    bool closeWhenIdle_ = false;
    bool emptyUnlockAgreed_ = false;
    bool unhidingCommand_ = false;

    // The command under way.
    CommandReport report_;
    store::Phase phase_ = store::Phase::Storing;
    store::StoredForm formShown_ = store::StoredForm::Plain;
    std::int64_t passesShown_ = 0;
    QString saveFolder_;
    QString restoreFolder_;     // Restore All into a Folder
    QString currentName_;
    // The last progress reported, and the folder entry under way.
    std::int64_t progressDone_ = 0;
    std::int64_t progressTotal_ = -1;
    QString entryName_;
    std::int64_t entriesDone_ = 0;
    std::int64_t entriesTotal_ = 0;
    QMenu* folderMenu_ = nullptr;
};

}  // namespace cloakbox
