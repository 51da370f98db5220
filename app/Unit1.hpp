// SPDX-License-Identifier: GPL-3.0-or-later
// The main window. The form (resources/mainform.ui) gives every control its
// place, caption and hint; this class sets the start-up state, links the
// controls to their handlers and hands the work to the store, which runs
// on the window's worker thread (StoreRunner) while the window stays
// responsive: the status line shows the phase and a progress bar, and
// Cancel (or Esc) stops the command.
#pragma once

#include "app/Dialogs.hpp"
#include "app/NameOrder.hpp"
#include "app/StoreRunner.hpp"
#include "platform/Files.hpp"
#include "store/Store.hpp"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSettings;
class QSpinBox;
class QStatusBar;
class QTimer;
class QToolButton;
class QFileSystemWatcher;

namespace Ui {
class Tmainform;
}

namespace cloakbox {

class Browser;

// Status line texts.
inline constexpr char kStatusStart[] = "type the same password in each field";
inline constexpr char kStatusPasswordsMatch[] = "Passwords match. Go to step 2.";
inline constexpr char kStatusFileList[] = "use ctrl or shift click to select multiple files or double-click to open";
inline constexpr char kStatusPicked[] = "select file(s) and click UNHIDE";
inline constexpr char kStatusAdding[] = "adding selected files";
inline constexpr char kStatusWiped[] = "added and wiped original file";
inline constexpr char kStatusHidden[] = "hidden";
inline constexpr char kStatusStopped[] = "stopped";
inline constexpr char kMsgPasswordsDiffer[] = "Passwords do not match. Try again.";
inline constexpr char kMsgNoPassword[] = "Type the password in each field first.";
inline constexpr char kMsgNoStore[] = "ERROR1";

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

    // The controls, named as in the form.
    QGroupBox* GroupBox3;
    QLineEdit* ekey;
    QLineEdit* ekey2;
    QGroupBox* GroupBox5;
    QCheckBox* chdatebox;
    QCheckBox* encryptbox;
    QCheckBox* wipebox;
    QDateTimeEdit* DateTimePicker1;
    QLabel* Label1;
    QSpinBox* multiplier;
    QGroupBox* GroupBox1;
    QComboBox* DriveComboBox1;
    QListWidget* dirtree1;
    QListWidget* FileListBox1;
    QLineEdit* Edit1;
    QGroupBox* GroupBox2;
    QListWidget* pickedbox;
    QFrame* Panel2;
    QCheckBox* decryptbox;
    QFrame* Panel1;
    QPushButton* BitBtn1;
    QGroupBox* GroupBox4;
    QPushButton* BitBtn3;
    QStatusBar* status;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Open1;
    QAction* RefreshFolders1;
    QAction* Exit1;
    QMenu* Help1;
    QAction* About1;
    QAction* Help2;
    QAction* StrongLock1;
    // The file list's and the hidden list's commands (their context menus).
    QAction* Hide1;
    QAction* Unhide1;
    // In the status line while a command runs.
    QProgressBar* ProgressBar;
    QToolButton* CancelButton;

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
    // A drop of files from the desktop (local files; folders and other
    // addresses are refused, naming them).
    void pickedboxDropFiles(const QList<QUrl>& urls);
    void pickedboxDblClick();
    void Hide1Click();
    void BitBtn1Click();
    void BitBtn3Click();
    void CancelClick();
    void Open1Click();
    void RefreshFolders1Click();
    void Exit1Click();
    void About1Click();
    void Help2Click();

    // Shared operations.
    // Reads the store's names on the worker; the hidden list takes them
    // all at once when they come (ListLoaded).
    void LoadHiddenList();
    bool IsListLoaded() const { return listLoaded_; }
    // Makes the hidden list equal to the store's files: entries whose store
    // file went away leave it (the user is told), new store files join it.
    // While a command runs this waits for its end.
    void SyncHiddenList();
    void ReloadBrowser();

