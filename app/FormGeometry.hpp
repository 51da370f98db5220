// SPDX-License-Identifier: GPL-3.0-or-later
// Where the form's controls go, whatever the desktop's font and whatever
// size the user gives the window. At the classic font (8 point: 11 pixels
// at 96 dots per inch) every control keeps the place the form gives it,
// pixel for pixel. Under a larger desktop font the form is that same form
// scaled by one factor, found from the font's metrics so that every
// caption, title and field text fits. A window made larger than that
// shares the extra room out: the two columns grow alike, and the extra
// height goes to the lists (folder list, file list, hidden list), the
// controls below them moving down.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace cloakbox {

// The classic window font: "MS Sans Serif" where it is installed, else the
// desktop's family; 8 point at the screen's logical dots per inch.
QFont ClassicFormFont();
// The form's one font: the classic font while the desktop's font is no
// larger than the usual 9 point; the desktop's own font when it is.
QFont FormFont();

class FormGeometry {
public:
    // Shares of the window's extra width and height that a control moves
    // by (x, y) and grows by (width, height).
    struct Share {
        double x = 0, width = 0, y = 0, height = 0;
    };

    // Takes `widget`'s present geometry (its place in the form) as its
    // design, with `tidy` instead where the form's own rectangles touch a
    // neighbour by a pixel (used whenever the form is scaled).
    void Add(QWidget* widget, Share share, QRect tidy = {});
    // The factor for `font`: exactly 1 for the classic font; otherwise the
    // least factor at which every added control's text fits.
    double FactorFor(const QFont& font) const;
    void SetFactor(double factor) { factor_ = factor; }
    double Factor() const { return factor_; }
    // A length of the design, scaled.
    int Scaled(int length) const;
    // Places every control for a client area of `size` (never less than
    // the scaled design).
    void Apply(QSize size, QSize design) const;

private:
    struct Item {
        QWidget* widget;
        QRect design;
        QRect tidy;
        Share share;
    };
    std::vector<Item> items_;
    double factor_ = 1.0;
};

}  // namespace cloakbox
