// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FormGeometry.hpp"

#include "components/WindowFont.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>

namespace cloakbox {

namespace {

// The desktop's usual font size; a larger one is the user's choice.
constexpr double kUsualPoints = 9.0;
// The classic size in points; ClassicFormFont turns it into pixels at the screen's logical dots
// per inch, so at 96 it is 8 × 96 / 72 = 10.67, rounded to 11 pixels.
constexpr double kClassicPoints = 8.0;

// The primary screen's vertical logical dots per inch, or 96 when there is no primary screen.
double LogicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

// Qt gives a pixel-sized font a point size of -1, so its size is converted back: 12 pixels at 96
// dots per inch is 12 × 72 / 96 = 9 points.
double PointsOf(const QFont& font) {
    if (font.pointSizeF() > 0) return font.pointSizeF();
    return font.pixelSize() * 72.0 / LogicalDpi();
}

// Each "&&" is parked as \x01 while the single ampersands go, then put back as one: "Save &&
// &Quit" becomes "Save & Quit".
QString Plain(QString text) {
    // A mnemonic's "&" takes no room ("&&" shows one).
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// How much larger than its design a control must be, across and down,
// for its text to fit.
QSizeF Need(QWidget* w, const QRect& design, const QFont& font) {
    // Labels, check boxes, buttons, spin boxes, line edits and combo boxes keep the font they are
    // measured with.
    const QFontMetrics fm(font);
    QSize need;
    // A group box only limits the width; its height need is 0, so its height ratio is 0 and the
    // factor's other terms decide.
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        // The title, with the style's indent on either side.
        need = QSize(fm.horizontalAdvance(Plain(box->title())) + 2 * fm.averageCharWidth() + 8, 0);
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)) {
        w->setFont(font);
        need = w->sizeHint();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        spin->setFont(font);
        need = spin->sizeHint();
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) {
        w->setFont(font);
        // A line edit or combo box only limits the height: one text line plus 6 pixels; its width
        // ratio is 0.
        need = QSize(0, fm.height() + 6);
    } else {
        // Any other widget asks for exactly its design size, so it cannot raise the factor.
        return {1, 1};
    }
    // A ratio over the tidy rectangle: a label designed 60 wide whose size hint is 75 gives 1.25
    // across; a zero design length gives 1.
    return {design.width() > 0 ? double(need.width()) / design.width() : 1.0,
            design.height() > 0 ? double(need.height()) / design.height() : 1.0};
}

}  // namespace

QFont ClassicFormFont() {
    QFont font = WindowFont();
    font.setPixelSize(int(std::lround(kClassicPoints * LogicalDpi() / 72.0)));
    return font;
}

QFont FormFont() {
    const QFont desktop = QGuiApplication::font();
    // The 0.01 absorbs rounding from the pixel-to-point conversion, so a desktop font of 9 points
    // still gets the classic font.
    if (PointsOf(desktop) <= kUsualPoints + 0.01) return ClassicFormFont();
    // The desktop's family and size are kept; bold, italic, underline and strike-out are dropped.
    QFont font = desktop;
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

void FormGeometry::Add(QWidget* widget, Share share, QRect tidy) {
    items_.push_back({widget, widget->geometry(), tidy.isNull() ? widget->geometry() : tidy, share});
}

double FormGeometry::FactorFor(const QFont& font) const {
    // Only a font equal to the classic one gets exactly 1, which makes Apply use the design
    // rectangles rather than the tidy ones.
    if (font == ClassicFormFont()) return 1.0;
    const QFontMetricsF now(font);
    const QFontMetricsF classic(ClassicFormFont());
    // At least the ratio of line heights and never below 1; each added control's width and height
    // ratio can only raise it.
    double factor = std::max(1.0, now.height() / classic.height());
    for (const Item& item : items_) {
        const QSizeF need = Need(item.widget, item.tidy, font);
        factor = std::max({factor, need.width(), need.height()});
    }
    // A little more: rounding must not take a pixel a text needs.
    return std::ceil(factor * 100.0 + 1.0) / 100.0;
}

int FormGeometry::Scaled(int length) const { return int(std::lround(length * factor_)); }

void FormGeometry::Apply(QSize size, QSize design) const {
    const bool exact = factor_ == 1.0;
    const QSize scaled = exact ? design : QSize(Scaled(design.width()), Scaled(design.height()));
    // Room beyond the scaled design; a window smaller than it gives 0, never a negative share.
    const double dw = std::max(0, size.width() - scaled.width());
    const double dh = std::max(0, size.height() - scaled.height());
    for (const Item& item : items_) {
        const QRect r = exact ? item.design : item.tidy;
        // Scales a design coordinate and adds its share of the extra room: factor 1.25, x 100,
        // share 0.5 and 40 extra pixels give 125 + 20 = 145.
        const auto at = [&](int v, double share, double extra) { return int(std::lround(v * factor_ + share * extra)); };
        const int left = at(r.x(), item.share.x, dw);
        const int top = at(r.y(), item.share.y, dh);
        // The right edge moves by the x share plus the width share, so the control grows by the
        // width share of the extra room; the bottom edge does the same downward.
        const int right = at(r.x() + r.width(), item.share.x + item.share.width, dw);
        const int bottom = at(r.y() + r.height(), item.share.y + item.share.height, dh);
        item.widget->setGeometry(left, top, right - left, bottom - top);
    }
}

}  // namespace cloakbox
