// SPDX-License-Identifier: GPL-3.0-or-later
// The hyperlink label's property rules, with the desktop lookups and the
// opener replaced so that nothing outside the test is asked or started.
#include "components/Aboutfrm.hpp"
#include "components/CursorTable.hpp"
#include "components/url1.hpp"

#include <gtest/gtest.h>

#include <QPalette>
#include <QTest>

#include <map>
#include <vector>

using cloakbox::URL;

namespace {

// Tests the URL hyperlink label: how writing an address sets the link type and strips a prefix,
// how caption, tooltip and prefix follow the address, when the label looks and acts as a link, and
// what a click opens. The fixture swaps URL's three static hooks, ShellOpenCommand, MailAvailable
// and Opener, for lambdas. These answer from the commands map and the takes flag, and they record
// what was asked for and what was opened. TearDown restores the defaults. The lookups happen when
// a label is built, so Desktop is always called before the URL is created. kWeb and kMail are the
// label's default addresses.
const QString kWeb = QString::fromLatin1(cloakbox::kDefaultWebAddress);
const QString kMail = QString::fromLatin1(cloakbox::kDefaultMailAddress);

class UrlLabel : public ::testing::Test {
protected:
    // By default the desktop has both openers and a mail handler.
    void SetUp() override { Desktop(true, true, true); }
    void TearDown() override { URL::RestoreDefaultHooks(); }

    // What the desktop offers: an opener for .html, for .htm, a mail handler.
    void Desktop(bool html, bool htm, bool mail) {
        // Cleared first, so a repeated call does not keep an extension from an earlier one.
        commands = {};
        if (html) commands[".html"] = "firefox %u";
        if (htm) commands[".htm"] = "firefox %u";
        // Records every extension asked for. An extension with no entry gets an empty command. The
        // lambdas capture this, so they rely on the fixture outliving each label.
        URL::ShellOpenCommand = [this](const QString& ext) {
            asked.push_back(ext);
            const auto it = commands.find(ext);
            return it == commands.end() ? QString() : it->second;
        };
        URL::MailAvailable = [mail] { return mail; };
        // Records the target and answers with takes, standing for whether the desktop accepted it.
        URL::Opener = [this](const QString& target) {
            opened.push_back(target);
            return takes;
        };
    }

    // A link look means underlined, pure blue text and a bitmap-shaped cursor.
    static bool LooksLikeLink(const URL& label) {
        return label.font().underline() &&
               label.palette().color(QPalette::WindowText) == QColor(0, 0, 255) &&
               label.cursor().shape() == Qt::BitmapCursor;
    }
    // A passive look means no underline and the arrow cursor; colour is not checked.
    static bool LooksPassive(const URL& label) {
        return !label.font().underline() && label.cursor().shape() == Qt::ArrowCursor;
    }

    std::map<QString, QString> commands;
    std::vector<QString> asked;
    std::vector<QString> opened;
    bool takes = true;   // whether the desktop takes what it is handed
};

TEST_F(UrlLabel, NewLabelShowsTheDefaultWebAddressAsLink) {
    URL label;
    EXPECT_EQ(label.linkType(), URL::http);
    EXPECT_EQ(label.labelType(), URL::Auto);
    EXPECT_FALSE(label.showPrefix());
    EXPECT_TRUE(label.urlAsHint());
    EXPECT_EQ(label.url(), kWeb);
    EXPECT_EQ(label.caption(), kWeb);
    EXPECT_EQ(label.toolTip(), kWeb);
    EXPECT_TRUE(label.linkAvailable());
    EXPECT_TRUE(LooksLikeLink(label));
    // The link-hand cursor is registered in CursorTable as a 32×32 picture with its hot spot at
    // the top-left.
    EXPECT_TRUE(cloakbox::CursorTable::Contains(cloakbox::CursorTable::crLinkHand));
    const QPixmap hand = cloakbox::CursorTable::Get(cloakbox::CursorTable::crLinkHand).pixmap();
    EXPECT_EQ(hand.size(), QSize(32, 32));
    EXPECT_EQ(cloakbox::CursorTable::Get(cloakbox::CursorTable::crLinkHand).hotSpot(), QPoint(0, 0));
}

// The look must reach the screen also on a panel that paints its children
// in button colours.
TEST_F(UrlLabel, LinkIsDrawnInTheLinkColourOnThePanel) {
    cloakbox::TAboutForm panel;
    URL label(&panel);
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as blue when blue is above 200 and red and green are below 80. More
            // than 10 such pixels means the text reached the image in the link colour.
            if (c.blue() > 200 && c.red() < 80 && c.green() < 80) ++blue;
        }
    }
    EXPECT_GT(blue, 10);
}

