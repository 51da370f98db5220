// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.hpp"

#include "app/Browser.hpp"
#include "app/FmxUtils.hpp"
#include "app/horzscroll.hpp"
#include "components/Aboutfrm.hpp"
#include "components/HelpPage.hpp"
#include "components/WindowFont.hpp"
#include "engine/Password.hpp"
#include "platform/DataFolder.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "store/Store.hpp"
#include "ui_mainform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The form's pictures live in this library's resources; a static library
// must register them itself.
static void InitFormResources() { Q_INIT_RESOURCE(cloakbox); }

namespace cloakbox {

namespace {

constexpr int kClientWidth = 490;
constexpr int kClientHeight = 468;
// The dates the store can stamp: the packed date-time's years.
const QDate kFirstStampDate(1980, 1, 1);
const QDate kLastStampDate(2099, 12, 31);
// Changes to the store folder come in bursts; the list follows once the
// burst is over.
constexpr int kStoreSettleMs = 150;
// A question names at most this many files; the rest are counted.
constexpr int kListedInQuestion = 20;

QString Text(const char* text) { return QString::fromUtf8(text); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

constexpr int kNameRole = Qt::UserRole;

// A hidden list entry shows the name; one whose text does not give its
// bytes back (a name that is not valid UTF-8) keeps them too, so that it
// still leads to its store file.
bool NeedsBytes(const QString& text, const std::string& name) {
    const QByteArray back = QFile::encodeName(text);
    return std::string_view(back.constData(), size_t(back.size())) != name;
}

QListWidgetItem* NewHiddenItem(const std::string& name) {
    auto* item = new QListWidgetItem(FromPath(name));
    if (NeedsBytes(item->text(), name)) item->setData(kNameRole, QByteArray::fromStdString(name));
    return item;
}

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

QString PhaseName(store::Phase phase) {
    switch (phase) {
    case store::Phase::Storing:
        return QStringLiteral("storing");
    case store::Phase::Checking:
        return QStringLiteral("checking");
    case store::Phase::Wiping:
        return QStringLiteral("wiping");
    case store::Phase::Restoring:
        return QStringLiteral("restoring");
    }
    return {};
}

QString Bytes(std::int64_t bytes) { return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeIecFormat); }

// Settings keys.
constexpr char kKeyFolder[] = "browser/folder";
constexpr char kKeyLock[] = "hide/lock";
constexpr char kKeyStrongLock[] = "hide/strongLock";
constexpr char kKeyChangeDate[] = "hide/changeDate";
constexpr char kKeyDate[] = "hide/date";
constexpr char kKeyWipe[] = "hide/wipe";
constexpr char kKeyMultiplier[] = "hide/multiplier";
constexpr char kKeyPosition[] = "window/position";

QString Key(const char* key) { return QString::fromLatin1(key); }

}  // namespace

Tmainform::Tmainform(UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::Tmainform>()), dialogs_(dialogs) {
    InitFormResources();
    // The worker reads and sorts the store's names while the window builds
    // and shows itself; what it reports comes once the window is there.
    StoreRunner::Listener listener;
    listener.progress = [this](store::Phase phase, std::int64_t done, std::int64_t total) {
        ShowProgress(phase, done, total);
    };
    listener.listed = [this](const std::string& name) {
        if (!IsListed(name)) AddHiddenName(name);
    };
    listener.wiped = [this](const std::string&, std::int64_t) { SetStatus(Text(kStatusWiped)); };
    listener.ask = [this](const QString& question, const QString& caption) {
        return dialogs_.Question(question, caption);
    };
    runner_ = std::make_unique<StoreRunner>(this, std::move(listener));
    OpenStore();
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
    StrongLock1 = ui_->StrongLock1;
    Hide1 = ui_->Hide1;
    Unhide1 = ui_->Unhide1;

    browser_ = std::make_unique<Browser>(DriveComboBox1, dirtree1, FileListBox1);
    settings_ = std::make_unique<QSettings>(SettingsFile(), QSettings::NativeFormat);
    SetUpControls();
    Connect();
    FormCreate();
    LoadSettings();
    ShowLockInForce();
}

Tmainform::~Tmainform() {
    // The worker first: it stops what it does and ends before anything
    // it reports to goes.
    runner_.reset();
    SaveSettings();
    // The browser's objects watch the form's widgets: they go next.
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
    ProgressBar = new QProgressBar(status);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(true);
    ProgressBar->setMaximumHeight(16);
    ProgressBar->setMinimumWidth(60);
    ProgressBar->hide();
    status->addWidget(ProgressBar, 2);
    CancelButton = new QToolButton(status);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setText(QStringLiteral("Cancel"));
    CancelButton->setToolTip(QStringLiteral("stop the command (Esc)"));
    CancelButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setAutoRaise(false);
    CancelButton->setMaximumHeight(17);
    CancelButton->hide();
    status->addWidget(CancelButton);
    SetStatus(Text(kStatusStart));

    DateTimePicker1->setDisplayFormat(ShortDateFormat());
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDateRange(kFirstStampDate, kLastStampDate);
    SetPickerValue(QDateTime(QDate(2002, 10, 18), QTime(20, 26, 36, 600)));

    // The window keeps the hidden list in order itself: one sort at start
    // and a sorted insertion per name, not a comparison per insertion.
    pickedbox->setSortingEnabled(false);
    pickedbox->setUniformItemSizes(true);
    pickedbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pickedbox->setDragEnabled(true);
    pickedbox->setAcceptDrops(true);
    pickedbox->viewport()->setAcceptDrops(true);
    pickedbox->setDropIndicatorShown(false);
    pickedbox->setTextElideMode(Qt::ElideNone);
    SetHorizontalExtent(*pickedbox, 0);
    FileListBox1->setUniformItemSizes(true);

    // The commands of the two lists, also from the keyboard.
    FileListBox1->addAction(Hide1);
    FileListBox1->addAction(Open1);
    FileListBox1->setContextMenuPolicy(Qt::ActionsContextMenu);
    pickedbox->addAction(Unhide1);
    pickedbox->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Check boxes as wide as their captions need, whatever the font and
    // scale: a caption is never cut off.
    for (QCheckBox* box : {chdatebox, encryptbox, wipebox, decryptbox}) {
        const int wanted = box->sizeHint().width();
        if (wanted > box->width()) box->resize(wanted, std::max(box->height(), box->sizeHint().height()));
    }
    if (wipebox->geometry().right() >= GroupBox5->width() - 2)
        wipebox->move(GroupBox5->width() - 4 - wipebox->width(), wipebox->y());
    if (encryptbox->geometry().right() >= wipebox->x())
        encryptbox->move(wipebox->x() - 4 - encryptbox->width(), encryptbox->y());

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
    if (auto* dateText = DateTimePicker1->findChild<QLineEdit*>()) dateText->installEventFilter(this);

    connect(ekey2, &QLineEdit::returnPressed, this, [this] { ekey2Exit(); });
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
    connect(CancelButton, &QToolButton::clicked, this, [this] { CancelClick(); });
    // Esc cancels at once, wherever the focus is in the window.
    cancelAction_ = new QAction(this);
    cancelAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancelAction_->setShortcutContext(Qt::WindowShortcut);
    cancelAction_->setEnabled(false);
    addAction(cancelAction_);
    connect(cancelAction_, &QAction::triggered, this, [this] { CancelClick(); });
    connect(Hide1, &QAction::triggered, this, [this] { Hide1Click(); });
    connect(Unhide1, &QAction::triggered, this, [this] { BitBtn1Click(); });
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(RefreshFolders1, &QAction::triggered, this, [this] { RefreshFolders1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(Help2, &QAction::triggered, this, [this] { Help2Click(); });

    // What the user chose stays for the next start.
    for (QCheckBox* box : {chdatebox, encryptbox, wipebox})
        connect(box, &QCheckBox::toggled, this, [this] { SaveSettings(); });
    connect(multiplier, &QSpinBox::valueChanged, this, [this] { SaveSettings(); });
    connect(StrongLock1, &QAction::toggled, this, [this] {
        ShowLockInForce();
        SaveSettings();
    });
    connect(DateTimePicker1, &QDateTimeEdit::dateChanged, this, [this] { SaveSettings(); });
    connect(&browser_->Files(), &FileList::DirectoryChanged, this, [this] { SaveSettings(); });
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ekey2 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (event->type() == QEvent::FocusIn) {
            // Focus moving between controls of this window, not the window
            // itself being (de)activated or a menu opening.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                reason != Qt::MenuBarFocusReason)
                ekey2Enter();
        } else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                   reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason) {
            // Only the user leaving the field compares: not Alt reaching
            // the menu bar, another window, a menu or a box the window
            // opened. After the focus has settled, because the comparison
            // may show a message and move the focus back to ekey.
            QMetaObject::invokeMethod(this, &Tmainform::ekey2Exit, Qt::QueuedConnection);
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == DateTimePicker1->findChild<QLineEdit*>()) {
        // A click in the date selects the part (year, month, day) it hit,
        // so that digits typed next replace it rather than being refused
        // as a fifth digit of the year.
        auto* text = static_cast<QLineEdit*>(watched);
        if (!text->hasSelectedText())
            QMetaObject::invokeMethod(
                this, [this] { DateTimePicker1->setSelectedSection(DateTimePicker1->currentSection()); },
                Qt::QueuedConnection);
        return false;
    }
    if (watched == pickedbox->viewport()) {
        const auto accepts = [this](const QDropEvent* drop) {
            if (busy_) return false;
            if (pickedboxDragOver(drop->source())) return true;
            return drop->source() == nullptr && drop->mimeData() != nullptr && drop->mimeData()->hasUrls();
        };
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (accepts(drag)) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!accepts(drop)) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The drag's own loop ends first; the drop runs after it.
            const QObject* source = drop->source();
            if (source != nullptr) {
                QMetaObject::invokeMethod(this, [this, source] { pickedboxDragDrop(source); }, Qt::QueuedConnection);
            } else {
                const QList<QUrl> urls = drop->mimeData()->urls();
                QMetaObject::invokeMethod(this, [this, urls] { pickedboxDropFiles(urls); }, Qt::QueuedConnection);
            }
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

void Tmainform::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // Stop first; the window closes once the store has let go.
        closeWhenIdle_ = true;
        CancelClick();
        event->ignore();
        return;
    }
    SaveSettings();
    QMainWindow::closeEvent(event);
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

void Tmainform::OpenStore() {
    try {
        store::Store::Opened opened = store::Store::Open(true);
        openNotice_ = opened.notice;
        if (!opened.store)
            openFailure_ = opened.error == store::Store::OpenError::CannotCreate ? std::string(kMsgNoStore)
                                                                                 : opened.message;
        store_ = std::move(opened.store);
    } catch (const std::exception& error) {
        openFailure_ = error.what();
    }
    if (store_) {
        storeId_ = store_->FolderId();
        LoadHiddenList();
    } else {
        listLoaded_ = true;
    }
}

void Tmainform::FormCreate() {
    Guarded([this] {
        // What opening the store found, said once the window is there.
        if (!openNotice_.empty()) dialogs_.Message(FromBytes(openNotice_).trimmed());
        if (!openFailure_.empty()) dialogs_.Message(FromBytes(openFailure_));
        programFolder_ = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        if (store_) {
            // The browser never shows the store, wherever it lies.
            browser_->Folders().KeepOut([this](const QString& folder) { return InsideStore(folder); });
            WatchStore();
        }
    });
}

// Whether `folder` (or the nearest folder above it that exists) is the
// store folder or lies inside it, by device and inode of every folder on
// the way up, so no link leads in. Asked of the folders themselves, not of
// the store, whose worker may be busy.
bool Tmainform::InsideStore(const QString& folder) const { return platform::FolderWithin(ToPath(folder), storeId_); }

void Tmainform::LoadHiddenList() {
    if (!store_) {
        listLoaded_ = true;
        return;
    }
    listLoaded_ = false;
    // One listing and one sort, off the window's thread while it builds and
    // shows itself; then one insertion of every entry: no comparison per
    // insertion, no layout per row.
    StoreRunner* runner = runner_.get();
    store::Store* hiddenStore = store_.get();
    runner->Run([this, runner, hiddenStore](store::Observer&) {
        const std::vector<std::string> names = hiddenStore->ListHiddenNamesUnordered();
        std::vector<QString> texts;
        std::vector<QByteArray> bytes;
        texts.reserve(names.size());
        bytes.reserve(names.size());
        for (const std::string& name : names) {
            texts.push_back(FromPath(name));
            bytes.push_back(QByteArray::fromStdString(name));
        }
        const std::vector<int> order = NameOrder().Sorted(texts, bytes);
        QStringList sorted;
        sorted.reserve(qsizetype(order.size()));
        std::vector<std::pair<int, QByteArray>> kept;
        for (int row = 0; row < int(order.size()); ++row) {
            const auto i = size_t(order[size_t(row)]);
            sorted << texts[i];
            // Only a name that is not valid UTF-8 shows a replacement
            // character; only such a name may not come back from its text.
            if (texts[i].contains(QChar::ReplacementCharacter) && NeedsBytes(texts[i], names[i]))
                kept.emplace_back(row, bytes[i]);
        }
        runner->Post([this, sorted, kept] { FillHiddenList(sorted, kept); });
    });
}

void Tmainform::FillHiddenList(const QStringList& sorted, const std::vector<std::pair<int, QByteArray>>& bytes) {
    changingPicked_ = true;
    pickedbox->clear();
    pickedbox->addItems(sorted);
    for (const auto& [row, name] : bytes) pickedbox->item(row)->setData(kNameRole, name);
    changingPicked_ = false;
    listLoaded_ = true;
    Q_EMIT ListLoaded();
    // The store may have changed while it was read.
    if (storeChanged_) SyncHiddenList();
}

void Tmainform::WatchStore() {
    storeTimer_ = new QTimer(this);
    storeTimer_->setSingleShot(true);
    storeTimer_->setInterval(kStoreSettleMs);
    connect(storeTimer_, &QTimer::timeout, this, [this] { SyncHiddenList(); });
    storeWatcher_ = new QFileSystemWatcher(this);
    storeWatcher_->addPath(FromPath(store_->Folder()));
    connect(storeWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] { storeTimer_->start(); });
}

void Tmainform::SyncHiddenList() {
    if (!store_) return;
    if (busy_ || !listLoaded_) {
        storeChanged_ = true;
        return;
    }
    storeChanged_ = false;
    const std::vector<std::string> names = store_->ListHiddenNamesUnordered();
    std::vector<std::string> listed;
    for (int i = 0; i < pickedbox->count(); ++i) listed.push_back(HiddenNameOf(*pickedbox->item(i)));
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    std::vector<std::string> sortedListed = listed;
    std::sort(sortedListed.begin(), sortedListed.end());
    std::vector<std::string> gone, added;
    std::set_difference(sortedListed.begin(), sortedListed.end(), sortedNames.begin(), sortedNames.end(),
                        std::back_inserter(gone));
    std::set_difference(sortedNames.begin(), sortedNames.end(), sortedListed.begin(), sortedListed.end(),
                        std::back_inserter(added));
    for (const std::string& name : gone) RemoveHiddenName(name);
    for (const std::string& name : added) AddHiddenName(name);
    if (gone.empty()) return;
    QStringList shown;
    for (const std::string& name : gone) shown << FromPath(name);
    if (shown.size() == 1)
        dialogs_.Message(shown.front() + QStringLiteral(" is no longer in the store (another program restored or "
                                                        "removed it), so it has left the list."));
    else
        dialogs_.Message(QStringLiteral("These files are no longer in the store (another program restored or "
                                        "removed them), so they have left the list:\n") +
                         shown.join(QLatin1Char('\n')));
}

std::string Tmainform::HiddenNameOf(const QListWidgetItem& item) {
    const QVariant bytes = item.data(kNameRole);
    return (bytes.isValid() ? bytes.toByteArray() : QFile::encodeName(item.text())).toStdString();
}

void Tmainform::AddHiddenName(const std::string& name) {
    const QString text = FromPath(name);
    const QByteArray bytes = QByteArray::fromStdString(name);
    // The first row that goes after the name.
    int low = 0;
    int high = pickedbox->count();
    while (low < high) {
        const int mid = (low + high) / 2;
        const QListWidgetItem* item = pickedbox->item(mid);
        if (order_.Less(text, bytes, item->text(), QByteArray::fromStdString(HiddenNameOf(*item))))
            high = mid;
        else
            low = mid + 1;
    }
    changingPicked_ = true;
    pickedbox->insertItem(low, NewHiddenItem(name));
    changingPicked_ = false;
}

QListWidgetItem* Tmainform::FindHidden(const std::string& name) const {
    for (int i = 0; i < pickedbox->count(); ++i)
        if (HiddenNameOf(*pickedbox->item(i)) == name) return pickedbox->item(i);
    return nullptr;
}

bool Tmainform::IsListed(const std::string& name) const { return FindHidden(name) != nullptr; }

void Tmainform::RemoveHiddenName(const std::string& name) {
    if (QListWidgetItem* item = FindHidden(name)) {
        changingPicked_ = true;
        delete pickedbox->takeItem(pickedbox->row(item));
        changingPicked_ = false;
    }
}

// ---- Password step ---------------------------------------------------------

void Tmainform::ekey2Enter() {
    GroupBox5->show();
    GroupBox1->show();
    GroupBox2->show();
    // The browser is back in view: its selection may be deleted again.
    if (browserStarted_) BitBtn3->setEnabled(true);
    StartBrowser();
}

void Tmainform::StartBrowser() {
    if (browserStarted_) return;
    browserStarted_ = true;
    const QString saved = settings_->value(Key(kKeyFolder)).toString();
    Guarded([this, &saved] { browser_->SetDirectory(saved.isEmpty() ? QDir::currentPath() : saved); });
}

void Tmainform::ekey2Exit() {
    if (ekey->text() == ekey2->text()) {
        SetStatus(Text(kStatusPasswordsMatch));
        return;
    }
    dialogs_.Message(Text(kMsgPasswordsDiffer));
    GroupBox1->hide();
    GroupBox2->hide();
    // What the browser holds is out of sight: nothing of it is deleted.
    BitBtn3->setEnabled(false);
    ekey->clear();
    ekey2->clear();
    ekey->setFocus(Qt::OtherFocusReason);
}

bool Tmainform::PasswordsReady() {
    if (ekey->text().isEmpty() || ekey2->text().isEmpty()) {
        dialogs_.Message(Text(kMsgNoPassword));
        return false;
    }
    if (ekey->text() != ekey2->text()) {
        dialogs_.Message(Text(kMsgPasswordsDiffer));
        return false;
    }
    return true;
}


// ---- Browser and hidden list reactions -------------------------------------

void Tmainform::FileListBox1Change() {
    GroupBox4->show();
    BitBtn3->setEnabled(true);
    if (!keepStatus_) SetStatus(Text(kStatusFileList));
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

// ---- Commands on the worker -----------------------------------------------

void Tmainform::BeginCommand() {
    busy_ = true;
    runner_->ClearCancel();
    // The buttons keep their own state; their panels switch them off.
    Panel1->setEnabled(false);
    GroupBox4->setEnabled(false);
    for (QAction* action : {Hide1, Unhide1, Open1}) action->setEnabled(false);
    ProgressBar->setValue(0);
    ProgressBar->setFormat(QString());
    ProgressBar->show();
    CancelButton->setEnabled(true);
    CancelButton->show();
    cancelAction_->setEnabled(true);
    setCursor(Qt::BusyCursor);
}

void Tmainform::EndCommand() {
    busy_ = false;
    unhiding_ = false;
    platform::Burn(hideRequest_.password);
    platform::Burn(restoreRequest_.password);
    hideSources_.clear();
    unhideEntries_.clear();
    currentName_.clear();
    Panel1->setEnabled(true);
    GroupBox4->setEnabled(true);
    for (QAction* action : {Hide1, Unhide1, Open1}) action->setEnabled(true);
    ProgressBar->hide();
    CancelButton->hide();
    cancelAction_->setEnabled(false);
    unsetCursor();
    if (closeWhenIdle_) {
        closeWhenIdle_ = false;
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
    if (storeChanged_) SyncHiddenList();
    Q_EMIT Idle();
}

void Tmainform::CancelClick() {
    if (!busy_) return;
    runner_->Cancel();
    CancelButton->setEnabled(false);
}

void Tmainform::SetProgressProbe(StoreRunner::Probe probe) { runner_->SetProbe(std::move(probe)); }

void Tmainform::ShowProgress(store::Phase phase, std::int64_t done, std::int64_t total) {
    if (!busy_) return;
    const int permille = total > 0 ? int(std::min<std::int64_t>(1000, done * 1000 / total)) : 1000;
    QString name = currentName_;
    name.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QString format = PhaseName(phase) + QLatin1Char(' ') + name + QStringLiteral(" %p%");
    if (phase == store::Phase::Wiping && hideRequest_.multiplier >= 1 && hideRequest_.multiplier <= 10) {
        const std::int64_t passes = 11 - hideRequest_.multiplier;
        const std::int64_t pass = total > 0 ? std::min(passes, done * passes / total + 1) : passes;
        format += QStringLiteral(" (pass %1 of %2)").arg(pass).arg(passes);
    } else {
        format += QStringLiteral(" (%1 of %2)").arg(Bytes(done), Bytes(total));
    }
    if (phase == store::Phase::Storing && hideRequest_.lock)
        format += hideRequest_.strong ? QStringLiteral(", strong lock") : QStringLiteral(", classic lock");
    ProgressBar->setFormat(format);
    ProgressBar->setValue(permille);
    Q_EMIT ProgressChanged(ProgressBar->text());
}

QString Tmainform::ProgressText() const { return ProgressBar->isVisible() ? ProgressBar->text() : QString(); }

// ---- Hide ------------------------------------------------------------------

void Tmainform::pickedboxDragDrop(const QObject* Source) {
    if (!pickedboxDragOver(Source)) return;
    Hide1Click();
}

void Tmainform::Hide1Click() {
    if (busy_ || !GroupBox1->isVisible()) return;
    // Names are taken from the folder that the file list shows, from the
    // last selected to the first.
    const QDir folder(browser_->Directory());
    std::vector<std::string> sources;
    for (int i = FileListBox1->count() - 1; i >= 0; --i) {
        const QListWidgetItem* item = FileListBox1->item(i);
        if (item->isSelected()) sources.push_back(ToPath(folder.absoluteFilePath(item->text())));
    }
    HideFiles(std::move(sources));
}

void Tmainform::pickedboxDropFiles(const QList<QUrl>& urls) {
    if (busy_) return;
    std::vector<std::string> sources;
    QStringList refused;
    // The last one first, as a drop from the file list goes.
    for (auto it = urls.crbegin(); it != urls.crend(); ++it) {
        if (!it->isLocalFile()) {
            refused << it->toDisplayString() + QStringLiteral(" (not a file on this computer)");
            continue;
        }
        const QString path = QDir::cleanPath(it->toLocalFile());
        if (QFileInfo(path).isDir()) {
            refused << path + QStringLiteral(" (a folder)");
            continue;
        }
        sources.push_back(ToPath(path));
    }
    if (!refused.isEmpty())
        dialogs_.Message(QStringLiteral("Only files can be hidden; these were left as they are:\n") +
                         refused.join(QLatin1Char('\n')));
    if (!sources.empty()) HideFiles(std::move(sources));
}

void Tmainform::HideFiles(std::vector<std::string> sources) {
    if (busy_) return;
    // The password that locks is the one in both fields at this moment.
    if (encryptbox->isChecked() && !PasswordsReady()) return;
    BitBtn1->setEnabled(true);
    BitBtn3->setEnabled(true);
    GroupBox4->show();
    SetStatus(Text(kStatusAdding));
    if (!store_) {
        dialogs_.Message(Text(kMsgNoStore));
        return;
    }
    hideRequest_ = store::HideRequest{};
    hideRequest_.lock = encryptbox->isChecked();
    hideRequest_.strong = StrongLock1->isChecked();
    hideRequest_.password = hideRequest_.lock ? ekey->text().toStdString() : std::string();
    hideRequest_.changeDate = chdatebox->isChecked();
    hideRequest_.packedDate = PackedPickerValue();
    hideRequest_.wipe = wipebox->isChecked();
    hideRequest_.multiplier = multiplier->value();
    hideSources_.assign(sources.begin(), sources.end());
    BeginCommand();
    NextHide();
}

void Tmainform::NextHide() {
    if (hideSources_.empty() || runner_->CancelRequested()) {
        FitListScrollWidth(*pickedbox);
        SetStatus(Text(runner_->CancelRequested() ? kStatusStopped : kStatusHidden));
        EndCommand();
        return;
    }
    store::HideRequest request = hideRequest_;   // the worker's copy, burnt there
    request.source = hideSources_.front();
    hideSources_.pop_front();
    currentName_ = FromPath(platform::BareName(request.source));
    StoreRunner* runner = runner_.get();
    store::Store* hiddenStore = store_.get();
    runner->Run([this, runner, hiddenStore, request](store::Observer& observer) mutable {
        const store::HideResult result = hiddenStore->Hide(request, observer);
        platform::Burn(request.password);
        runner->Post([this, result] { HideDone(result); });
    });
}

void Tmainform::HideDone(const store::HideResult& result) {
    if (!result.message.empty()) dialogs_.Message(FromBytes(result.message));
    NextHide();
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
    if (busy_ || !store_) return;
    std::deque<Entry> entries;
    for (int i = pickedbox->count() - 1; i >= 0; --i) {
        const QListWidgetItem* item = pickedbox->item(i);
        if (item->isSelected()) entries.push_back({HiddenNameOf(*item), item->text()});
    }
    if (entries.empty()) return;
    // The password that unlocks is the one in both fields at this moment.
    if (decryptbox->isChecked() && !PasswordsReady()) return;
    restoreRequest_ = store::RestoreRequest{};
    restoreRequest_.unlock = decryptbox->isChecked();
    restoreRequest_.password = restoreRequest_.unlock ? ekey->text().toStdString() : std::string();
    unhideEntries_ = std::move(entries);
    saveFolder_ = FromPath(platform::HomeFolder());
    unhiding_ = true;
    BeginCommand();
    NextUnhide();
}

void Tmainform::NextUnhide() {
    while (!unhideEntries_.empty() && !runner_->CancelRequested()) {
        const Entry entry = unhideEntries_.front();
        unhideEntries_.pop_front();
        // Where it goes is asked here, before its restore starts.
        const std::optional<QString> target = dialogs_.SaveFile(saveFolder_, entry.text);
        if (!target) continue;
        store::RestoreRequest request = restoreRequest_;
        request.name = entry.name;
        request.target = ToPath(QFileInfo(*target).absoluteFilePath());
        currentName_ = entry.text;
        ProgressBar->setValue(0);
        ProgressBar->setFormat(QString());
        StoreRunner* runner = runner_.get();
        store::Store* hiddenStore = store_.get();
        const QString chosen = *target;
        runner->Run([this, runner, hiddenStore, request, entry, chosen](store::Observer& observer) mutable {
            const store::RestoreResult result = hiddenStore->Restore(request, observer);
            platform::Burn(request.password);
            const bool stillStored = hiddenStore->IsStored(request.name);
            runner->Post([this, entry, chosen, result, stillStored] { RestoreDone(entry, chosen, result, stillStored); });
        });
        return;
    }
    // The hidden list, not the Unlock box, has the keyboard: a Space there
    // would clear Unlock unseen.
    pickedbox->setFocus(Qt::OtherFocusReason);
    EndCommand();
}

void Tmainform::RestoreDone(const Entry& entry, const QString& target, const store::RestoreResult& result,
                            bool stillStored) {
    if (result.outcome != store::RestoreOutcome::Restored) {
        // A store file that is gone leaves the list.
        if (result.outcome == store::RestoreOutcome::Missing && !stillStored) RemoveHiddenName(entry.name);
        dialogs_.Message(FromBytes(result.message));
        NextUnhide();
        return;
    }
    // Restored, but the store file could not be removed: it stays listed.
    if (!result.message.empty()) dialogs_.Message(FromBytes(result.message));
    if (!stillStored) RemoveHiddenName(entry.name);
    BitBtn1->setEnabled(false);
    BitBtn3->setEnabled(false);
    SetStatus(entry.text + QStringLiteral(" unhidden"));
    // The file may have come back into the folder the browser shows; the
    // status line keeps saying what was done.
    ReloadBrowser(true);
    saveFolder_ = QFileInfo(target).absolutePath();
    NextUnhide();
}

// ---- Other commands --------------------------------------------------------

void Tmainform::BitBtn3Click() {
    // Only a selection the user can see is deleted, never during a command
    // nor while the worker still reads the store.
    if (busy_ || !listLoaded_ || !GroupBox1->isVisible() || !BitBtn3->isEnabled()) return;
    try {
        const QDir folder(browser_->Directory());
        QStringList names;
        for (int i = FileListBox1->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = FileListBox1->item(i);
            if (item->isSelected()) names << item->text();
        }
        if (!names.isEmpty()) {
            QStringList lines;
            for (const QString& name : names) {
                if (lines.size() == kListedInQuestion) {
                    lines << QStringLiteral("and %1 more").arg(names.size() - kListedInQuestion);
                    break;
                }
                const bool hidden = store_ && store_->IsStored(ToPath(name));
                lines << (hidden ? name : name + QStringLiteral("  (not hidden: the store has no copy of it)"));
            }
            const QString question = QStringLiteral("Delete these files from %1?\nThey cannot be brought back.\n\n")
                                         .arg(QDir::toNativeSeparators(folder.path())) +
                                     lines.join(QLatin1Char('\n'));
            if (!dialogs_.QuestionDefaultNo(question, Text(kAppCaption))) return;
        }
        for (const QString& name : names) {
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
    if (busy_) return;
    try {
        const QString folder = browser_->Directory();
        for (int i = FileListBox1->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = FileListBox1->item(i);
            if (!item->isSelected()) continue;
            const QString name = item->text();
            if (ShellOpen(name, QString(), folder, 1) > 32)
                SetStatus(name + QStringLiteral(" opened"));
            else
                dialogs_.Message(name + QStringLiteral(" could not be opened: the desktop found nothing to open it "
                                                       "with."));
        }
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

void Tmainform::RefreshFolders1Click() {
    ReloadBrowser();
    SyncHiddenList();
}

void Tmainform::ReloadBrowser() { ReloadBrowser(false); }

void Tmainform::ReloadBrowser(bool keepStatus) {
    keepStatus_ = keepStatus;
    Guarded([this] {
        browserStarted_ = true;
        const QString remembered = browser_->Directory().isEmpty() ? QDir::currentPath() : browser_->Directory();
        const QString windowsDir = FromPath(store::GetWindowsDir());
        browser_->Drives().Refresh();  // volumes mounted meanwhile
        // The home folder stands in for the fixed fallback folder.
        browser_->SetDirectory(remembered != windowsDir ? windowsDir : FromPath(platform::HomeFolder()));
        browser_->SetDirectory(remembered);
    });
    keepStatus_ = false;
}

void Tmainform::Exit1Click() {
    if (busy_) {
        // Quits once the store has let go.
        closeWhenIdle_ = true;
        CancelClick();
        return;
    }
    QCoreApplication::quit();
}

void Tmainform::About1Click() {
    Guarded([this] {
        auto* about = new Taboutfrm1(this);
        const QString page = HelpPage();
        about->SetHelpPage(QFileInfo(page).isRelative() ? QDir(programFolder_).absoluteFilePath(page) : page);
        connect(about, &Taboutfrm1::OpenFailed, this, [this](const QString& message) { dialogs_.Message(message); });
    });
}

QString Tmainform::HelpPage() const {
    // Beside the program it is named relative to the program folder.
    const QString found = FindHelpPage(programFolder_);
    if (found.isEmpty() || found == QDir::cleanPath(QDir(programFolder_).absoluteFilePath(Text(kHelpPageName))))
        return Text(kHelpPageName);
    return found;
}

void Tmainform::Help2Click() {
    Guarded([this] {
        const QString page = HelpPage();
        if (ShellOpen(page, QString(), programFolder_, 1) > 32) return;
        const QString path = QFileInfo(page).isRelative() ? QDir(programFolder_).absoluteFilePath(page) : page;
        dialogs_.Message(QStringLiteral("The help page ") + QDir::cleanPath(path) +
                         QStringLiteral(" could not be opened: the desktop found nothing to open it with."));
    });
}

// The Lock box and the status line say which lock new hides get.
void Tmainform::ShowLockInForce() {
    const bool strong = StrongLock1->isChecked();
    encryptbox->setToolTip(strong ? QStringLiteral("lock hidden file(s) with password - strong lock: every character "
                                                   "of the password counts (File > Strong Lock)")
                                  : QStringLiteral("lock hidden file(s) with password - classic lock: only the first "
                                                   "four characters count (File > Strong Lock for more)"));
    if (!loadingSettings_ && isVisible())
        SetStatus(strong ? QStringLiteral("new hides use the strong lock")
                         : QStringLiteral("new hides use the classic lock"));
}

// ---- Settings --------------------------------------------------------------

QString Tmainform::SettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/cloakbox/cloakbox.conf");
}

void Tmainform::LoadSettings() {
    loadingSettings_ = true;
    QSettings& s = *settings_;
    encryptbox->setChecked(s.value(Key(kKeyLock), encryptbox->isChecked()).toBool());
    StrongLock1->setChecked(s.value(Key(kKeyStrongLock), false).toBool());
    chdatebox->setChecked(s.value(Key(kKeyChangeDate), chdatebox->isChecked()).toBool());
    wipebox->setChecked(s.value(Key(kKeyWipe), wipebox->isChecked()).toBool());
    multiplier->setValue(s.value(Key(kKeyMultiplier), multiplier->value()).toInt());
    const QDateTime date = QDateTime::fromString(s.value(Key(kKeyDate)).toString(), Qt::ISODateWithMs);
    if (date.isValid()) SetPickerValue(date);
    const QPoint position = s.value(Key(kKeyPosition)).toPoint();
    if (s.contains(Key(kKeyPosition))) {
        // Only where one screen still shows the whole window (screens and
        // scales change between runs).
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().contains(QRect(position, frameGeometry().size()))) {
                move(position);
                break;
            }
        }
    }
    loadingSettings_ = false;
}

void Tmainform::SaveSettings() {
    if (loadingSettings_ || !settings_) return;
    QSettings& s = *settings_;
    s.setValue(Key(kKeyLock), encryptbox->isChecked());
    s.setValue(Key(kKeyStrongLock), StrongLock1->isChecked());
    s.setValue(Key(kKeyChangeDate), chdatebox->isChecked());
    s.setValue(Key(kKeyWipe), wipebox->isChecked());
    s.setValue(Key(kKeyMultiplier), multiplier->value());
    s.setValue(Key(kKeyDate), PickerValue().toString(Qt::ISODateWithMs));
    if (browserStarted_ && !browser_->Directory().isEmpty()) s.setValue(Key(kKeyFolder), browser_->Directory());
    if (isVisible()) s.setValue(Key(kKeyPosition), pos());
}

// ---- Status line -----------------------------------------------------------

QString Tmainform::StatusText() const { return statusPanel_->text(); }

void Tmainform::SetStatus(const QString& text) {
    statusPanel_->setText(text);
    Q_EMIT StatusChanged(text);
}

}  // namespace cloakbox
