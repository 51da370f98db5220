// SPDX-License-Identifier: GPL-3.0-or-later
// The about panel's properties and the about window.
#include "components/Aboutfrm.hpp"
#include "components/url1.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <map>

using cloakbox::TAboutForm;
using cloakbox::Taboutfrm1;

namespace {

// Checks the about panel TAboutForm and the about window Taboutfrm1 built on it. For the panel it
// covers the six labels named in kLabelNames (their texts, places and fonts) and the properties
// that each write one label. For the window it covers its look, its link and how it closes and is
// deleted. Labels are found by object name through findChild, so renaming one breaks these tests.
// Windows are made with new, show themselves, and after closing are removed by a deferred delete,
// which a QPointer reports as null.
const char* const kLabelNames[] = {"CopyrightCaption", "VersionNumber", "VersionCaption",
                                   "ProgramName",      "CompanyName",   "CopyrightYear"};

// Maps each of the six names to its label's text, using "<missing>" for a label that is not found.
// A lost label then shows up as a changed value in a map comparison instead of a crash.
std::map<QString, QString> LabelTexts(const TAboutForm& panel) {
    std::map<QString, QString> texts;
    for (const char* name : kLabelNames) {
        auto* label = panel.findChild<QLabel*>(QString::fromLatin1(name));
        texts[QString::fromLatin1(name)] = label ? label->text() : QStringLiteral("<missing>");
    }
    return texts;
}

// Null when no child has that name. The tests below use the result directly, so they rely on the
// six names being present.
QLabel* Label(const TAboutForm& panel, const char* name) {
    return panel.findChild<QLabel*>(QString::fromLatin1(name));
}

}  // namespace

TEST(AboutPanel, NewPanelHasItsSixLinesAndSize) {
    TAboutForm panel;
    // 281×177 is also the size of the AboutForm1 panel inside the window below.
    EXPECT_EQ(panel.size(), QSize(281, 177));
    const auto texts = LabelTexts(panel);
    EXPECT_EQ(texts.at("CopyrightCaption"), "Copyright");
    EXPECT_EQ(texts.at("VersionNumber"), "6.3");
    EXPECT_EQ(texts.at("VersionCaption"), "Version");
    EXPECT_EQ(texts.at("ProgramName"), "Cloakbox");
    EXPECT_FALSE(texts.at("CompanyName").isEmpty());
    EXPECT_TRUE(texts.at("CopyrightYear").startsWith(QChar(0x00A9)));
    EXPECT_EQ(Label(panel, "CopyrightCaption")->pos(), QPoint(88, 80));
    EXPECT_EQ(Label(panel, "VersionNumber")->pos(), QPoint(152, 32));
    EXPECT_EQ(Label(panel, "VersionCaption")->pos(), QPoint(100, 32));
    // All six labels use a plain 11-pixel font with no bold, italic, underline or strike-out.
    for (const char* name : kLabelNames) {
        const QFont font = Label(panel, name)->font();
        EXPECT_FALSE(font.bold() || font.italic() || font.underline() || font.strikeOut()) << name;
        EXPECT_EQ(font.pixelSize(), 11) << name;
    }
}

