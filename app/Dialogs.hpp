// SPDX-License-Identifier: GPL-3.0-or-later
// How the main window talks to the user: message boxes, a Yes/No question
// and the save dialog. The program hands in Qt dialogs; tests hand in a
// script, so that every handler can be driven without a modal dialog.
#pragma once

#include "platform/Prompt.hpp"

#include <QMessageBox>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace cloakbox {

// The caption of the program's own message boxes.
inline constexpr char kAppCaption[] = "Cloakbox";

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A plain message box with an OK button.
    virtual void Message(const QString& text, const QString& caption) = 0;
    // A warning (exclamation icon, OK button).
    virtual void Warning(const QString& text, const QString& caption) = 0;
    // Yes and No; true for Yes.
    virtual bool Question(const QString& text, const QString& caption) = 0;
    // The same for a step that cannot be undone: Enter answers No.
    virtual bool QuestionDefaultNo(const QString& text, const QString& caption) { return Question(text, caption); }
    // The save dialog, opened in `folder` with `fileName` filled in. Gives
    // the chosen full path, or nothing when the user cancelled. Choosing a
    // file that exists asks before replacing it; declining counts as a
    // cancel.
    virtual std::optional<QString> SaveFile(const QString& folder, const QString& fileName) = 0;
    // A folder dialog opened in `folder`: the chosen folder, or nothing when
    // the user cancelled.
    virtual std::optional<QString> ChooseFolder(const QString& folder, const QString& title) = 0;
    // A question with Skip and Stop (Esc and closing it are Stop); true
    // for Skip.
    virtual bool SkipOrStop(const QString& text, const QString& caption) = 0;

    // A message captioned "Cloakbox".
    void Message(const QString& text) { Message(text, QString::fromLatin1(kAppCaption)); }
};

// The message box that QtDialogs shows: at least wide enough for its caption
// beside the buttons a window manager puts in a title bar, and for its
// text, so that neither is cut short.
std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons, QWidget* parent);

// Qt message boxes and a (non-native) file dialog. While one of them is
// open the normal arrow cursor shows, even inside a busy command.
class QtDialogs : public UserDialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    using UserDialogs::Message;
    void Message(const QString& text, const QString& caption) override;
    void Warning(const QString& text, const QString& caption) override;
    bool Question(const QString& text, const QString& caption) override;
    bool QuestionDefaultNo(const QString& text, const QString& caption) override;
    std::optional<QString> SaveFile(const QString& folder, const QString& fileName) override;
    std::optional<QString> ChooseFolder(const QString& folder, const QString& title) override;
    bool SkipOrStop(const QString& text, const QString& caption) override;

private:
    QWidget* parent_;
};

// The engine components' prompt (the copier's folder question, its
// "Process Aborted" warning, the wiper's messages), shown through the
// window's dialogs.
class DialogPrompt : public platform::Prompt {
public:
    explicit DialogPrompt(UserDialogs& dialogs) : dialogs_(dialogs) {}
    void Message(const std::string& text, const std::string& caption) override;
    void Warning(const std::string& text, const std::string& caption) override;
    bool Confirm(const std::string& text, const std::string& caption) override;

private:
    UserDialogs& dialogs_;
};

}  // namespace cloakbox
