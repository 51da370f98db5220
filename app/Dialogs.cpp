#include "app/Dialogs.hpp"

#include "app/ScopedCursor.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace cloakbox {

namespace {

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

void QtDialogs::Message(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent_);
    box.exec();
}

void QtDialogs::Warning(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent_);
    box.exec();
}

bool QtDialogs::Question(const QString& text, const QString& caption) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::SaveFile(const QString& folder, const QString& fileName) {
    ScopedCursor arrow(Qt::ArrowCursor);
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    // The dialog asks before replacing a file that exists (Qt's own
    // "already exists" question); a No keeps the dialog open.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

void DialogPrompt::Message(const std::string& text, const std::string& caption) {
    dialogs_.Message(FromBytes(text), FromBytes(caption));
}

void DialogPrompt::Warning(const std::string& text, const std::string& caption) {
    dialogs_.Warning(FromBytes(text), FromBytes(caption));
}

bool DialogPrompt::Confirm(const std::string& text, const std::string& caption) {
    return dialogs_.Question(FromBytes(text), FromBytes(caption));
}

}  // namespace cloakbox
