#pragma once

#include "app/frame/reactive.h"
#include "app/frame/themechoice.h"
#include "app/frame/themetokens.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace app {

class SystemAppearance;

// The theme choice of the dark-mode page; the root view sets it from the stored "theme".
class ThemeController {
public:
    static ThemeController &instance();
    [[nodiscard]] Reactive<ThemeChoice> &current() { return m_current; }

private:
    Reactive<ThemeChoice> m_current{ThemeChoice(ThemeMode::system,
                                                QStringLiteral("darkModeAutomatic"),
                                                QStringLiteral("darkModeAutomatic"))};
};

// The look of every view: the colour tokens of the mode in force, the scheme roles, the text
// styles and the font. Views bind to its properties, so a change of mode repaints them.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDarkMode NOTIFY modeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QColor pageBackgroundColor READ pageBackgroundColor NOTIFY modeChanged)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY modeChanged)
    Q_PROPERTY(QColor panelColorForTheme READ panelColorForTheme NOTIFY modeChanged)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY modeChanged)
    Q_PROPERTY(QColor primaryTextColor READ primaryTextColor NOTIFY modeChanged)
    Q_PROPERTY(QColor bodyTextColor READ bodyTextColor NOTIFY modeChanged)
    Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY modeChanged)
    Q_PROPERTY(QColor tertiaryTextColor READ tertiaryTextColor NOTIFY modeChanged)
    Q_PROPERTY(QColor iconTintColor READ iconTintColor NOTIFY modeChanged)
    Q_PROPERTY(QColor toastBackgroundColor READ toastBackgroundColor NOTIFY modeChanged)
    Q_PROPERTY(QColor contrastColor READ contrastColor NOTIFY modeChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY modeChanged)
    Q_PROPERTY(QColor onPrimaryColor READ onPrimaryColor NOTIFY modeChanged)
    Q_PROPERTY(QColor themeErrorColor READ themeErrorColor NOTIFY modeChanged)
    Q_PROPERTY(QColor outlineColor READ outlineColor NOTIFY modeChanged)
    Q_PROPERTY(QColor outlineMutedColor READ outlineMutedColor NOTIFY modeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY modeChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY modeChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY modeChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY modeChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY modeChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY modeChanged)

public:
    explicit Theme(std::unique_ptr<SystemAppearance> appearance,
                   ThemeController &controller = ThemeController::instance(),
                   QObject *parent = nullptr);
    ~Theme() override;

    // The process's theme over the desktop's appearance.
    static Theme &instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    // Follows another appearance from now on (tests give the desktop's setting).
    void setAppearance(std::unique_ptr<SystemAppearance> appearance);

    // The dark values are in force for the dark choice, and for the system choice while the
    // desktop prefers dark.
    [[nodiscard]] bool isDarkMode() const { return m_dark; }
    // Fixed when first asked: the locale in force then decides it.
    [[nodiscard]] QString fontFamily() const;

    [[nodiscard]] QColor token(ColorToken token) const {
        return QColor::fromRgba(colorToken(token, m_dark));
    }
    [[nodiscard]] QColor pageBackgroundColor() const {
        return token(ColorToken::pageBackgroundColor);
    }
    [[nodiscard]] QColor cardColor() const { return token(ColorToken::cardColor); }
    [[nodiscard]] QColor panelColorForTheme() const {
        return token(ColorToken::panelColorForTheme);
    }
    [[nodiscard]] QColor separatorColor() const { return token(ColorToken::separatorColor); }
    [[nodiscard]] QColor primaryTextColor() const { return token(ColorToken::primaryTextColor); }
    [[nodiscard]] QColor bodyTextColor() const { return token(ColorToken::bodyTextColor); }
    [[nodiscard]] QColor secondaryTextColor() const {
        return token(ColorToken::secondaryTextColor);
    }
    [[nodiscard]] QColor tertiaryTextColor() const { return token(ColorToken::tertiaryTextColor); }
    [[nodiscard]] QColor iconTintColor() const { return token(ColorToken::iconTintColor); }
    [[nodiscard]] QColor toastBackgroundColor() const {
        return token(ColorToken::toastBackgroundColor);
    }
    [[nodiscard]] QColor contrastColor() const { return token(ColorToken::contrastColor); }
    [[nodiscard]] QColor primaryColor() const { return token(ColorToken::primaryColor); }
    [[nodiscard]] QColor onPrimaryColor() const { return token(ColorToken::onPrimaryColor); }
    [[nodiscard]] QColor themeErrorColor() const { return token(ColorToken::themeErrorColor); }
    [[nodiscard]] QColor outlineColor() const { return token(ColorToken::outlineColor); }
    [[nodiscard]] QColor outlineMutedColor() const { return token(ColorToken::outlineMutedColor); }
    [[nodiscard]] QColor surface() const { return scheme(&ColorScheme::surface); }
    [[nodiscard]] QColor onSurface() const { return scheme(&ColorScheme::onSurface); }
    [[nodiscard]] QColor secondaryContainer() const {
        return scheme(&ColorScheme::secondaryContainer);
    }
    [[nodiscard]] QColor surfaceContainerLowest() const {
        return scheme(&ColorScheme::surfaceContainerLowest);
    }
    [[nodiscard]] QColor surfaceContainerHighest() const {
        return scheme(&ColorScheme::surfaceContainerHighest);
    }
    [[nodiscard]] QColor shadow() const { return scheme(&ColorScheme::shadow); }

    // A text style by its helper's name ("textStyle15Medium"): size and weight in the theme's
    // font.
    Q_INVOKABLE QFont textStyle(const QString &name) const;
    Q_INVOKABLE QFont font(int pixelSize, int weight) const;
    // Black, or black with the opacity when one is given.
    Q_INVOKABLE QColor blackWithOpacity(double opacity = 1.0) const;
    // The colour with a fractional alpha, by the rounding rule of the tokens.
    Q_INVOKABLE QColor withAlpha(const QColor &color, double alpha) const;

Q_SIGNALS:
    void modeChanged();

private:
    [[nodiscard]] QColor scheme(QRgb ColorScheme::*role) const {
        return QColor::fromRgba(colorScheme(m_dark).*role);
    }
    void update();

    std::unique_ptr<SystemAppearance> m_appearance;
    ThemeController &m_controller;
    bool m_dark = false;
    mutable std::optional<QString> m_fontFamily;
};

} // namespace app
