// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.hpp"

#include "app/Browser.hpp"
#include "app/FmxUtils.hpp"
#include "app/Settings.hpp"
#include "app/horzscroll.hpp"
#include "components/Aboutfrm.hpp"
#include "components/Contrast.hpp"
#include "components/HelpPage.hpp"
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
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

// The form's pictures live in this library's resources; a static library
// must register them itself.
static void InitFormResources() { Q_INIT_RESOURCE(cloakbox); }

namespace cloakbox {

namespace {

// The form's client area: the controls' area and the status line.
constexpr int kClientWidth = 490;
constexpr int kControlsHeight = 449;
constexpr int kStatusHeight = 19;
constexpr int kProgressHeight = 16;
constexpr int kCancelHeight = 17;
// The dates the store can stamp: the packed date-time's years.
const QDate kFirstStampDate(1980, 1, 1);
const QDate kLastStampDate(2099, 12, 31);
// A question names at most this many files; the rest are counted.
constexpr int kListedInQuestion = 20;
// The step titles' colour, where the desktop's palette lets it be read.
const QColor kTitleColour(0x80, 0x00, 0x00);

QString Text(const char* text) { return QString::fromUtf8(text); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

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

bool IsMenuKey(const QKeyEvent* key) {
    return key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

}  // namespace

Tmainform::Tmainform(UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::Tmainform>()), dialogs_(dialogs) {
    InitFormResources();
    OpenStore();
    CommandQueue::Listener listener;
    listener.progress = [this](store::Phase phase, std::int64_t done, std::int64_t total) {
        ShowProgress(phase, done, total);
    };
    listener.entry = [this](const std::string& relative, std::int64_t done, std::int64_t total) {
        ShowEntry(relative, done, total);
    };
    listener.listed = [this](const std::string& name, bool folder) {
        if (!hidden_->Contains(name)) hidden_->Add(name, folder);
        else hidden_->SetFolder(name, folder);
    };
    listener.ask = [this](const QString& question, const QString& caption) {
        return dialogs_.Question(question, caption);
    };
    listener.askDefaultNo = [this](const QString& question, const QString& caption) {
        return dialogs_.QuestionDefaultNo(question, caption);
    };
    listener.started = [this](const QString& name, int index, int count) { FileStarted(name, index, count); };
    listener.hidden = [this](const store::HideResult& result) { HideDone(result); };
    listener.restored = [this](const HiddenList::Entry& entry, const QString& target,
                               const store::RestoreResult& result, bool stillStored) {
        RestoreDone(entry, target, result, stillStored);
    };
    listener.skipped = [this](const HiddenList::Entry& entry) { Skipped(entry); };
    listener.ended = [this](bool stopped) { EndCommand(stopped); };
    queue_ = std::make_unique<CommandQueue>(this, store_.get(), std::move(listener));
    ui_->setupUi(this);
    // The worker reads and sorts the store's names while the window builds
    // and shows itself; what it reports comes once the window is there.
    hidden_ = std::make_unique<HiddenList>(ui_->pickedbox, store_.get(), &queue_->Runner());
    connect(hidden_.get(), &HiddenList::Loaded, this, [this] {
        Q_EMIT ListLoaded();
        // The store may have changed while it was read.
        if (storeChanged_) SyncHiddenList();
    });
    hidden_->Load();

    browser_ = std::make_unique<Browser>(ui_->DriveComboBox1, ui_->dirtree1, ui_->FileListBox1);
    settings_ = std::make_unique<Settings>();
    SetUpControls();
    SetUpAccessibility();
    SetUpGeometry();
    Connect();
    FormCreate();
    LoadSettings();
    ShowLockInForce();
}

Tmainform::~Tmainform() {
    // The worker first: it stops what it does and ends before anything
    // it reports to goes.
    queue_.reset();
    SaveSettings();
    // The browser's objects watch the form's widgets: they go next.
    browser_.reset();
}

bool Tmainform::IsListLoaded() const { return hidden_->IsLoaded(); }

bool Tmainform::Busy() const { return queue_->Busy(); }

QString Tmainform::SettingsFile() { return Settings::File(); }

void Tmainform::SetUpControls() {
    setWindowTitle(Text(kAppCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // Only Step 1 and the status line at start.
    for (QWidget* step : {static_cast<QWidget*>(ui_->GroupBox5), static_cast<QWidget*>(ui_->GroupBox1),
                          static_cast<QWidget*>(ui_->GroupBox2), static_cast<QWidget*>(ui_->Panel2),
                          static_cast<QWidget*>(ui_->Panel1), static_cast<QWidget*>(ui_->GroupBox4)})
        step->hide();
    ui_->BitBtn1->setEnabled(false);
    ui_->BitBtn3->setEnabled(false);

    statusPanel_ = new QLabel(ui_->status);
    statusPanel_->setObjectName(QStringLiteral("statusPanel"));
    statusPanel_->setMinimumWidth(50);
    statusPanel_->setTextFormat(Qt::PlainText);
    // Its text is shortened to the room it has, never the other way round.
    statusPanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui_->status->addWidget(statusPanel_, 1);
    ProgressBar = new QProgressBar(ui_->status);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(true);
    ProgressBar->setMinimumWidth(60);
    ProgressBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    ProgressBar->hide();
    ui_->status->addWidget(ProgressBar, 2);
    CancelButton = new QToolButton(ui_->status);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setText(QStringLiteral("Cancel"));
    CancelButton->setToolTip(QStringLiteral("stop the command (Esc)"));
    CancelButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setAutoRaise(false);
    CancelButton->hide();
    ui_->status->addWidget(CancelButton);
    statusPanel_->installEventFilter(this);
    ProgressBar->installEventFilter(this);
    SetStatus(Text(kStatusStart));

    ui_->DateTimePicker1->setDisplayFormat(ShortDateFormat());
    ui_->DateTimePicker1->setCalendarPopup(true);
    ui_->DateTimePicker1->setDateRange(kFirstStampDate, kLastStampDate);
    SetPickerValue(QDateTime(QDate(2002, 10, 18), QTime(20, 26, 36, 600)));

    // The window keeps the hidden list in order itself: one sort at start
    // and a sorted insertion per name, not a comparison per insertion.
    QListWidget* picked = ui_->pickedbox;
    picked->setSortingEnabled(false);
    picked->setUniformItemSizes(true);
    picked->setSelectionMode(QAbstractItemView::ExtendedSelection);
    picked->setDragEnabled(true);
    picked->setAcceptDrops(true);
    picked->viewport()->setAcceptDrops(true);
    picked->setDropIndicatorShown(false);
    picked->setTextElideMode(Qt::ElideNone);
    SetHorizontalExtent(*picked, 0);
    ui_->dirtree1->setDragEnabled(true);
    ui_->dirtree1->setDragDropMode(QAbstractItemView::DragOnly);
    ui_->FileListBox1->setUniformItemSizes(true);

    // The commands of the two lists: their context menus, also from the
    // keyboard (Shift+F10, the Menu key).
    UnhideToFolder1 = ui_->UnhideToFolder1;
    ui_->FileListBox1->addAction(ui_->Hide1);
    ui_->dirtree1->addAction(ui_->HideFolder1);
    folderMenu_ = new QMenu(this);
    folderMenu_->setObjectName(QStringLiteral("FolderListMenu"));
    folderMenu_->addAction(ui_->HideFolder1);
    fileMenu_ = new QMenu(this);
    fileMenu_->setObjectName(QStringLiteral("FileListMenu"));
    fileMenu_->addAction(ui_->Hide1);
    fileMenu_->addAction(ui_->Open1);
    hiddenMenu_ = new QMenu(this);
    hiddenMenu_->setObjectName(QStringLiteral("HiddenListMenu"));
    hiddenMenu_->addAction(ui_->Unhide1);
    hiddenMenu_->addAction(UnhideToFolder1);
    for (QListWidget* list : {ui_->FileListBox1, picked, ui_->dirtree1}) {
        list->setContextMenuPolicy(Qt::DefaultContextMenu);
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }
    ui_->Help2->setShortcut(QKeySequence::HelpContents);
    ui_->Help2->setShortcutContext(Qt::WindowShortcut);

    browser_->Files().SetMask(ui_->Edit1->text());

    // One font for the whole form, the menus and the status line: set on
    // each control, since a control under a styled group box would
    // otherwise take the desktop's font for its kind.
    const QFont font = FormFont();
    setFont(font);
    for (QWidget* widget : findChildren<QWidget*>()) widget->setFont(font);
    // A hidden folder's icon as tall as a line of the list, so that every
    // row keeps one height, with or without an icon.
    const int line = QFontMetrics(font).height();
    picked->setIconSize(QSize(line, line));
    ShowTitleColours();
}

void Tmainform::SetUpAccessibility() {
    // Every control a screen reader reaches has a name of its own among its
    // neighbours, and a description.
    const struct {
        QWidget* widget;
        const char* name;
        const char* description;
    } controls[] = {
        {ui_->ekey, "Password", "the password that locks and unlocks the files"},
        {ui_->ekey2, "Password again", "the same password again, to confirm it"},
        {ui_->chdatebox, "Change Date", "give the hidden file the date stamp and the hidden mark"},
        {ui_->encryptbox, "Lock", "lock the hidden files with the password"},
        {ui_->wipebox, "Wipe", "overwrite the original with random data once it is hidden"},
        {ui_->DateTimePicker1, "Date stamp", "the date the hidden files get"},
        {ui_->multiplier, "Wipe passes",
         "wipe strength from 1 to 10: the original is overwritten 11 minus this many times"},
        {ui_->DriveComboBox1, "Drive", "the volume whose folders the folder list shows"},
        {ui_->dirtree1, "Folders",
         "the folder whose files the file list shows; Enter opens a folder, Ctrl+H hides the selected one whole"},
        {ui_->FileListBox1, "Files",
         "the files of the folder; Ctrl+H hides the selected ones, Shift+F10 opens the menu"},
        {ui_->Edit1, "File filter", "which files the file list shows, such as *.txt;*.doc"},
        {ui_->pickedbox, "Hidden files",
         "the hidden files and folders; Enter unhides the selected ones, Shift+F10 opens the menu"},
        {ui_->decryptbox, "Unlock", "unlock the files with the password when unhiding"},
        {ui_->BitBtn1, "Unhide", "unhide the selected hidden files"},
        {ui_->BitBtn3, "Delete Original(s)", "delete the files selected in the file list"},
        {CancelButton, "Cancel", "stop the command under way (Esc)"},
        {ProgressBar, "Progress", "how far the command under way is"},
        {statusPanel_, "Status", "what to do next, or what was just done"},
    };
    for (const auto& c : controls) {
        c.widget->setAccessibleName(QString::fromUtf8(c.name));
        c.widget->setAccessibleDescription(QString::fromUtf8(c.description));
    }
}

void Tmainform::SetUpGeometry() {
    const QFont font = FormFont();
    const bool classic = font == ClassicFormFont();
    if (classic) {
        // Check boxes as wide as their captions need: a caption is never
        // cut off.
        for (QCheckBox* box : {ui_->chdatebox, ui_->encryptbox, ui_->wipebox, ui_->decryptbox}) {
            const int wanted = box->sizeHint().width();
            if (wanted > box->width()) box->resize(wanted, std::max(box->height(), box->sizeHint().height()));
        }
        QGroupBox* options = ui_->GroupBox5;
        if (ui_->wipebox->geometry().right() >= options->width() - 2)
            ui_->wipebox->move(options->width() - 4 - ui_->wipebox->width(), ui_->wipebox->y());
        if (ui_->encryptbox->geometry().right() >= ui_->wipebox->x())
            ui_->encryptbox->move(ui_->wipebox->x() - 4 - ui_->encryptbox->width(), ui_->encryptbox->y());
    }

    // What each control does with the room of a larger window: the left
    // and right columns each take half of the extra width; the extra
    // height goes to the lists.
    using Share = FormGeometry::Share;
    const auto add = [this](QWidget* w, Share share, QRect tidy = {}) { geometry_.Add(w, share, tidy); };
    // Left column.
    add(ui_->GroupBox3, {0, .5, 0, 0});
    add(ui_->ekey, {0, .25, 0, 0});
    add(ui_->ekey2, {.25, .25, 0, 0});
    add(ui_->GroupBox5, {0, .5, 0, 0}, QRect(0, 43, 241, 69));
    for (QWidget* w : {static_cast<QWidget*>(ui_->chdatebox), static_cast<QWidget*>(ui_->encryptbox),
                       static_cast<QWidget*>(ui_->wipebox), static_cast<QWidget*>(ui_->DateTimePicker1),
                       static_cast<QWidget*>(ui_->Label1), static_cast<QWidget*>(ui_->multiplier)})
        add(w, {.5 * w->x() / 241.0, 0, 0, 0});
    add(ui_->GroupBox1, {0, .5, 0, 1}, QRect(0, 112, 241, 272));
    add(ui_->DriveComboBox1, {0, .5, 0, 0});
    add(ui_->dirtree1, {0, .5, 0, .5});
    add(ui_->FileListBox1, {0, .5, .5, .5});
    add(ui_->Edit1, {0, .5, 1, 0});
    add(ui_->GroupBox4, {0, .5, 1, 0});
    add(ui_->BitBtn3, {0, .5, 0, 0});
    // Right column.
    add(ui_->GroupBox2, {.5, .5, 0, 1});
    add(ui_->pickedbox, {0, .5, 0, 1});
    add(ui_->Panel2, {.5, .5, 1, 0});
    add(ui_->decryptbox, {0, 0, 0, 0});
    add(ui_->Panel1, {.5, .5, 1, 0}, QRect(248, 390, 241, 59));
    add(ui_->BitBtn1, {0, .5, 0, 0});

    geometry_.SetFactor(geometry_.FactorFor(font));
    design_ = QSize(kClientWidth, kControlsHeight);
    const QSize controls(geometry_.Scaled(kClientWidth), geometry_.Scaled(kControlsHeight));
    ui_->status->setMinimumHeight(geometry_.Scaled(kStatusHeight));
    ui_->status->setMaximumHeight(geometry_.Scaled(kStatusHeight));
    ProgressBar->setMaximumHeight(geometry_.Scaled(kProgressHeight));
    CancelButton->setMaximumHeight(geometry_.Scaled(kCancelHeight));
    centralWidget()->setMinimumSize(controls);
    centralWidget()->installEventFilter(this);
    geometry_.Apply(controls, design_);

    // The client area below the menu bar: 490 x 468 at the classic font,
    // centred; the user may make it larger.
    const int menuHeight = ui_->MainMenu1->sizeHint().height();
    const QSize client(controls.width(), menuHeight + controls.height() + geometry_.Scaled(kStatusHeight));
    setMinimumSize(client);
    resize(client);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void Tmainform::ShowTitleColours() {
    // Maroon where it can be read; a lighter shade of it on a dark palette.
    for (QGroupBox* box : {ui_->GroupBox3, ui_->GroupBox5, ui_->GroupBox1, ui_->GroupBox2, ui_->GroupBox4}) {
        const QColor colour = ReadableOn(kTitleColour, box->palette().color(QPalette::Window));
        if (box->property("titleColour").value<QColor>() == colour && !box->styleSheet().isEmpty()) continue;
        box->setProperty("titleColour", colour);
        box->setStyleSheet(QStringLiteral("QGroupBox::title { color: %1; }").arg(colour.name()));
    }
}

void Tmainform::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ShowTitleColours();
}

void Tmainform::Connect() {
    ui_->ekey2->installEventFilter(this);
    ui_->pickedbox->viewport()->installEventFilter(this);
    if (auto* dateText = ui_->DateTimePicker1->findChild<QLineEdit*>()) dateText->installEventFilter(this);

    connect(ui_->ekey2, &QLineEdit::returnPressed, this, [this] { ekey2Exit(); });
    connect(ui_->Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(&browser_->Files(), &FileList::Change, this, [this] { FileListBox1Change(); });
    connect(ui_->FileListBox1, &QListWidget::doubleClicked, this, [this] { FileListBox1DblClick(); });
    connect(ui_->pickedbox, &QListWidget::clicked, this, [this] { pickedboxClick(); });
    connect(hidden_.get(), &HiddenList::SelectionChanged, this, [this] { pickedboxClick(); });
    connect(hidden_.get(), &HiddenList::StoreChanged, this, [this] { SyncHiddenList(); });
    connect(ui_->pickedbox, &QListWidget::doubleClicked, this, [this] { pickedboxDblClick(); });
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(ui_->BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(CancelButton, &QToolButton::clicked, this, [this] { CancelClick(); });
    // Esc cancels at once, wherever the focus is in the window.
    cancelAction_ = new QAction(this);
    cancelAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancelAction_->setShortcutContext(Qt::WindowShortcut);
    cancelAction_->setEnabled(false);
    addAction(cancelAction_);
    connect(cancelAction_, &QAction::triggered, this, [this] { CancelClick(); });
    connect(ui_->Hide1, &QAction::triggered, this, [this] { Hide1Click(); });
    connect(ui_->HideFolder1, &QAction::triggered, this, [this] { HideFolder1Click(); });
    connect(ui_->Unhide1, &QAction::triggered, this, [this] { BitBtn1Click(); });
    connect(UnhideToFolder1, &QAction::triggered, this, [this] { UnhideToFolder1Click(); });
    connect(ui_->Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(ui_->RefreshFolders1, &QAction::triggered, this, [this] { RefreshFolders1Click(); });
    connect(ui_->Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(ui_->About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(ui_->Help2, &QAction::triggered, this, [this] { Help2Click(); });

    // What is remembered for the next start.
    connect(ui_->multiplier, &QSpinBox::valueChanged, this, [this] { SaveSettings(); });
    connect(ui_->StrongLock1, &QAction::toggled, this, [this] {
        ShowLockInForce();
        SaveSettings();
    });
    connect(ui_->DateTimePicker1, &QDateTimeEdit::dateChanged, this, [this] { SaveSettings(); });
    connect(&browser_->Files(), &FileList::DirectoryChanged, this, [this] { SaveSettings(); });
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
    QLineEdit* ekey2 = ui_->ekey2;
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
    if (event->type() == QEvent::Resize) {
        if (watched == centralWidget()) geometry_.Apply(centralWidget()->size(), design_);
        else if (watched == statusPanel_) FitStatusText();
        else if (watched == ProgressBar) FitProgressText();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        watched == ui_->DateTimePicker1->findChild<QLineEdit*>()) {
        // A click in the date selects the part (year, month, day) it hit,
        // so that digits typed next replace it rather than being refused
        // as a fifth digit of the year.
        auto* text = static_cast<QLineEdit*>(watched);
        if (!text->hasSelectedText())
            QMetaObject::invokeMethod(
                this,
                [this] { ui_->DateTimePicker1->setSelectedSection(ui_->DateTimePicker1->currentSection()); },
                Qt::QueuedConnection);
        return false;
    }
    // The lists' context menus: a right-click, Shift+F10 or the Menu key;
    // Enter in the hidden list unhides.
    for (QListWidget* list : {ui_->FileListBox1, ui_->pickedbox, ui_->dirtree1}) {
        if (watched != list && watched != list->viewport()) continue;
        if (event->type() == QEvent::KeyPress && watched == list) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (IsMenuKey(key)) {
                QListWidgetItem* current = list->currentItem();
                const QRect at = current ? list->visualItemRect(current) : QRect();
                ShowListMenu(list, at.isValid() && list->viewport()->rect().intersects(at)
                                       ? at.center()
                                       : QPoint(4, 4));
                return true;
            }
            if (list == ui_->pickedbox && key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                if (hidden_->SelectedCount() > 0) BitBtn1Click();
                return true;
            }
        }
        if (event->type() == QEvent::ContextMenu) {
            auto* menu = static_cast<QContextMenuEvent*>(event);
            // The keyboard's own is handled above (at the current item).
            if (menu->reason() == QContextMenuEvent::Mouse)
                ShowListMenu(list, watched == list ? list->viewport()->mapFrom(list, menu->pos()) : menu->pos());
            return true;
        }
    }
    if (watched == ui_->pickedbox->viewport()) {
        const auto accepts = [this](const QDropEvent* drop) {
            if (Busy()) return false;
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

void Tmainform::ShowListMenu(QListWidget* list, const QPoint& pos) {
    QMenu* menu = list == ui_->pickedbox ? hiddenMenu_ : list == ui_->dirtree1 ? folderMenu_ : fileMenu_;
    // Restore All into a Folder is offered for more than one entry.
    UnhideToFolder1->setVisible(hidden_->SelectedCount() > 1);
    menu->setFont(font());
    menu->exec(list->viewport()->mapToGlobal(pos));
}

void Tmainform::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        // An unhide ends with the file under way; a hide stops at once
        // (the wipe after its pass). The window closes once the store has
        // let go.
        closeWhenIdle_ = true;
        if (queue_->Unhiding()) {
            queue_->StopAfterCurrent();
            CancelButton->setEnabled(false);
        } else {
            CancelClick();
        }
        event->ignore();
        return;
    }
    SaveSettings();
    ReportSettingsFailure();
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
        if (!opened.store) {
            // The form's own word for it, and on the next line why and
            // where.
            openFailure_ = opened.error == store::Store::OpenError::CannotCreate
                               ? std::string(kMsgNoStore) + "\n" + opened.message
                               : opened.message;
        }
        store_ = std::move(opened.store);
    } catch (const std::exception& error) {
        openFailure_ = std::string(kMsgNoStore) + "\n" + error.what();
    }
    if (store_) storeId_ = store_->FolderId();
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
            hidden_->Watch();
        }
    });
}

// Whether `folder` (or the nearest folder above it that exists) is the
// store folder or lies inside it, by device and inode of every folder on
// the way up, so no link leads in. Asked of the folders themselves, not of
// the store, whose worker may be busy.
bool Tmainform::InsideStore(const QString& folder) const { return platform::FolderWithin(ToPath(folder), storeId_); }

void Tmainform::SyncHiddenList() {
    if (!store_) return;
    if (Busy() || !hidden_->IsLoaded()) {
        storeChanged_ = true;
        return;
    }
    storeChanged_ = false;
    const QStringList gone = hidden_->Sync();
    if (gone.isEmpty()) return;
    if (gone.size() == 1)
        dialogs_.Message(gone.front() + QStringLiteral(" is no longer in the store (another program restored or "
                                                       "removed it), so it has left the list."));
    else
        dialogs_.Message(QStringLiteral("These files are no longer in the store (another program restored or "
                                        "removed them), so they have left the list:\n") +
                         gone.join(QLatin1Char('\n')));
}

// ---- Password step ---------------------------------------------------------

void Tmainform::ekey2Enter() {
    ui_->GroupBox5->show();
    ui_->GroupBox1->show();
    ui_->GroupBox2->show();
    // The browser is back in view: its selection may be deleted again.
    if (browserStarted_) ui_->BitBtn3->setEnabled(true);
    StartBrowser();
}

void Tmainform::StartBrowser() {
    if (browserStarted_) return;
    browserStarted_ = true;
    const QString saved = settings_->Read().folder;
    Guarded([this, &saved] { browser_->SetDirectory(saved.isEmpty() ? QDir::currentPath() : saved); });
}

void Tmainform::ekey2Exit() {
    const QString first = ui_->ekey->text();
    const QString second = ui_->ekey2->text();
    if (first.isEmpty() && second.isEmpty()) {
        // Two empty fields are no password: say what Lock needs.
        SetStatus(ui_->encryptbox->isChecked()
                      ? QStringLiteral("type a password in each field: Lock needs one")
                      : QStringLiteral("no password: Lock is off, so files are hidden as plain copies. Go to step 2."));
        return;
    }
    if (first == second) {
        SetStatus(Text(kStatusPasswordsMatch));
        return;
    }
    dialogs_.Message(Text(kMsgPasswordsDiffer));
    ui_->GroupBox1->hide();
    ui_->GroupBox2->hide();
    // What the browser holds is out of sight: nothing of it is deleted.
    ui_->BitBtn3->setEnabled(false);
    ui_->ekey->clear();
    ui_->ekey2->clear();
    ui_->ekey->setFocus(Qt::OtherFocusReason);
    SetStatus(Text(kStatusStart));
}

bool Tmainform::PasswordsReady(bool unlocking) {
    const QString first = ui_->ekey->text();
    const QString second = ui_->ekey2->text();
    if (unlocking && first.isEmpty() && second.isEmpty()) {
        // The classic lock took an empty password too; files locked so
        // are unlocked only when the user says so.
        if (emptyUnlockAgreed_) return true;
        emptyUnlockAgreed_ = dialogs_.QuestionDefaultNo(
            QStringLiteral("Both password fields are empty. Unlock with an empty password?\nOnly files that were "
                           "locked with an empty password come back that way."),
            Text(kAppCaption));
        return emptyUnlockAgreed_;
    }
    if (first.isEmpty() || second.isEmpty()) {
        dialogs_.Message(Text(kMsgNoPassword));
        return false;
    }
    if (first != second) {
        dialogs_.Message(Text(kMsgPasswordsDiffer));
        return false;
    }
    return true;
}

// ---- Browser and hidden list reactions -------------------------------------

void Tmainform::FileListBox1Change() {
    ui_->GroupBox4->show();
    ui_->BitBtn3->setEnabled(true);
    if (!keepStatus_) SetStatus(Text(kStatusFileList));
}

void Tmainform::Edit1Change() {
    Guarded([this] { browser_->Files().SetMask(ui_->Edit1->text()); });
}

void Tmainform::pickedboxClick() {
    SetStatus(Text(kStatusPicked));
    ui_->BitBtn1->setEnabled(true);
    ui_->Panel2->show();
    ui_->Panel1->show();
}

bool Tmainform::pickedboxDragOver(const QObject* Source) const {
    return Source != nullptr && (Source == ui_->FileListBox1 || Source == ui_->dirtree1);
}

// ---- Commands on the worker -----------------------------------------------

void Tmainform::BeginCommand(const QString& status) {
    SetStatus(status);
    // The buttons keep their own state; their panels switch them off.
    ui_->Panel1->setEnabled(false);
    ui_->GroupBox4->setEnabled(false);
    for (QAction* action : {ui_->Hide1, ui_->HideFolder1, ui_->Unhide1, UnhideToFolder1, ui_->Open1})
        action->setEnabled(false);
    ProgressBar->setValue(0);
    ProgressBar->setFormat(QString());
    ProgressBar->setToolTip(QString());
    progressText_.clear();
    progressForms_.clear();
    ProgressBar->show();
    CancelButton->setEnabled(true);
    CancelButton->show();
    cancelAction_->setEnabled(true);
    setCursor(Qt::BusyCursor);
}

void Tmainform::FileStarted(const QString& name, int, int) {
    currentName_ = name;
    entryName_.clear();
    entriesDone_ = entriesTotal_ = 0;
    progressTotal_ = -1;
    ProgressBar->setValue(0);
    ProgressBar->setFormat(QString());
    progressText_.clear();
    progressForms_.clear();
}

void Tmainform::EndCommand(bool stopped) {
    if (unhidingCommand_) {
        const QString summary = report_.UnhideSummary(stopped);
        if (!summary.isEmpty()) SetStatus(summary);
        // Entries still selected (skipped, or not restored) can be
        // unhidden again at once.
        if (hidden_->SelectedCount() > 0) ui_->BitBtn1->setEnabled(true);
        // The hidden list, not the Unlock box, has the keyboard: a Space
        // there would clear Unlock unseen.
        ui_->pickedbox->setFocus(Qt::OtherFocusReason);
    } else {
        FitListScrollWidth(*ui_->pickedbox);
        SetStatus(report_.HideSummary(stopped));
    }
    unhidingCommand_ = false;
    emptyUnlockAgreed_ = false;
    currentName_.clear();
    entryName_.clear();
    ui_->Panel1->setEnabled(true);
    ui_->GroupBox4->setEnabled(true);
    for (QAction* action : {ui_->Hide1, ui_->HideFolder1, ui_->Unhide1, UnhideToFolder1, ui_->Open1})
        action->setEnabled(true);
    ProgressBar->hide();
    progressText_.clear();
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

void Tmainform::Cancel() { CancelClick(); }

void Tmainform::CancelClick() {
    if (!Busy()) return;
    queue_->Cancel();
    CancelButton->setEnabled(false);
}

void Tmainform::SetProgressProbe(StoreRunner::Probe probe) { queue_->Runner().SetProbe(std::move(probe)); }

void Tmainform::ShowProgress(store::Phase phase, std::int64_t done, std::int64_t total) {
    if (!Busy()) return;
    // A folder's entries are counted afresh in each phase.
    if (phase != phase_) {
        entryName_.clear();
        entriesDone_ = entriesTotal_ = 0;
    }
    phase_ = phase;
    progressDone_ = done;
    progressTotal_ = total;
    ShowProgressText();
}

void Tmainform::ShowEntry(const std::string& relative, std::int64_t done, std::int64_t total) {
    if (!Busy()) return;
    entryName_ = FromPath(relative);
    entriesDone_ = done;
    entriesTotal_ = total;
    if (progressTotal_ >= 0) ShowProgressText();
}

void Tmainform::ShowProgressText() {
    const store::Phase phase = phase_;
    const std::int64_t done = progressDone_;
    const std::int64_t total = progressTotal_;
    const int permille = total > 0 ? int(std::min<std::int64_t>(1000, done * 1000 / total)) : 1000;
    const QString percent = QStringLiteral("%1%").arg(permille / 10);
    // A folder names the entry under way inside it.
    const QString name = entryName_.isEmpty() ? currentName_ : currentName_ + QLatin1Char('/') + entryName_;
    const QString head = PhaseName(phase) + QLatin1Char(' ') + name + QLatin1Char(' ') + percent;
    QString amount;
    if (phase == store::Phase::Wiping && passesShown_ >= 1) {
        const std::int64_t pass = total > 0 ? std::min(passesShown_, done * passesShown_ / total + 1) : passesShown_;
        amount = QStringLiteral(" (pass %1 of %2)").arg(pass).arg(passesShown_);
    } else {
        amount = QStringLiteral(" (%1 of %2)").arg(Bytes(done), Bytes(total));
    }
    if (entriesTotal_ > 0)
        amount += QStringLiteral(", %1 of %2 in the folder")
                      .arg(std::min(entriesDone_ + 1, entriesTotal_))
                      .arg(entriesTotal_);
    QString lock;
    if (phase == store::Phase::Storing && formShown_ == store::StoredForm::StrongLocked)
        lock = QStringLiteral(", strong lock");
    else if (phase == store::Phase::Storing && formShown_ == store::StoredForm::Locked)
        lock = QStringLiteral(", classic lock");
    // From the whole text to the least: the bar shows the longest that fits.
    progressForms_ = {head + amount + lock, head + amount, head, PhaseName(phase) + QLatin1Char(' ') + percent,
                      percent};
    progressText_ = progressForms_.front();
    ProgressBar->setValue(permille);
    FitProgressText();
    Q_EMIT ProgressChanged(progressText_);
}

void Tmainform::FitProgressText() {
    if (progressForms_.isEmpty()) return;
    const QFontMetrics fm(ProgressBar->font());
    const int room = ProgressBar->width() - 8;
    QString shown = progressForms_.back();
    for (const QString& form : progressForms_) {
        if (fm.horizontalAdvance(form) <= room) {
            shown = form;
            break;
        }
    }
    if (fm.horizontalAdvance(shown) > room) shown = fm.elidedText(shown, Qt::ElideRight, room);
    shown.replace(QLatin1Char('%'), QStringLiteral("%%"));
    ProgressBar->setFormat(shown);
    ProgressBar->setToolTip(progressText_);
}

QString Tmainform::ProgressText() const { return ProgressBar->isVisible() ? progressText_ : QString(); }

// ---- Hide ------------------------------------------------------------------

void Tmainform::pickedboxDragDrop(const QObject* Source) {
    if (!pickedboxDragOver(Source)) return;
    if (Source == ui_->dirtree1)
        HideFolder1Click();
    else
        Hide1Click();
}

void Tmainform::Hide1Click() {
    if (Busy() || !ui_->GroupBox1->isVisible()) return;
    // Names are taken from the folder that the file list shows, from the
    // last selected to the first.
    const QDir folder(browser_->Directory());
    std::vector<std::string> sources;
    QListWidget* files = ui_->FileListBox1;
    for (int i = files->count() - 1; i >= 0; --i) {
        const QListWidgetItem* item = files->item(i);
        if (item->isSelected()) sources.push_back(ToPath(folder.absoluteFilePath(item->text())));
    }
    HideFiles(std::move(sources));
}

void Tmainform::HideFolder1Click() {
    if (Busy() || !ui_->GroupBox1->isVisible()) return;
    const QString folder = browser_->Folders().SelectedFolder();
    if (folder.isEmpty()) return;
    HideFiles({ToPath(QDir::cleanPath(folder))});
}

void Tmainform::pickedboxDropFiles(const QList<QUrl>& urls) {
    if (Busy()) return;
    std::vector<std::string> sources;
    QStringList refused;
    // The last one first, as a drop from the file list goes.
    for (auto it = urls.crbegin(); it != urls.crend(); ++it) {
        if (!it->isLocalFile()) {
            refused << it->toDisplayString() + QStringLiteral(" (not a file on this computer)");
            continue;
        }
        // A folder's whole tree becomes one entry.
        sources.push_back(ToPath(QDir::cleanPath(it->toLocalFile())));
    }
    if (!refused.isEmpty())
        dialogs_.Message(QStringLiteral("Only files and folders on this computer can be hidden; these were left "
                                        "as they are:\n") +
                         refused.join(QLatin1Char('\n')));
    if (!sources.empty()) HideFiles(std::move(sources));
}

void Tmainform::HideFiles(std::vector<std::string> sources) {
    if (Busy()) return;
    // The password that locks is the one in both fields at this moment.
    if (ui_->encryptbox->isChecked() && !PasswordsReady()) return;
    ui_->BitBtn1->setEnabled(true);
    ui_->BitBtn3->setEnabled(true);
    ui_->GroupBox4->show();
    if (!store_) {
        SetStatus(Text(kStatusAdding));
        dialogs_.Message(FromBytes(openFailure_));
        return;
    }
    if (sources.empty()) {
        SetStatus(Text(kStatusAdding));
        SetStatus(Text(kStatusHidden));
        return;
    }
    store::HideRequest options;
    options.form = !ui_->encryptbox->isChecked() ? store::StoredForm::Plain
                   : ui_->StrongLock1->isChecked() ? store::StoredForm::StrongLocked
                                                   : store::StoredForm::Locked;
    options.password = store::RowOf(options.form).locks ? ui_->ekey->text().toStdString() : std::string();
    options.changeDate = ui_->chdatebox->isChecked();
    options.packedDate = platform::PackDosDateTime(PickerValue().date().year(), PickerValue().date().month(),
                                                   PickerValue().date().day(), pickerTime_.hour(),
                                                   pickerTime_.minute(), pickerTime_.second());
    options.wipe = ui_->wipebox->isChecked();
    options.multiplier = ui_->multiplier->value();
    formShown_ = options.form;
    passesShown_ = options.wipe ? Twipe::PassesFor(options.multiplier) : 0;
    report_ = CommandReport(int(sources.size()));
    unhidingCommand_ = false;
    BeginCommand(Text(kStatusAdding));
    queue_->Hide(options, std::move(sources));
    platform::Burn(options.password);
}

void Tmainform::HideDone(const store::HideResult& result) {
    if (result.outcome == store::HideOutcome::Hidden) hidden_->SetFolder(result.name, result.folder);
    const Words words = HideWords(result);
    report_.Add(words);
    if (!words.status.isEmpty()) SetStatus(words.status);
    if (!words.message.isEmpty()) dialogs_.Message(words.message);
}

QDateTime Tmainform::PickerValue() const { return QDateTime(ui_->DateTimePicker1->date(), pickerTime_); }

void Tmainform::SetPickerValue(const QDateTime& value) {
    ui_->DateTimePicker1->setDateTime(value);
    pickerTime_ = value.time();
}

// ---- Unhide ----------------------------------------------------------------

void Tmainform::pickedboxDblClick() { BitBtn1Click(); }

void Tmainform::BitBtn1Click() { Unhide(false); }

void Tmainform::UnhideToFolder1Click() { Unhide(true); }

void Tmainform::Unhide(bool intoFolder) {
    if (Busy() || !store_) return;
    std::vector<HiddenList::Entry> entries = hidden_->Selected();
    if (entries.empty()) return;
    // The password that unlocks is the one in both fields at this moment.
    if (ui_->decryptbox->isChecked() && !PasswordsReady(true)) return;
    store::RestoreRequest options;
    options.unlock = ui_->decryptbox->isChecked();
    options.password = options.unlock ? ui_->ekey->text().toStdString() : std::string();
    saveFolder_ = FromPath(platform::HomeFolder());
    restoreFolder_.clear();
    report_ = CommandReport(int(entries.size()));
    unhidingCommand_ = true;
    formShown_ = store::StoredForm::Plain;
    passesShown_ = 0;
    BeginCommand(Text(kStatusUnhiding));
    CommandQueue::TargetChooser choose = [this, intoFolder, unlock = options.unlock](const HiddenList::Entry& entry,
                                                                                     int left) {
        return intoFolder ? ChooseInFolder(entry, left, unlock) : ChooseTarget(entry, left, unlock);
    };
    queue_->Unhide(options, std::move(entries), std::move(choose));
    platform::Burn(options.password);
}

// Asked between restores, while the worker waits: the store is the
// window's to ask.
bool Tmainform::RestoresTree(const HiddenList::Entry& entry, bool unlock) const {
    if (!store_ || !store_->IsFolderEntry(entry.name)) return false;
    if (unlock) return true;
    const std::optional<store::StoredForm> form = store_->FormOf(entry.name);
    return !form || !store::RowOf(*form).locks;
}

namespace {

// Whether anything has that name, a link that leads nowhere too.
bool Taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

CommandQueue::Target Tmainform::NotChosen(const HiddenList::Entry& entry, int left) {
    using Kind = CommandQueue::Target::Kind;
    // A Cancel in one of several dialogs: this file, or all that are left?
    if (left > 1 && !queue_->Stopping() &&
        !dialogs_.SkipOrStop(QStringLiteral("Skip %1, or stop unhiding the %2 files left?").arg(entry.text).arg(left),
                             Text(kAppCaption)))
        return {Kind::Stop, {}, false, {}};
    return {Kind::Skip, {}, false, {}};
}

CommandQueue::Target Tmainform::ChooseTarget(const HiddenList::Entry& entry, int left, bool unlock) {
    using Kind = CommandQueue::Target::Kind;
    if (RestoresTree(entry, unlock)) {
        // A folder's tree: the folder it goes into.
        const std::optional<QString> parent =
            dialogs_.ChooseFolder(saveFolder_, QStringLiteral("Restore the folder %1 into").arg(entry.text));
        if (!parent) return NotChosen(entry, left);
        return FolderTargetIn(*parent, entry);
    }
    const std::optional<QString> chosen = dialogs_.SaveFile(saveFolder_, entry.text);
    if (chosen) return {Kind::Path, *chosen, true, {}};
    return NotChosen(entry, left);
}

CommandQueue::Target Tmainform::FolderTargetIn(const QString& parent, const HiddenList::Entry& entry) {
    using Kind = CommandQueue::Target::Kind;
    // The folder comes back under the very bytes of its name.
    const QDir folder(parent);
    const std::string base = ToPath(folder.absolutePath());
    const auto in = [&base](const std::string& name) { return (base == "/" ? base : base + "/") + name; };
    const QString name = FromPath(entry.name);
    if (!Taken(in(entry.name))) return {Kind::Path, FromPath(in(entry.name)), false, in(entry.name)};
    // Never merged into what is there: another name, or not at all.
    std::string free;
    for (int n = 2; n < 10000 && free.empty(); ++n) {
        const std::string candidate = entry.name + " " + std::to_string(n);
        if (!Taken(in(candidate))) free = candidate;
    }
    if (free.empty() ||
        !dialogs_.Question(QStringLiteral("%1 already exists in %2, and a hidden folder is never merged into "
                                          "another.\nRestore it as \"%3\" instead? (No skips it.)")
                               .arg(name, QDir::toNativeSeparators(folder.absolutePath()), FromPath(free)),
                           Text(kAppCaption)))
        return {Kind::Skip, {}, false, {}};
    return {Kind::Path, FromPath(in(free)), false, in(free)};
}

CommandQueue::Target Tmainform::ChooseInFolder(const HiddenList::Entry& entry, int left, bool unlock) {
    using Kind = CommandQueue::Target::Kind;
    if (restoreFolder_.isEmpty()) {
        const std::optional<QString> folder = dialogs_.ChooseFolder(
            saveFolder_, QStringLiteral("Restore %1 files into a folder").arg(left));
        if (!folder) return {Kind::Stop, {}, false, {}};
        restoreFolder_ = *folder;
    }
    if (RestoresTree(entry, unlock)) return FolderTargetIn(restoreFolder_, entry);
    // Each file under the very bytes of its own name; one that is there
    // already is asked about.
    const QString name = FromPath(entry.name);
    const std::string base = ToPath(QDir(restoreFolder_).absolutePath());
    const std::string bytes = (base == "/" ? base : base + "/") + entry.name;
    const QString path = FromPath(bytes);
    if (Taken(bytes)) {
        if (!dialogs_.QuestionDefaultNo(QStringLiteral("%1 already exists in %2.\nReplace it with the hidden file?")
                                            .arg(name, QDir::toNativeSeparators(restoreFolder_)),
                                        Text(kAppCaption)))
            return {Kind::Skip, {}, false, {}};
        return {Kind::Path, path, true, bytes};
    }
    return {Kind::Path, path, false, bytes};
}

void Tmainform::RestoreDone(const HiddenList::Entry& entry, const QString& target,
                            const store::RestoreResult& result, bool stillStored) {
    const Words words = RestoreWords(entry.text, result);
    report_.Add(words);
    if (result.outcome != store::RestoreOutcome::Restored) {
        // A store file that is gone leaves the list.
        if (result.outcome == store::RestoreOutcome::Missing && !stillStored) hidden_->Remove(entry.name);
        SetStatus(words.status);
        dialogs_.Message(words.message);
        return;
    }
    if (!stillStored) hidden_->Remove(entry.name);
    ui_->BitBtn1->setEnabled(false);
    ui_->BitBtn3->setEnabled(false);
    SetStatus(words.status);
    // Restored, but it stays in the store as well: the message says why.
    if (!words.message.isEmpty()) dialogs_.Message(words.message);
    // The file may have come back into the folder the browser shows; the
    // status line keeps saying what was done.
    ReloadBrowser(true);
    saveFolder_ = QFileInfo(target).absolutePath();
}

void Tmainform::Skipped(const HiddenList::Entry& entry) {
    const Words words = SkippedWords(entry.text);
    report_.Add(words);
    SetStatus(words.status);
}

// ---- Other commands --------------------------------------------------------

void Tmainform::BitBtn3Click() {
    // Only a selection the user can see is deleted, never during a command
    // nor while the worker still reads the store.
    if (Busy() || !hidden_->IsLoaded() || !ui_->GroupBox1->isVisible() || !ui_->BitBtn3->isEnabled()) return;
    try {
        const QDir folder(browser_->Directory());
        QStringList names;
        QListWidget* files = ui_->FileListBox1;
        for (int i = files->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = files->item(i);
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
        bool deleted = false;
        for (const QString& name : names) {
            if (platform::DeleteFile(ToPath(folder.filePath(name)))) {
                SetStatus(name + QStringLiteral(" deleted"));
                deleted = true;
            } else {
                dialogs_.Message(name + QStringLiteral(" not found"));
            }
        }
        // What was deleted stays on the status line.
        ReloadBrowser(deleted);
        files->update();
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

void Tmainform::FileListBox1DblClick() { Open1Click(); }

void Tmainform::Open1Click() {
    if (Busy()) return;
    try {
        const QString folder = browser_->Directory();
        QListWidget* files = ui_->FileListBox1;
        for (int i = files->count() - 1; i >= 0; --i) {
            const QListWidgetItem* item = files->item(i);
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
    if (Busy()) {
        close();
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
    const bool strong = ui_->StrongLock1->isChecked();
    ui_->encryptbox->setToolTip(
        strong ? QStringLiteral("lock hidden file(s) with password - strong lock: every character of the password "
                                "counts (File > Strong Lock)")
               : QStringLiteral("lock hidden file(s) with password - classic lock: only the first four characters "
                                "count (File > Strong Lock for more)"));
    if (!loadingSettings_ && isVisible())
        SetStatus(strong ? QStringLiteral("new hides use the strong lock")
                         : QStringLiteral("new hides use the classic lock"));
}

// ---- Settings --------------------------------------------------------------

void Tmainform::LoadSettings() {
    loadingSettings_ = true;
    const Settings::Values v = settings_->Read();
    ui_->StrongLock1->setChecked(v.strongLock);
    if (v.multiplier) ui_->multiplier->setValue(*v.multiplier);
    if (v.date) SetPickerValue(*v.date);
    if (v.geometry) {
        // Only where one screen still shows the whole window, at no less
        // than the size the form needs (screens, scales and fonts change
        // between runs).
        const QRect wanted(v.geometry->topLeft(), v.geometry->size().expandedTo(minimumSize()));
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().contains(wanted)) {
                resize(wanted.size());
                move(wanted.topLeft());
                break;
            }
        }
    }
    loadingSettings_ = false;
}

void Tmainform::SaveSettings() {
    if (loadingSettings_ || !settings_) return;
    Settings::Values v;
    v.strongLock = ui_->StrongLock1->isChecked();
    v.multiplier = ui_->multiplier->value();
    v.date = PickerValue();
    if (browserStarted_ && !browser_->Directory().isEmpty()) v.folder = browser_->Directory();
    if (isVisible()) v.geometry = QRect(pos(), size());
    settings_->Write(v);
    if (isVisible() && queue_) ReportSettingsFailure();
}

void Tmainform::ReportSettingsFailure() {
    const QString failure = settings_->TakeFailure();
    if (!failure.isEmpty()) dialogs_.Message(failure);
}

// ---- Status line -----------------------------------------------------------

QString Tmainform::StatusText() const { return statusText_; }

void Tmainform::SetStatus(const QString& text) {
    statusText_ = text;
    FitStatusText();
    Q_EMIT StatusChanged(text);
}

void Tmainform::FitStatusText() {
    // Too long for the line: shortened with "…", and whole as its tooltip.
    const QFontMetrics fm(statusPanel_->font());
    const int room = statusPanel_->contentsRect().width();
    const bool fits = room <= 0 || fm.horizontalAdvance(statusText_) <= room;
    statusPanel_->setText(fits ? statusText_ : fm.elidedText(statusText_, Qt::ElideRight, room));
    statusPanel_->setToolTip(statusText_);
}

}  // namespace cloakbox