TEST_F(UrlLabel, WebLinkNeedsOpenersForBothHtmlExtensions) {
    struct Case {
        bool html, htm, available;
    };
    // The web link is available only when both openers exist; either one alone leaves it passive.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << "html=" << c.html << " htm=" << c.htm);
        Desktop(c.html, c.htm, true);
        URL label;
        EXPECT_EQ(label.linkAvailable(), c.available);
        EXPECT_EQ(LooksLikeLink(label), c.available);
        EXPECT_EQ(LooksPassive(label), !c.available);
    }
    // Without an .html opener the .htm one is not even asked for.
    Desktop(false, true, true);
    asked.clear();
    URL label;
    // Exactly one lookup was made, so the .htm lookup is skipped once .html has no opener.
    EXPECT_EQ(asked, std::vector<QString>{".html"});
}

// Writing URL: the link type follows "@" and "/", and one leading
// "http://" or "mailto:" (in any case) is taken off.
TEST_F(UrlLabel, WritingAnAddress) {
    struct Case {
        QString written;
        QString address;
        URL::TmdLinkType type;
    };
    const Case cases[] = {
        {"info@example.org", "info@example.org", URL::mailto},
        {"www.example.org/contact@x", "www.example.org/contact@x", URL::http},
        {"HTTP://www.example.org", "www.example.org", URL::http},
        {"MailTo:me@example.org", "me@example.org", URL::mailto},
        {"mailto:http://x", "http://x", URL::http},
        {"https://www.example.org", "https://www.example.org", URL::http},
        {"ftp:me@example.org", "ftp:me@example.org", URL::mailto},
        {"http:/", "http:/", URL::http},
        {"", "", URL::http},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        URL label;
        label.setURL(c.written);
        EXPECT_EQ(label.url(), c.address);
        EXPECT_EQ(label.linkType(), c.type);
        // With no caption written, both caption and tooltip follow the address.
        EXPECT_EQ(label.caption(), c.address);
        EXPECT_EQ(label.toolTip(), c.address);
    }
}

TEST_F(UrlLabel, ShowPrefixPutsTheSchemeInFront) {
    URL label;
    label.setShowPrefix(true);
    EXPECT_EQ(label.caption(), "http://" + kWeb);
    label.setURL(QStringLiteral("https://www.example.org"));
    EXPECT_EQ(label.caption(), "http://https://www.example.org");
    label.setURL(QStringLiteral("me@example.org"));
    EXPECT_EQ(label.caption(), "mailto:me@example.org");
    EXPECT_EQ(label.toolTip(), "mailto:me@example.org");
    // Caption, tooltip and shown text all carry the prefix while ShowPrefix is on.
    EXPECT_EQ(label.displayText(), "mailto:me@example.org");
    label.setShowPrefix(false);
    EXPECT_EQ(label.caption(), "me@example.org");
}

// Writing the same text again keeps the link type that was set by hand. The "mailto:" form is
// different text, so the type is worked out again and the prefix stripped, leaving the same stored
// address.
TEST_F(UrlLabel, SameAddressChangesNothingButAPrefixedOneRunsTheFullStep) {
    URL label;
    label.setURL(QStringLiteral("me@example.org"));
    label.setLinkType(URL::http);
    ASSERT_EQ(label.url(), "me@example.org");
    label.setURL(QStringLiteral("me@example.org"));
    EXPECT_EQ(label.linkType(), URL::http);
    label.setURL(QStringLiteral("mailto:me@example.org"));
    EXPECT_EQ(label.linkType(), URL::mailto);
    EXPECT_EQ(label.url(), "me@example.org");
}

// A change of type swaps one default address for the other, but an address written by hand stays
// as it is.
TEST_F(UrlLabel, SwitchingLinkTypeSwapsOnlyTheDefaultAddresses) {
    URL label;
    label.setLinkType(URL::mailto);
    EXPECT_EQ(label.url(), kMail);
    EXPECT_EQ(label.caption(), kMail);
    label.setLinkType(URL::http);
    EXPECT_EQ(label.url(), kWeb);
    label.setURL(QStringLiteral("shop.example.org"));
    label.setLinkType(URL::mailto);
    EXPECT_EQ(label.url(), "shop.example.org");
    EXPECT_EQ(label.linkType(), URL::mailto);
}

TEST_F(UrlLabel, WrittenCaptionStaysWhileTheHintFollowsTheAddress) {
    // An empty written caption also counts as fixed, so it is not replaced by the address.
    for (const QString& fixed : {QStringLiteral("Our home page"), QString()}) {
        SCOPED_TRACE(fixed.toStdString());
        URL label;
        label.setCaption(fixed);
        EXPECT_TRUE(label.captionFixed());
        label.setURL(QStringLiteral("www.example.org"));
        label.setShowPrefix(true);
        label.setLinkType(URL::mailto);
        EXPECT_EQ(label.caption(), fixed);
        EXPECT_EQ(label.toolTip(), "mailto:www.example.org");
    }
}

