// SPDX-License-Identifier: GPL-3.0-or-later
// The one place where what the store did with a file becomes words: the
// status line's line for that file, whether a message box is needed, and
// the line that ends a command. Everything is read from the store's result
// itself, never from what the window noted beside it.
#pragma once

#include "store/Store.hpp"

#include <QString>
#include <QStringList>

namespace cloakbox {

// Status line texts the window's form defines.
inline constexpr char kStatusStart[] = "type the same password in each field";
inline constexpr char kStatusPasswordsMatch[] = "Passwords match. Go to step 2.";
inline constexpr char kStatusFileList[] = "use ctrl or shift click to select multiple files or double-click to open";
inline constexpr char kStatusPicked[] = "select file(s) and click UNHIDE";
inline constexpr char kStatusAdding[] = "adding selected files";
inline constexpr char kStatusWiped[] = "added and wiped original file";
inline constexpr char kStatusHidden[] = "hidden";
inline constexpr char kStatusUnhiding[] = "unhiding selected files";
inline constexpr char kMsgPasswordsDiffer[] = "Passwords do not match. Try again.";
inline constexpr char kMsgNoPassword[] = "Type the password in each field first.";
inline constexpr char kMsgNoStore[] = "ERROR1";

// One file's outcome in words.
struct Words {
    // What the file's line in the status says; empty when the form's own
    // texts tell it (a file hidden as asked, with or without its wipe).
    QString status;
    // The message box, naming the file; empty when none is needed.
    QString message;
    // It went as the form's own texts describe: hidden (and wiped, when
    // asked), or restored and gone from the store.
    bool asAsked = false;
    // Hidden, or restored (also when it stays hidden as well).
    bool done = false;
};

// A folder's tree always has a line: how many files it held and, with
// Wipe, how many of them were overwritten; which were left and why is the
// message box's (the store's message names them).
Words HideWords(const store::HideResult& result);
// `text` is the entry's name as the hidden list shows it.
Words RestoreWords(const QString& text, const store::RestoreResult& result);
Words SkippedWords(const QString& text);

// What a command did, file by file, and the line that ends it.
class CommandReport {
public:
    // A command over `files` files.
    explicit CommandReport(int files = 0) : files_(files) {}
    void Add(const Words& words);
    int Done() const { return done_; }
    int Handled() const { return handled_; }
    // Every file went as asked.
    bool AllAsAsked() const { return handled_ == files_ && notAsAsked_.isEmpty(); }
    // The last line of a hide: "hidden" when every file went as asked,
    // otherwise how many were hidden and what became of the others
    // (`stopped`: files after the one under way were not begun).
    QString HideSummary(bool stopped) const;
    // The same for an unhide; empty when every file went as asked (the
    // status line then keeps the last file's line).
    QString UnhideSummary(bool stopped) const;

private:
    QString Summary(const QString& verb, bool stopped) const;
    int files_ = 0;
    int handled_ = 0;
    int done_ = 0;
    QStringList notAsAsked_;
};

}  // namespace cloakbox
