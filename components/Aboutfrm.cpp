// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/Aboutfrm.hpp"

#include "components/Contrast.hpp"
#include "components/HelpPage.hpp"
#include "components/WindowFont.hpp"
#include "components/url1.hpp"
#include "ui_aboutfrm.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace cloakbox {

namespace {

// Used both by the constructor's resize and by sizeHint, so the panel's layout size and its actual
// size agree.
constexpr int kPanelWidth = 281;
constexpr int kPanelHeight = 177;

// Positions are in panel pixels. The width and height are only starting sizes, because MakeLabel's
// adjustSize then fits each label to its text.
struct LabelPlace {
    const char* objectName;
    int left, top, width, height;
    const char* text;
};

// In order of creation. The first three are the classic lines; the program
// name, the company and the year frame them so that the box reads from top
// to bottom.
constexpr LabelPlace kCopyrightCaption{"CopyrightCaption", 88, 80, 44, 13, "Copyright"};
constexpr LabelPlace kVersionNumber{"VersionNumber", 152, 32, 15, 13, "6.3"};
constexpr LabelPlace kVersionCaption{"VersionCaption", 100, 32, 35, 13, "Version"};
constexpr LabelPlace kProgramName{"ProgramName", 116, 12, 45, 13, "Cloakbox"};
constexpr LabelPlace kCompanyName{"CompanyName", 96, 56, 90, 13, "Cloakbox Project"};
constexpr LabelPlace kCopyrightYear{"CopyrightYear", 144, 80, 36, 13, "\u00A9 2026"};

// The label is parented to the panel, so Qt deletes it with the panel. The returned pointer is not
// an owner.
QLabel* MakeLabel(QWidget* parent, const LabelPlace& place) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(place.objectName));
    label->setGeometry(place.left, place.top, place.width, place.height);
    label->setFont(WindowFont());
    // Black, where the panel's colour lets it be read.
    QPalette pal = label->palette();
    // Compared with the Button colour because the panel paints its background with that role.
    // Black is kept where it reaches a contrast of 4.5; otherwise it is lightened.
    pal.setColor(QPalette::WindowText, ReadableOn(Qt::black, parent->palette().color(QPalette::Button)));
    label->setPalette(pal);
    label->setForegroundRole(QPalette::WindowText);
    // Plain text, so whatever the properties set is shown literally and never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(place.text));
    label->adjustSize();
    return label;
}

}  // namespace

// Labels are created in table order. Where two overlap, Qt paints the later-created sibling on
// top.
TAboutForm::TAboutForm(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // Auto-fill is what makes Qt actually paint the Button-role background. Without it the panel
    // would show its parent's background.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    copyrightCaption_ = MakeLabel(this, kCopyrightCaption);
    versionNumber_ = MakeLabel(this, kVersionNumber);
    versionCaption_ = MakeLabel(this, kVersionCaption);
    programName_ = MakeLabel(this, kProgramName);
    companyName_ = MakeLabel(this, kCompanyName);
    copyrightYear_ = MakeLabel(this, kCopyrightYear);
    resize(kPanelWidth, kPanelHeight);
}

TAboutForm::~TAboutForm() = default;

// Resizes after every change. The label keeps its top-left corner and grows or shrinks to the
// right and downward.
void TAboutForm::SetLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// Each getter reads straight from its label, so the property and the shown text cannot drift
// apart.
QString TAboutForm::compname() const { return companyName_->text(); }
void TAboutForm::setCompname(const QString& text) { SetLabelText(companyName_, text); }
QString TAboutForm::copyright() const { return copyrightYear_->text(); }
void TAboutForm::setCopyright(const QString& text) { SetLabelText(copyrightYear_, text); }
QString TAboutForm::progname() const { return programName_->text(); }
void TAboutForm::setProgname(const QString& text) { SetLabelText(programName_, text); }
QString TAboutForm::ver() const { return versionNumber_->text(); }
void TAboutForm::setVer(const QString& text) { SetLabelText(versionNumber_, text); }

void TAboutForm::setCaption(const QString& caption) {
    caption_ = caption;
    // update only schedules a repaint; the paintEvent that follows empties caption_ again.
    update();
}

QSize TAboutForm::sizeHint() const { return {kPanelWidth, kPanelHeight}; }

// Only the frame and background are drawn here; caption_ is emptied on every paint, not just the
// first.
void TAboutForm::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    caption_.clear();
}

Taboutfrm1::Taboutfrm1(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::Taboutfrm1>()) {
    // Set before setupUi, so the widgets it creates inherit this font through Qt's parent-to-child
    // propagation.
    setFont(WindowFont());
    ui_->setupUi(this);
    // The widgets belong to the dialog through Qt parenting. ui_ and these members only hold
    // pointers to them.
    AboutForm1 = ui_->AboutForm1;
    BitBtn1 = ui_->BitBtn1;
    URL1 = ui_->URL1;
    // The same window font serves both states; only the hovered link font is underlined.
    QFont linkFont = WindowFont();
    URL1->setPassiveFont(linkFont);
    linkFont.setUnderline(true);
    URL1->setLinkFont(linkFont);
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString page = FindHelpPage(programFolder);
    // When FindHelpPage returns empty, the link still names kHelpPageName in the program folder. A
    // click then ends in OpenFailed instead of leading nowhere.
    SetHelpPage(page.isEmpty() ? QDir(programFolder).absoluteFilePath(QString::fromLatin1(kHelpPageName)) : page);
    connect(URL1, &URL::OpenFailed, this, [this](const QString& target) {
        const QUrl url(target);
        // file: URLs are shown to the user as a path; any other target is shown as given.
        const QString page = url.isLocalFile() ? url.toLocalFile() : target;
        Q_EMIT OpenFailed(QStringLiteral("The help page ") + page +
                          QStringLiteral(" could not be opened: the desktop found nothing to open it with."));
    });
    // Fixed before CentreOnScreen, which centres a rectangle of size().
    setFixedSize(300, 194);
    // Together with BitBtn1Click's close, this deletes the window, so each About command needs a
    // new one.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(BitBtn1, &QPushButton::clicked, this, &Taboutfrm1::BitBtn1Click);
    CentreOnScreen();
    show();
}

Taboutfrm1::~Taboutfrm1() = default;

void Taboutfrm1::SetHelpPage(const QString& path) {
    // Turns the file path into a file: URL for the link.
    URL1->setURL(QUrl::fromLocalFile(path).toString());
    URL1->setCaption(QStringLiteral("Cloakbox Help"));
    URL1->adjustSize();
}

void Taboutfrm1::BitBtn1Click() { close(); }

void Taboutfrm1::CentreOnScreen() {
    // Uses the parent's screen when there is a parent, otherwise the primary screen. With no
    // screen at all, the window is left where Qt placed it.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The client area is placed, so the window sits centred whatever frame
    // the window manager draws around it.
    QRect client(QPoint(0, 0), size());
    client.moveCenter(screen->availableGeometry().center());
    setGeometry(client);
}

}  // namespace cloakbox
