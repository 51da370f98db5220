// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop can open, asked of GIO. Kept free of Qt so that GLib's
// headers never meet Qt's keyword macros.
#pragma once

#include <string>

namespace cloakbox::desktop {

// The command line of the default application for files with extension
// `ext` (".html"), or empty when there is none.
std::string DefaultOpenCommand(const std::string& ext);

// Whether the desktop has a default handler for "mailto:" links.
bool HasMailHandler();

// Whether the desktop has an application for the file at `path`, judged by
// its content type (its name and first bytes). False when the file cannot
// be read.
bool HasOpenerForFile(const std::string& path);

}  // namespace cloakbox::desktop
