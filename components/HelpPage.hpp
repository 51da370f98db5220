// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's help page is: beside the program (the build tree, or
// an install that puts it there), else in the installed data folder
// (share/cloakbox beside bin). Help opens it; the about window links to it.
#pragma once

#include <QString>

namespace cloakbox {

// The help page's file name.
inline constexpr char kHelpPageName[] = "cloakbox.html";

// The absolute path of the help page for a program in `programFolder`:
// the one beside the program when it is there, else the installed one when
// that is there; empty when neither exists.
QString FindHelpPage(const QString& programFolder);

}  // namespace cloakbox