// While UrlAsHint is off, the tooltip stays empty even as the address changes. Turning it on fills
// it from the current address.
TEST_F(UrlLabel, UrlAsHintOffEmptiesTheHintAndOnRefillsIt) {
    URL label;
    label.setURL(QStringLiteral("www.example.org"));
    label.setURLAsHint(false);
    EXPECT_EQ(label.toolTip(), "");
    label.setURL(QStringLiteral("www.example.net"));
    EXPECT_EQ(label.toolTip(), "");
    label.setURLAsHint(true);
    EXPECT_EQ(label.toolTip(), "www.example.net");
}

// Plain text format shows "&" literally instead of treating it as markup.
TEST_F(UrlLabel, AmpersandIsShownAsItIs) {
    URL label;
    label.setCaption(QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(label.text(), "Tom & Jerry");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// What a click opens, by label type and availability. The scheme is always
// added, whatever ShowPrefix says.
TEST_F(UrlLabel, ClickOpensOnlyWhenTheLabelActsAsLink) {
    struct Case {
        URL::TmdLabelType type;
        bool available;
        bool opens;
    };
    // Auto follows availability, Passive never opens, and Link always opens. OnClick fires once in
    // every case.
    const Case cases[] = {
        {URL::Auto, true, true},     {URL::Auto, false, false}, {URL::Passive, true, false},
        {URL::Passive, false, false}, {URL::Link, false, true},  {URL::Link, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type=" << int(c.type) << " available=" << c.available);
        // Both openers and the mail handler are made present or absent together.
        Desktop(c.available, c.available, c.available);
        opened.clear();
        URL label;
        label.setLabelType(c.type);
        int clicks = 0;
        QObject::connect(&label, &URL::OnClick, [&clicks] { ++clicks; });
        label.Click();
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(opened, c.opens ? std::vector<QString>{"http://" + kWeb} : std::vector<QString>{});
        // The link look matches whether a click opens, so a Link label looks like a link even when
        // nothing is available.
        EXPECT_EQ(LooksLikeLink(label), c.opens);
    }
}

// With no mail handler, a mail address is unavailable and looks passive under Auto. Switched to
// Link, a click opens it with "mailto:" in front.
TEST_F(UrlLabel, MailLinkOpensWithItsSchemeAndFollowsTheMailProbe) {
    Desktop(true, true, false);
    URL label;
    label.setURL(QStringLiteral("me@example.org"));
    EXPECT_FALSE(label.linkAvailable());
    EXPECT_TRUE(LooksPassive(label));
    label.Click();
    EXPECT_TRUE(opened.empty());
    label.setLabelType(URL::Link);
    label.Click();
    EXPECT_EQ(opened, std::vector<QString>{"mailto:me@example.org"});
}

TEST_F(UrlLabel, MouseReleaseInsideClicksAndOutsideDoesNot) {
    URL label;
    label.resize(120, 20);
    int clicks = 0;
    QObject::connect(&label, &URL::OnClick, [&clicks] { ++clicks; });
    // A left press and release inside clicks once and opens the default address. A release at
    // x=500, outside the 120-pixel width, and a right click add no clicks.
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(opened, std::vector<QString>{"http://" + kWeb});
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(500, 5));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
}

// A local page keeps its scheme: it is opened as it is, and a click that
// nothing takes is reported, naming what was handed on.
TEST_F(UrlLabel, ALocalPageOpensAsItIsAndAFailedOpenIsReported) {
    URL label;
    label.setURL(QStringLiteral("file:///usr/share/cloakbox/cloakbox.html"));
    EXPECT_EQ(label.linkType(), URL::http);
    EXPECT_EQ(label.url(), "file:///usr/share/cloakbox/cloakbox.html");
    label.setShowPrefix(true);
    EXPECT_EQ(label.caption(), "file:///usr/share/cloakbox/cloakbox.html");
    std::vector<QString> failed;
    QObject::connect(&label, &URL::OpenFailed, [&failed](const QString& target) { failed.push_back(target); });
    label.Click();
    EXPECT_EQ(opened, std::vector<QString>{"file:///usr/share/cloakbox/cloakbox.html"});
    EXPECT_TRUE(failed.empty());

    // With takes false, Opener reports failure, and OpenFailed receives the full target including
    // the added scheme.
    takes = false;
    label.setURL(QStringLiteral("www.example.org"));
    label.Click();
    EXPECT_EQ(failed, std::vector<QString>{"http://www.example.org"});
}

}  // namespace
