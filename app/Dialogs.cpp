// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Dialogs.hpp"

#include "app/ScopedCursor.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace cloakbox {

namespace {

// The bytes are read as UTF-8.
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Room that a title bar takes besides its caption: the window's icon and
// the minimise, maximise and close buttons of a common window manager.
constexpr int kTitleBarExtras = 140;
// No box narrower than this.
constexpr int kMinimumBoxWidth = 280;

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons, QWidget* parent) {
    // The caller owns the box; parent_ only places it over the window.
    auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, parent);
    // A box sizes itself to its text; a spacer across the bottom of its
    // grid keeps it as wide as its caption needs.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    // For example, a caption 100 px wide gives max(280, 240) = 280; one 200 px wide gives 340.
    const int width = std::max(kMinimumBoxWidth, title.horizontalAdvance(caption) + kTitleBarExtras);
    // The spacer takes a new bottom row spanning all columns. If the layout is not a grid, the box
    // keeps its own width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

void QtDialogs::Message(const QString& text, const QString& caption) {
    // The arrow cursor holds for this scope, which covers the modal box.
    ScopedCursor arrow(Qt::ArrowCursor);
    MakeMessageBox(QMessageBox::NoIcon, text, caption, QMessageBox::Ok, parent_)->exec();
}

void QtDialogs::Warning(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    MakeMessageBox(QMessageBox::Warning, text, caption, QMessageBox::Ok, parent_)->exec();
}

bool QtDialogs::Question(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    const auto box = MakeMessageBox(QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No, parent_);
    box->setDefaultButton(QMessageBox::Yes);
    // Enter answers Yes; Escape or closing the box gives false.
    return box->exec() == QMessageBox::Yes;
}

bool QtDialogs::QuestionDefaultNo(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    const auto box = MakeMessageBox(QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No, parent_);
    // The same question as Question, but Enter answers No.
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::SaveFile(const QString& folder, const QString& fileName) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog is used, not the desktop's, so it looks the same everywhere.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    // The dialog asks before replacing a file that exists (Qt's own
    // "already exists" question); a No keeps the dialog open.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Cancelling or choosing nothing gives nullopt.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

std::optional<QString> QtDialogs::ChooseFolder(const QString& folder, const QString& title) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QFileDialog dialog(parent_, title);
    dialog.setFileMode(QFileDialog::Directory);
    // Only folders are shown, so the choice is always a folder name.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

bool QtDialogs::SkipOrStop(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    const auto box = MakeMessageBox(QMessageBox::Question, text, caption, QMessageBox::NoButton, parent_);
    QPushButton* skip = box->addButton(QStringLiteral("&Skip"), QMessageBox::AcceptRole);
    QPushButton* stop = box->addButton(QStringLiteral("S&top"), QMessageBox::RejectRole);
    box->setDefaultButton(skip);
    // Escape or closing the box counts as a click on Stop, so only Skip returns true.
    box->setEscapeButton(stop);
    box->exec();
    return box->clickedButton() == skip;
}

void DialogPrompt::Message(const std::string& text, const std::string& caption) {
    // The adapter turns the store's UTF-8 byte strings into QtDialogs calls.
    dialogs_.Message(FromBytes(text), FromBytes(caption));
}

void DialogPrompt::Warning(const std::string& text, const std::string& caption) {
    dialogs_.Warning(FromBytes(text), FromBytes(caption));
}

bool DialogPrompt::Confirm(const std::string& text, const std::string& caption) {
    // Confirm maps to the Yes-first question.
    return dialogs_.Question(FromBytes(text), FromBytes(caption));
}

}  // namespace cloakbox