    // Whether a hide or unhide runs; Idle() is raised at its end.
    bool Busy() const { return busy_; }
    // The progress bar's text: phase, file, per cent and bytes.
    QString ProgressText() const;
    // See StoreRunner::Probe; called on the worker thread.
    void SetProgressProbe(StoreRunner::Probe probe);
    // The settings file: cloakbox/cloakbox.conf in the user's
    // configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
    static QString SettingsFile();

    // The status line's one panel.
    QString StatusText() const;
    void SetStatus(const QString& text);

    Browser& FileBrowser() { return *browser_; }
    // The store the window works on; none when it could not be opened.
    store::Store* HiddenStore() { return store_.get(); }
    // The hidden name (its bytes) of an entry of the hidden list.
    static std::string HiddenNameOf(const QListWidgetItem& item);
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
    std::uint32_t PackedPickerValue() const;

Q_SIGNALS:
    // Every text the status line shows, in order.
    void StatusChanged(const QString& text);
    // Every text the progress bar shows.
    void ProgressChanged(const QString& text);
    // A command has ended.
    void Idle();
    // The hidden list holds what the store held when the window opened.
    void ListLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A hidden list entry still to be unhidden: its name's bytes and text.
    struct Entry {
        std::string name;
        QString text;
    };

    // Opens the store and starts reading its names; FormCreate tells the
    // user what the opening found.
    void OpenStore();
    void SetUpControls();
    void Connect();
    void StartBrowser();
    // Entries in order, and the rows whose text does not give the name's
    // bytes back, with those bytes.
    void FillHiddenList(const QStringList& sorted, const std::vector<std::pair<int, QByteArray>>& bytes);
    void AddHiddenName(const std::string& name);
    QListWidgetItem* FindHidden(const std::string& name) const;
    bool IsListed(const std::string& name) const;
    void RemoveHiddenName(const std::string& name);
    // Both fields hold the same password, and one was typed; otherwise the
    // user is told and false comes back.
    bool PasswordsReady();
    void ShowError(const std::exception& error);
    template <class F>
    void Guarded(F&& work);

    // A command: the runner's work, one file at a time.
    void BeginCommand();
    void EndCommand();
    void HideFiles(std::vector<std::string> sources);
    void NextHide();
    void HideDone(const store::HideResult& result);
    void NextUnhide();
    void RestoreDone(const Entry& entry, const QString& target, const store::RestoreResult& result, bool stillStored);
    void ShowProgress(store::Phase phase, std::int64_t done, std::int64_t total);
    // Moves the browser through another folder and back (so every list is
    // read afresh); `keepStatus` keeps the status line's text.
    void ReloadBrowser(bool keepStatus);

    void WatchStore();
    bool InsideStore(const QString& folder) const;

    void LoadSettings();
    void ShowLockInForce();
    void SaveSettings();

    std::unique_ptr<Ui::Tmainform> ui_;
    UserDialogs& dialogs_;
    std::unique_ptr<store::Store> store_;
    std::string openNotice_, openFailure_;
    platform::FileId storeId_;
    std::unique_ptr<Browser> browser_;
    std::unique_ptr<StoreRunner> runner_;
    std::unique_ptr<QSettings> settings_;
    QAction* cancelAction_ = nullptr;
    QFileSystemWatcher* storeWatcher_ = nullptr;
    QTimer* storeTimer_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QString programFolder_;
    QTime pickerTime_;
    NameOrder order_;
    bool browserStarted_ = false;
    bool changingPicked_ = false;
    bool keepStatus_ = false;
    bool loadingSettings_ = false;
    bool listLoaded_ = false;

    // The command under way.
    bool busy_ = false;
    bool storeChanged_ = false;   // the store changed while busy
    bool closeWhenIdle_ = false;
    bool unhiding_ = false;
    std::deque<std::string> hideSources_;
    store::HideRequest hideRequest_;
    std::deque<Entry> unhideEntries_;
    store::RestoreRequest restoreRequest_;
    QString saveFolder_;
    QString currentName_;
};

}  // namespace cloakbox
