#include "app/Unit1.hpp"

#include "app/Browser.hpp"
#include "app/FmxUtils.hpp"
#include "app/ScopedCursor.hpp"
#include "app/horzscroll.hpp"
#include "components/Aboutfrm.hpp"
#include "components/WindowFont.hpp"
#include "engine/Password.hpp"
#include "platform/DataFolder.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "platform/Text.hpp"
#include "store/Store.hpp"
#include "ui_mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>

#include <exception>

#ifndef CLOAKBOX_HELP_RELDIR
#define CLOAKBOX_HELP_RELDIR "../share/cloakbox"
#endif

// The form's pictures live in this library's resources; a static library
// must register them itself.
static void InitFormResources() { Q_INIT_RESOURCE(cloakbox); }

namespace cloakbox {

namespace {

constexpr char kHelpPage[] = "cloakbox.html";
constexpr int kClientWidth = 490;
constexpr int kClientHeight = 468;

QString Text(const char* text) { return QString::fromUtf8(text); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

constexpr int kNameRole = Qt::UserRole;

// A hidden list entry: it shows the name and keeps its bytes, so that a
// name that is not valid UTF-8 still leads to its store file. Sorted as the
// desktop sorts names: case-insensitive in the user's locale, names that
// differ only in case kept apart.
class HiddenNameItem : public QListWidgetItem {
public:
    explicit HiddenNameItem(const std::string& name) : QListWidgetItem(FromPath(name)) {
        setData(kNameRole, QByteArray::fromStdString(name));
    }
    bool operator<(const QListWidgetItem& other) const override {
        const QByteArray a = data(kNameRole).toByteArray();
        const QByteArray b = other.data(kNameRole).toByteArray();
        const int c = platform::CompareText({a.constData(), size_t(a.size())}, {b.constData(), size_t(b.size())});
        return c != 0 ? c < 0 : a < b;
    }
};

// The short date format of the user's locale, with the year in full and
// the month as a number, so the date fits the picker.
QString ShortDateFormat() {
    const QLocale locale;
    if (locale.language() == QLocale::C) return QStringLiteral("yyyy-MM-dd");
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1String("MMM"))) return QStringLiteral("yyyy-MM-dd");
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

}  // namespace

Tmainform::Tmainform(UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::Tmainform>()), dialogs_(dialogs) {
    InitFormResources();
    ui_->setupUi(this);
    GroupBox3 = ui_->GroupBox3;
    ekey = ui_->ekey;
    ekey2 = ui_->ekey2;
    GroupBox5 = ui_->GroupBox5;
    chdatebox = ui_->chdatebox;
    encryptbox = ui_->encryptbox;
    wipebox = ui_->wipebox;
    DateTimePicker1 = ui_->DateTimePicker1;
    Label1 = ui_->Label1;
    multiplier = ui_->multiplier;
    GroupBox1 = ui_->GroupBox1;
    DriveComboBox1 = ui_->DriveComboBox1;
    dirtree1 = ui_->dirtree1;
    FileListBox1 = ui_->FileListBox1;
    Edit1 = ui_->Edit1;
    GroupBox2 = ui_->GroupBox2;
    pickedbox = ui_->pickedbox;
    Panel2 = ui_->Panel2;
    decryptbox = ui_->decryptbox;
    Panel1 = ui_->Panel1;
    BitBtn1 = ui_->BitBtn1;
    GroupBox4 = ui_->GroupBox4;
    BitBtn3 = ui_->BitBtn3;
    status = ui_->status;
    MainMenu1 = ui_->MainMenu1;
    File1 = ui_->File1;
    Open1 = ui_->Open1;
    RefreshFolders1 = ui_->RefreshFolders1;
    Exit1 = ui_->Exit1;
    Help1 = ui_->Help1;
    About1 = ui_->About1;
    Help2 = ui_->Help2;

    browser_ = std::make_unique<Browser>(DriveComboBox1, dirtree1, FileListBox1);
    SetUpControls();
    Connect();
    FormCreate();
}

Tmainform::~Tmainform() {
    // The browser's objects watch the form's widgets: they go first.
    browser_.reset();
}

void Tmainform::SetUpControls() {
    setWindowTitle(Text(kAppCaption));
    setFont(WindowFont());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // Only Step 1 and the status line at start.
    for (QWidget* step : {static_cast<QWidget*>(GroupBox5), static_cast<QWidget*>(GroupBox1),
                          static_cast<QWidget*>(GroupBox2), static_cast<QWidget*>(Panel2),
                          static_cast<QWidget*>(Panel1), static_cast<QWidget*>(GroupBox4)})
        step->hide();
    BitBtn1->setEnabled(false);
    BitBtn3->setEnabled(false);

    statusPanel_ = new QLabel(status);
    statusPanel_->setObjectName(QStringLiteral("statusPanel"));
    statusPanel_->setMinimumWidth(50);
    statusPanel_->setTextFormat(Qt::PlainText);
    status->addWidget(statusPanel_, 1);
    SetStatus(Text(kStatusStart));

    DateTimePicker1->setDisplayFormat(ShortDateFormat());
    DateTimePicker1->setCalendarPopup(true);
    SetPickerValue(QDateTime(QDate(2002, 10, 18), QTime(20, 26, 36, 600)));

    pickedbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pickedbox->setSortingEnabled(true);
    pickedbox->setDragEnabled(true);
    pickedbox->setAcceptDrops(true);
    pickedbox->viewport()->setAcceptDrops(true);
    pickedbox->setDropIndicatorShown(false);
    pickedbox->setTextElideMode(Qt::ElideNone);
    SetHorizontalExtent(*pickedbox, 0);

    browser_->Files().SetMask(Edit1->text());

    // Client area below the menu bar: 490 x 468, fixed, centred.
    const int menuHeight = MainMenu1->sizeHint().height();
    setFixedSize(kClientWidth, kClientHeight + menuHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void Tmainform::Connect() {
    ekey2->installEventFilter(this);
    pickedbox->viewport()->installEventFilter(this);

    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(&browser_->Files(), &FileList::Change, this, [this] { FileListBox1Change(); });
    connect(FileListBox1, &QListWidget::doubleClicked, this, [this] { FileListBox1DblClick(); });
    connect(pickedbox, &QListWidget::clicked, this, [this] { pickedboxClick(); });
    connect(pickedbox, &QListWidget::itemSelectionChanged, this, [this] {
        if (!changingPicked_) pickedboxClick();
    });
    connect(pickedbox, &QListWidget::doubleClicked, this, [this] { pickedboxDblClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(RefreshFolders1, &QAction::triggered, this, [this] { RefreshFolders1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(Help2, &QAction::triggered, this, [this] { Help2Click(); });
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ekey2 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Focus moving between controls of this window, not the window
        // itself being (de)activated or a menu opening.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (event->type() == QEvent::FocusIn) {
                ekey2Enter();
            } else {
                // After the focus has settled: the comparison may show a
                // message and move the focus back to ekey.
                QMetaObject::invokeMethod(this, &Tmainform::ekey2Exit, Qt::QueuedConnection);
            }
        }
        return false;
    }
    if (watched == pickedbox->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (pickedboxDragOver(drag->source())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!pickedboxDragOver(drop->source())) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The drag's own loop ends first; the drop runs after it.
            const QObject* source = drop->source();
            QMetaObject::invokeMethod(this, [this, source] { pickedboxDragDrop(source); }, Qt::QueuedConnection);
            return true;
        }
        case QEvent::DragLeave:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

template <class F>
void Tmainform::Guarded(F&& work) {
    try {
        work();
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

void Tmainform::ShowError(const std::exception& error) { dialogs_.Message(FromBytes(error.what())); }

// ---- Start-up --------------------------------------------------------------

void Tmainform::FormCreate() {
    Guarded([this] {
        store::Store::Opened opened = store::Store::Open(true);
        if (!opened.notice.empty()) dialogs_.Message(FromBytes(opened.notice).trimmed());
        if (!opened.store)
            dialogs_.Message(opened.error == store::Store::OpenError::CannotCreate ? Text(kMsgNoStore)
                                                                                  : FromBytes(opened.message));
        store_ = std::move(opened.store);
        programFolder_ = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        if (store_) {
            // The browser never shows the store, wherever it lies.
            browser_->Folders().KeepOut([this](const QString& folder) { return store_->Contains(ToPath(folder)); });
            LoadHiddenList();
        }
    });
}

void Tmainform::LoadHiddenList() {
    if (!store_) return;
    for (const std::string& name : store_->ListHiddenNames()) AddHiddenName(name);
}

std::string Tmainform::HiddenNameOf(const QListWidgetItem& item) {
    return item.data(kNameRole).toByteArray().toStdString();
}

void Tmainform::AddHiddenName(const std::string& name) {
    changingPicked_ = true;
    pickedbox->addItem(new HiddenNameItem(name));
    changingPicked_ = false;
}

bool Tmainform::IsListed(const std::string& name) const {
    for (int i = 0; i < pickedbox->count(); ++i)
        if (HiddenNameOf(*pickedbox->item(i)) == name) return true;
    return false;
}

// How the window follows the store: a hidden name joins the list at once,
// a wiped original shows in the status line, questions are asked in a box.
class Tmainform::StoreObserver : public store::Observer {
public:
    explicit StoreObserver(Tmainform& form) : form_(form) {}
    void Listed(const std::string& name) override {
        if (!form_.IsListed(name)) form_.AddHiddenName(name);
    }
    void Wiped(const std::string&, std::int64_t) override { form_.SetStatus(Text(kStatusWiped)); }
    bool Ask(const std::string& question, const std::string& caption) override {
        return form_.dialogs_.Question(FromBytes(question), FromBytes(caption));
    }

private:
    Tmainform& form_;
};

// ---- Password step ---------------------------------------------------------

void Tmainform::ekey2Enter() {
    GroupBox5->show();
    GroupBox1->show();
    GroupBox2->show();
    StartBrowser();
}

void Tmainform::StartBrowser() {
    if (browserStarted_) return;
    browserStarted_ = true;
    Guarded([this] { browser_->SetDirectory(QDir::currentPath()); });
}

void Tmainform::ekey2Exit() {
    if (ekey->text() == ekey2->text()) {
        SetStatus(Text(kStatusPasswordsMatch));
        return;
    }
    dialogs_.Message(Text(kMsgPasswordsDiffer));
    GroupBox1->hide();
    GroupBox2->hide();
    ekey->clear();
    ekey2->clear();
    ekey->setFocus(Qt::OtherFocusReason);
}

std::string Tmainform::KeyBytes() const { return PasswordKeyBytes(ekey->text().toStdString()); }

// ---- Browser and hidden list reactions -------------------------------------

void Tmainform::FileListBox1Change() {
    GroupBox4->show();
    BitBtn3->setEnabled(true);
    SetStatus(Text(kStatusFileList));
}

void Tmainform::Edit1Change() {
    Guarded([this] { browser_->Files().SetMask(Edit1->text()); });
}

void Tmainform::pickedboxClick() {
    SetStatus(Text(kStatusPicked));
    BitBtn1->setEnabled(true);
    Panel2->show();
    Panel1->show();
}

bool Tmainform::pickedboxDragOver(const QObject* Source) const { return Source != nullptr && Source == FileListBox1; }

// ---- Hide ------------------------------------------------------------------

void Tmainform::pickedboxDragDrop(const QObject* Source) {
    if (!pickedboxDragOver(Source)) return;
    try {
        ScopedCursor busy(Qt::WaitCursor);
        BitBtn1->setEnabled(true);
        BitBtn3->setEnabled(true);
        GroupBox4->show();
        SetStatus(Text(kStatusAdding));
        if (!store_) {
            dialogs_.Message(Text(kMsgNoStore));
            return;
        }

        store::HideRequest request;
        request.lock = encryptbox->isChecked();
        request.password = ekey->text().toStdString();
        request.changeDate = chdatebox->isChecked();
        request.packedDate = PackedPickerValue();
        request.wipe = wipebox->isChecked();
        request.multiplier = multiplier->value();

        // Names are taken from the folder that the file list shows.
        const QDir folder(browser_->Directory());
        StoreObserver observer(*this);
        for (int i = FileListBox1->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = FileListBox1->item(i);
            if (!item->isSelected()) continue;
            request.source = ToPath(folder.absoluteFilePath(item->text()));
            const store::HideResult result = store_->Hide(request, observer);
            if (!result.message.empty()) dialogs_.Message(FromBytes(result.message));
        }
        FitListScrollWidth(*pickedbox);
        SetStatus(Text(kStatusHidden));
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

QDateTime Tmainform::PickerValue() const { return QDateTime(DateTimePicker1->date(), pickerTime_); }

void Tmainform::SetPickerValue(const QDateTime& value) {
    DateTimePicker1->setDateTime(value);
    pickerTime_ = value.time();
}

std::uint32_t Tmainform::PackedPickerValue() const {
    const QDateTime value = PickerValue();
    const QDate d = value.date();
    const QTime t = value.time();
    return platform::PackDosDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// ---- Unhide ----------------------------------------------------------------

void Tmainform::pickedboxDblClick() { BitBtn1Click(); }

void Tmainform::BitBtn1Click() {
    try {
        ScopedCursor busy(Qt::WaitCursor);
        if (!store_) return;
        QString folder = FromPath(platform::HomeFolder());
        store::RestoreRequest request;
        request.unlock = decryptbox->isChecked();
        StoreObserver observer(*this);
        for (int i = pickedbox->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = pickedbox->item(i);
            if (!item->isSelected()) continue;
            const QString name = item->text();
            const std::optional<QString> target = dialogs_.SaveFile(folder, name);
            if (!target) continue;
            request.name = HiddenNameOf(*item);
            request.target = ToPath(QFileInfo(*target).absoluteFilePath());
            request.password = ekey->text().toStdString();
            const store::RestoreResult result = store_->Restore(request, observer);
            if (result.outcome != store::RestoreOutcome::Restored) {
                dialogs_.Message(FromBytes(result.message));
                continue;
            }
            // Restored, but the store file could not be removed: it stays listed.
            if (!result.message.empty()) dialogs_.Message(FromBytes(result.message));
            if (!store_->IsStored(request.name)) {
                changingPicked_ = true;
                delete pickedbox->takeItem(i);
                changingPicked_ = false;
            }
            BitBtn1->setEnabled(false);
            BitBtn3->setEnabled(false);
            SetStatus(name + QStringLiteral(" unhidden"));
            ReloadBrowser();
            folder = QFileInfo(*target).absolutePath();
        }
    } catch (const std::exception& error) {
        changingPicked_ = false;
        ShowError(error);
    }
}

// ---- Other commands --------------------------------------------------------

void Tmainform::BitBtn3Click() {
    try {
        ScopedCursor busy(Qt::WaitCursor);
        const QDir folder(browser_->Directory());
        for (int i = FileListBox1->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = FileListBox1->item(i);
            if (!item->isSelected()) continue;
            const QString name = item->text();
            if (platform::DeleteFile(ToPath(folder.filePath(name))))
                SetStatus(name + QStringLiteral(" deleted"));
            else
                dialogs_.Message(name + QStringLiteral(" not found"));
        }
        ReloadBrowser();
        FileListBox1->update();
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

void Tmainform::FileListBox1DblClick() { Open1Click(); }

void Tmainform::Open1Click() {
    try {
        ScopedCursor busy(Qt::WaitCursor);
        const QString folder = browser_->Directory();
        for (int i = FileListBox1->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = FileListBox1->item(i);
            if (!item->isSelected()) continue;
            const QString name = item->text();
            ShellOpen(name, QString(), folder, 1);
            SetStatus(name + QStringLiteral(" opened"));
        }
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

void Tmainform::RefreshFolders1Click() { ReloadBrowser(); }

void Tmainform::ReloadBrowser() {
    Guarded([this] {
        browserStarted_ = true;
        const QString remembered = browser_->Directory().isEmpty() ? QDir::currentPath() : browser_->Directory();
        const QString windowsDir = FromPath(store::GetWindowsDir());
        browser_->Drives().Refresh();  // volumes mounted meanwhile
        // The home folder stands in for the fixed fallback folder.
        browser_->SetDirectory(remembered != windowsDir ? windowsDir : FromPath(platform::HomeFolder()));
        browser_->SetDirectory(remembered);
    });
}

void Tmainform::Exit1Click() { QCoreApplication::quit(); }

void Tmainform::About1Click() {
    Guarded([this] { new Taboutfrm1(this); });
}

QString Tmainform::HelpPage() const {
    const QDir program(programFolder_);
    if (QFileInfo::exists(program.filePath(Text(kHelpPage)))) return Text(kHelpPage);
    const QString installed = QDir::cleanPath(program.filePath(Text(CLOAKBOX_HELP_RELDIR "/") + Text(kHelpPage)));
    if (QFileInfo::exists(installed)) return installed;
    return Text(kHelpPage);
}

void Tmainform::Help2Click() {
    Guarded([this] { ShellOpen(HelpPage(), QString(), programFolder_, 1); });
}

// ---- Status line -----------------------------------------------------------

QString Tmainform::StatusText() const { return statusPanel_->text(); }

void Tmainform::SetStatus(const QString& text) {
    statusPanel_->setText(text);
    Q_EMIT StatusChanged(text);
}

}  // namespace cloakbox
