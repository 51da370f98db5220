// The main window. The form (resources/mainform.ui) gives every control its
// place, caption and hint; this class sets the start-up state, links the
// controls to their handlers and hands the work to the store.
#pragma once

#include "app/Dialogs.hpp"
#include "store/Store.hpp"

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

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
class QPushButton;
class QSpinBox;
class QStatusBar;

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
inline constexpr char kMsgPasswordsDiffer[] = "Passwords do not match. Try again.";
inline constexpr char kMsgNoStore[] = "ERROR1";

class Tmainform : public QMainWindow {
    Q_OBJECT

public:
    // Creating the window runs FormCreate: the store is made when missing
    // and listed into the hidden list.
    explicit Tmainform(UserDialogs& dialogs, QWidget* parent = nullptr);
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
    void pickedboxDblClick();
    void BitBtn1Click();
    void BitBtn3Click();
    void Open1Click();
    void RefreshFolders1Click();
    void Exit1Click();
    void About1Click();
    void Help2Click();

    // Shared operations.
    void LoadHiddenList();
    void ReloadBrowser();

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetUpControls();
    void Connect();
    void StartBrowser();
    class StoreObserver;
    void AddHiddenName(const std::string& name);
    bool IsListed(const std::string& name) const;
    std::string KeyBytes() const;
    void ShowError(const std::exception& error);
    template <class F>
    void Guarded(F&& work);

    std::unique_ptr<Ui::Tmainform> ui_;
    UserDialogs& dialogs_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<Browser> browser_;
    QLabel* statusPanel_ = nullptr;
    QString programFolder_;
    QTime pickerTime_;
    bool browserStarted_ = false;
    bool changingPicked_ = false;
};

}  // namespace cloakbox
