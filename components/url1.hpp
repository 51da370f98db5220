// SPDX-License-Identifier: GPL-3.0-or-later
// URL: a label that stands for one web or e-mail address, or a local page.
// It shows its own caption or the address, offers the address as its
// tooltip, looks like a link (blue, underlined, pointing hand) when the
// desktop can follow a link of its kind, and on a click hands the address
// with its scheme to the desktop's opener; OpenFailed says when nothing
// took it.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <functional>

namespace cloakbox {

// Placeholder addresses of a new label, under the reserved example domain.
inline constexpr char kDefaultWebAddress[] = "www.example.com";
inline constexpr char kDefaultMailAddress[] = "info@example.com";

// The open command that the desktop has for files with extension `ext`
// (".html"), empty when there is none.
QString GetShellOpenCommand(const QString& ext);

class URL : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QFont LinkFont READ linkFont WRITE setLinkFont)
    Q_PROPERTY(QColor LinkColor READ linkColor WRITE setLinkColor)
    Q_PROPERTY(QFont PassiveFont READ passiveFont WRITE setPassiveFont)
    Q_PROPERTY(QColor PassiveColor READ passiveColor WRITE setPassiveColor)
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(QString URL READ url WRITE setURL)
    Q_PROPERTY(bool URLAsHint READ urlAsHint WRITE setURLAsHint)
    Q_PROPERTY(bool ShowPrefix READ showPrefix WRITE setShowPrefix)
    Q_PROPERTY(TmdLabelType LabelType READ labelType WRITE setLabelType)
    Q_PROPERTY(TmdLinkType LinkType READ linkType WRITE setLinkType)
    Q_PROPERTY(QString DisplayText READ displayText)
    Q_PROPERTY(bool LinkAvailable READ linkAvailable)

public:
    // Auto: a link only when LinkAvailable; Passive: never; Link: always.
    enum TmdLabelType : std::uint8_t { Auto, Passive, Link };
    Q_ENUM(TmdLabelType)
    enum TmdLinkType : std::uint8_t { http, mailto };
    Q_ENUM(TmdLinkType)

    // Replaceable desktop services. Tests swap them; RestoreDefaultHooks
    // puts the desktop's own back.
    static std::function<QString(const QString& ext)> ShellOpenCommand;
    static std::function<bool()> MailAvailable;
    // True when the desktop took the target.
    static std::function<bool(const QString& target)> Opener;
    static void RestoreDefaultHooks();

    explicit URL(QWidget* parent = nullptr);
    ~URL() override;

    // Font and colour of the link look; writing one re-applies the look.
    QFont linkFont() const { return linkFont_; }
    void setLinkFont(const QFont& font);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    // Font and colour of the passive look.
    QFont passiveFont() const { return passiveFont_; }
    void setPassiveFont(const QFont& font);
    QColor passiveColor() const { return passiveColor_; }
    void setPassiveColor(const QColor& color);

    // The label's text. Writing it fixes it: later address changes only
    // reach the tooltip.
    QString caption() const { return text(); }
    void setCaption(const QString& caption);

    // The address without a leading "http://" or "mailto:". An address
    // that begins with "file://" names a local page: it keeps its scheme,
    // is a web link and is opened as it is.
    QString url() const { return address_; }
    void setURL(const QString& value);

    bool urlAsHint() const { return urlAsHint_; }
    void setURLAsHint(bool value);
    bool showPrefix() const { return showPrefix_; }
    void setShowPrefix(bool value);
    TmdLabelType labelType() const { return labelType_; }
    void setLabelType(TmdLabelType value);
    TmdLinkType linkType() const { return linkType_; }
    void setLinkType(TmdLinkType value);

    QString displayText() const { return displayText_; }
    bool linkAvailable() const { return linkAvailable_; }
    bool captionFixed() const { return captionFixed_; }

    // What a click does: OnClick, then the address is opened when the label
    // acts as a link.
    void Click();
    // What a click opens: the address with its scheme.
    QString Target() const;

Q_SIGNALS:
    void OnClick();
    // A click handed `target` to the desktop and nothing took it.
    void OpenFailed(const QString& target);

protected:
    // A new desktop palette (or a new parent) chooses the link's shade again.
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    void ApplyLook();
    void CheckAvailability();
    void BuildDisplayText();
    void SetDisplayText(const QString& text);
    void UpdateHint();

private:
    bool ActsAsLink() const;
    bool IsLocalPage() const;

    QFont linkFont_;
    QColor linkColor_;
    QFont passiveFont_;
    QColor passiveColor_;
    QString address_;
    QString displayText_;
    bool showPrefix_ = false;
    bool captionFixed_ = false;
    TmdLabelType labelType_ = Auto;
    TmdLinkType linkType_ = http;
    bool linkAvailable_ = false;
    bool urlAsHint_ = false;
    bool pressed_ = false;
};

}  // namespace cloakbox
