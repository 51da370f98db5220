// SPDX-License-Identifier: GPL-3.0-or-later
// The about panel TAboutForm, which lays out the fixed lines of an about
// box, and the about window Taboutfrm1 that holds one.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
namespace Ui {
class Taboutfrm1;
}

namespace cloakbox {

class URL;

// A raised panel of 281 x 177 pixels with six labels at fixed places:
// program name, "Version" and the version number, company, "Copyright"
// and the copyright year. Each label has its own font and sizes itself to
// its text. The panel never shows a caption of its own.
class TAboutForm : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString Compname READ compname WRITE setCompname)
    Q_PROPERTY(QString Copyright READ copyright WRITE setCopyright)
    Q_PROPERTY(QString Progname READ progname WRITE setProgname)
    Q_PROPERTY(QString Ver READ ver WRITE setVer)
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)

public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    QString compname() const;
    void setCompname(const QString& text);
    QString copyright() const;
    void setCopyright(const QString& text);
    QString progname() const;
    void setProgname(const QString& text);
    QString ver() const;
    void setVer(const QString& text);

    // A caption can be set but is never drawn, and the first paint empties
    // it.
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void SetLabelText(QLabel* label, const QString& text);

    QLabel* copyrightCaption_;
    QLabel* versionNumber_;
    QLabel* versionCaption_;
    QLabel* programName_;
    QLabel* companyName_;
    QLabel* copyrightYear_;
    QString caption_;
};

// The about window: "About", 300 x 194, fixed size, centred on the screen.
// It shows itself, modeless, as soon as it is made, and is deleted when it
// is closed; every About command makes a new one:
//     new cloakbox::Taboutfrm1(mainWindow);
// Its link leads to the help page installed with the program.
class Taboutfrm1 : public QDialog {
    Q_OBJECT

public:
    explicit Taboutfrm1(QWidget* parent = nullptr);
    ~Taboutfrm1() override;

    TAboutForm* AboutForm1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    URL* URL1 = nullptr;

    // Points the link at the help page `path` (a file). The window starts
    // with the one FindHelpPage finds for the running program.
    void SetHelpPage(const QString& path);

public Q_SLOTS:
    void BitBtn1Click();

Q_SIGNALS:
    // A click on the link found nothing to open it; `message` says so,
    // naming the page, for the user.
    void OpenFailed(const QString& message);

private:
    void CentreOnScreen();

    std::unique_ptr<Ui::Taboutfrm1> ui_;
};

}  // namespace cloakbox
