// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/url1.hpp"

#include "components/Contrast.hpp"
#include "components/CursorTable.hpp"
#include "components/DesktopLookup.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QUrl>

namespace cloakbox {

QString GetShellOpenCommand(const QString& ext) {
    // The extension goes to the Qt-free lookup as a std::string, and the command comes back the
    // same way.
    return QString::fromStdString(desktop::DefaultOpenCommand(ext.toStdString()));
}

namespace {

QString DefaultShellOpenCommand(const QString& ext) { return GetShellOpenCommand(ext); }
bool DefaultMailAvailable() { return desktop::HasMailHandler(); }
bool DefaultOpener(const QString& target) {
    const QUrl url(target);
    // A local file that is missing or is not a regular file fails here without asking the desktop,
    // so a click on it ends in OpenFailed.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) return false;
    return QDesktopServices::openUrl(url);
}

// The first seven characters of `value`, letters A to Z lower-cased.
QString LeadLowered(const QString& value) {
    QString lead = value.left(7);
    for (QChar& c : lead) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lead;
}

QString Prefix(URL::TmdLinkType type) {
    return type == URL::mailto ? QStringLiteral("mailto:") : QStringLiteral("http://");
}

constexpr char kLocalPageLead[] = "file://";

}  // namespace

// These hooks are shared by every URL label and start as the desktop's own services.
std::function<QString(const QString&)> URL::ShellOpenCommand = DefaultShellOpenCommand;
std::function<bool()> URL::MailAvailable = DefaultMailAvailable;
std::function<bool(const QString&)> URL::Opener = DefaultOpener;

void URL::RestoreDefaultHooks() {
    ShellOpenCommand = DefaultShellOpenCommand;
    MailAvailable = DefaultMailAvailable;
    Opener = DefaultOpener;
}

URL::URL(QWidget* parent) : QLabel(parent) {
    // The colour of the look is the label's own, also on a panel that
    // draws its children in button colours.
    setForegroundRole(QPalette::WindowText);
    CursorTable::InstallLinkCursor();
    // The link kind is still the default http here, so availability is judged for web links before
    // any address is set.
    CheckAvailability();
    linkFont_ = font();
    linkFont_.setUnderline(true);
    linkColor_ = QColor(0, 0, 255);
    passiveFont_ = font();
    passiveColor_ = palette().color(QPalette::WindowText);
    // address_ is empty at this point, so this call always takes the placeholder, and its lack of
    // "@" and "/" keeps the kind http.
    setURL(QString::fromLatin1(kDefaultWebAddress));
    ApplyLook();
    // An "&" in the caption is shown as it is, and no markup is read.
    setTextFormat(Qt::PlainText);
    urlAsHint_ = true;
    // A new label offers its address as tooltip from the start.
    UpdateHint();
}

URL::~URL() = default;

void URL::setLinkFont(const QFont& font) {
    linkFont_ = font;
    ApplyLook();
}

void URL::setLinkColor(const QColor& color) {
    linkColor_ = color;
    ApplyLook();
}

void URL::setPassiveFont(const QFont& font) {
    passiveFont_ = font;
    ApplyLook();
}

void URL::setPassiveColor(const QColor& color) {
    passiveColor_ = color;
    ApplyLook();
}

void URL::setCaption(const QString& caption) {
    captionFixed_ = true;
    setText(caption);
}

void URL::setURL(const QString& value) {
    // The same address again changes nothing, and the display text is not rebuilt.
    if (value == address_) return;
    const TmdLinkType before = linkType_;
    // The "/" test comes second, so "user@host/page" is an http link. An address with neither
    // character keeps the current kind.
    if (value.contains(QLatin1Char('@'))) linkType_ = mailto;
    if (value.contains(QLatin1Char('/'))) linkType_ = http;
    const QString lead = LeadLowered(value);
    if (lead == QLatin1String("mailto:") || lead == QLatin1String("http://")) {
        address_ = value.mid(7);
    } else {
        address_ = value;
    }
    // A kind of link that changed with the address is judged afresh, so that
    // look and click always agree with the kind of link shown.
    if (linkType_ != before) {
        CheckAvailability();
        ApplyLook();
    }
    BuildDisplayText();
}

void URL::setURLAsHint(bool value) {
    if (value == urlAsHint_) return;
    urlAsHint_ = value;
    UpdateHint();
}

void URL::setShowPrefix(bool value) {
    showPrefix_ = value;
    BuildDisplayText();
}

void URL::setLabelType(TmdLabelType value) {
    if (value == labelType_) return;
    labelType_ = value;
    ApplyLook();
}

void URL::setLinkType(TmdLinkType value) {
    if (value == linkType_) return;
    linkType_ = value;
    CheckAvailability();
    ApplyLook();
    // Only the untouched placeholder is swapped for the other kind's placeholder; an address the
    // caller set is kept.
    if (value == mailto && address_ == QLatin1String(kDefaultWebAddress)) {
        address_ = QString::fromLatin1(kDefaultMailAddress);
    } else if (value == http && address_ == QLatin1String(kDefaultMailAddress)) {
        address_ = QString::fromLatin1(kDefaultWebAddress);
    }
    BuildDisplayText();
}

bool URL::IsLocalPage() const { return linkType_ == http && LeadLowered(address_) == QLatin1String(kLocalPageLead); }

QString URL::Target() const { return IsLocalPage() ? address_ : Prefix(linkType_) + address_; }

void URL::BuildDisplayText() {
    SetDisplayText(showPrefix_ ? Target() : address_);
}

void URL::SetDisplayText(const QString& text) {
    // With a fixed caption, the label keeps its text, but displayText_ and the tooltip still
    // follow the address.
    if (!captionFixed_) setText(text);
    displayText_ = text;
    UpdateHint();
}

void URL::UpdateHint() {
    setToolTip(urlAsHint_ ? displayText_ : QString());
}

void URL::CheckAvailability() {
    if (linkType_ == http) {
        // Web links count as available only when both ".html" and ".htm" have an open command. An
        // empty hook means no link is available.
        linkAvailable_ = ShellOpenCommand && !ShellOpenCommand(QStringLiteral(".html")).isEmpty() &&
                         !ShellOpenCommand(QStringLiteral(".htm")).isEmpty();
    } else {
        linkAvailable_ = MailAvailable && MailAvailable();
    }
}

bool URL::ActsAsLink() const {
    return labelType_ == Link || (labelType_ == Auto && linkAvailable_);
}

void URL::ApplyLook() {
    const bool link = ActsAsLink();
    setFont(link ? linkFont_ : passiveFont_);
    QPalette pal = palette();
    // The link's colour as chosen, where it can be read on what the label
    // stands on (a dark desktop palette gets a lighter shade of it).
    const QWidget* ground = parentWidget() ? parentWidget() : this;
    const QColor background = ground->palette().color(ground->backgroundRole());
    pal.setColor(QPalette::WindowText, link ? ReadableOn(linkColor_, background) : passiveColor_);
    if (pal != palette()) setPalette(pal);
    setCursor(CursorTable::Get(link ? CursorTable::crLinkHand : CursorTable::crDefault));
}

void URL::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Either event can change the background, so the readable shade is chosen again.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ParentChange) ApplyLook();
}

void URL::Click() {
    // The QPointer becomes null if the label is deleted, and it is checked both before and after
    // Opener runs.
    const QPointer<URL> self(this);
    Q_EMIT OnClick();
    // A handler of OnClick may have deleted the label.
    if (!self || !ActsAsLink() || !Opener) return;
    const QString target = Target();
    if (!Opener(target) && self) Q_EMIT OpenFailed(target);
}

void URL::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    QLabel::mousePressEvent(event);
}

void URL::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    // Click comes last because a handler may delete the label, and nothing touches members after
    // it.
    if (click) Click();
}

}  // namespace cloakbox