// Each property reads and writes one label and leaves every other as it was.
TEST(AboutPanel, EachPropertyChangesOnlyItsOwnLabel) {
    struct Case {
        const char* property;
        const char* label;
        QString value;
    };
    // The empty values show that a property can clear its label entirely.
    const Case cases[] = {
        {"Ver", "VersionNumber", "1.1"},
        {"Ver", "VersionNumber", ""},
        {"Compname", "CompanyName", "Someone Else"},
        {"Copyright", "CopyrightYear", ""},
        {"Progname", "ProgramName", "A much longer program name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value.toStdString());
        TAboutForm panel;
        auto expected = LabelTexts(panel);
        // QObject::setProperty returns true only for a declared Qt property, so this also checks
        // that each name is registered with the meta-object system.
        ASSERT_TRUE(panel.setProperty(c.property, c.value));
        // Only this label's entry changes in the expected map. The whole-map comparison then
        // catches a write that touched any other label.
        expected[QString::fromLatin1(c.label)] = c.value;
        EXPECT_EQ(LabelTexts(panel), expected);
        EXPECT_EQ(panel.property(c.property).toString(), c.value);
    }
}

// A longer version text widens the label, while its top-left corner stays at 152,32.
TEST(AboutPanel, LabelsSizeThemselvesToTheirTextAndKeepTheirPlace) {
    TAboutForm panel;
    QLabel* number = Label(panel, "VersionNumber");
    const int shortWidth = number->width();
    panel.setVer(QStringLiteral("10.20.30-beta"));
    EXPECT_GT(number->width(), shortWidth);
    EXPECT_EQ(number->pos(), QPoint(152, 32));
}

// grab() renders the panel, which runs its painting. After that the caption reads as empty.
TEST(AboutPanel, CaptionIsGoneAfterThePanelPaints) {
    TAboutForm panel;
    panel.setCaption(QStringLiteral("AboutForm1"));
    EXPECT_EQ(panel.caption(), "AboutForm1");
    (void)panel.grab();
    EXPECT_EQ(panel.caption(), "");
}

TEST(AboutWindow, ShowsItsFormValuesCentredAndModeless) {
    // Constructing the window is enough to show it; show() is never called.
    QPointer<Taboutfrm1> window = new Taboutfrm1;
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "About");
    EXPECT_EQ(window->size(), QSize(300, 194));
    // Equal minimum and maximum sizes keep the window at a fixed size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->AboutForm1->geometry(), QRect(8, 8, 281, 177));
    // The window sets its own version, 1.1, which differs from the panel's default of 6.3.
    EXPECT_EQ(window->AboutForm1->ver(), "1.1");
    EXPECT_EQ(window->AboutForm1->progname(), "Cloakbox");
    // The OK button and the link are children of the panel, so their geometry is in panel
    // coordinates.
    EXPECT_EQ(window->BitBtn1->parentWidget(), window->AboutForm1);
    EXPECT_EQ(window->BitBtn1->geometry(), QRect(104, 144, 75, 25));
    EXPECT_EQ(window->BitBtn1->text(), "&OK");
    EXPECT_TRUE(window->BitBtn1->isDefault());
    EXPECT_EQ(window->URL1->parentWidget(), window->AboutForm1);
    // The link leads to the help page installed with the program, not to a
    // placeholder address.
    EXPECT_TRUE(window->URL1->url().startsWith("file:///")) << window->URL1->url().toStdString();
    EXPECT_TRUE(window->URL1->url().endsWith("/cloakbox.html")) << window->URL1->url().toStdString();
    EXPECT_EQ(window->URL1->caption(), "Cloakbox Help");
    // The window's centre must be within 2 pixels of the centre of the primary screen's available
    // area, which allows for rounding.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
    delete window;
}

TEST(AboutWindow, EnterClosesAndReleasesIt) {
    QPointer<Taboutfrm1> window = new Taboutfrm1;
    // Return triggers the default OK button. The window is hidden but still exists until deferred
    // deletes are delivered.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Two windows built in a row are separate objects. Closing one with its button leaves the other
// shown, and both are gone once the deferred deletes run.
TEST(AboutWindow, EachCreationIsANewWindow) {
    QPointer<Taboutfrm1> first = new Taboutfrm1;
    QPointer<Taboutfrm1> second = new Taboutfrm1;
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    first->BitBtn1->click();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull() && second.isNull());
}

TEST(AboutWindow, ALinkThatNothingOpensIsReportedNamingThePage) {
    // An Opener that returns false makes every open fail. The hook is restored before the ASSERT,
    // so an early return cannot leave it set for later tests.
    cloakbox::URL::Opener = [](const QString&) { return false; };
    QPointer<Taboutfrm1> window = new Taboutfrm1;
    window->SetHelpPage(QStringLiteral("/opt/cloakbox/share/cloakbox.html"));
    // As a Link the label opens on a click whatever the desktop offers, so the failing Opener is
    // reached.
    window->URL1->setLabelType(cloakbox::URL::Link);
    QStringList messages;
    // The window passes on the failure with a message that names the page.
    QObject::connect(window, &Taboutfrm1::OpenFailed, [&messages](const QString& m) { messages << m; });
    window->URL1->Click();
    cloakbox::URL::RestoreDefaultHooks();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("/opt/cloakbox/share/cloakbox.html could not be opened"))
        << messages[0].toStdString();
    delete window;
}
