/*
 * Decides whether the dark values are in force and builds the fonts and colours views ask for. The
 * stored choice and the desktop's appearance both feed update, which emits modeChanged only when
 * the outcome differs. The font family takes no part in this: it is worked out once from the root
 * view's locale and then kept.
 */
#include "app/frame/theme.h"

#include "app/frame/rootview.h"
#include "app/frame/systemappearance.h"

#include <QQmlEngine>

namespace app {

ThemeController &ThemeController::instance() {
    static ThemeController controller;
    return controller;
}

Theme::Theme(std::unique_ptr<SystemAppearance> appearance, ThemeController &controller,
             QObject *parent)
    : QObject(parent), m_controller(controller) {
    m_controller.current().listen(this, [this](const ThemeChoice &) { update(); });
    setAppearance(std::move(appearance));
}

void Theme::setAppearance(std::unique_ptr<SystemAppearance> appearance) {
    // The previous appearance is destroyed here, which also drops its connection to update.
    m_appearance = std::move(appearance);
    if (m_appearance)
        connect(m_appearance.get(), &SystemAppearance::changed, this, &Theme::update);
    update();
}

// Defined here because the header only forward-declares SystemAppearance, and the unique_ptr needs
// the complete type to delete it.
Theme::~Theme() = default;

Theme &Theme::instance() {
    static Theme *theme = [] {
        auto *created = new Theme(createSystemAppearance());
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

void Theme::update() {
    const ThemeMode mode = m_controller.current().value().mode();
    // A missing appearance counts as light. Moving from the system choice on a dark desktop to the
    // dark choice gives true both times, so nothing is emitted.
    const bool dark = mode == ThemeMode::dark ||
                      (mode == ThemeMode::system && m_appearance && m_appearance->prefersDark());
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT modeChanged();
}

QString Theme::fontFamily() const {
    // The first call fixes the family for good, so the locale must be set before any view asks for
    // a font.
    if (!m_fontFamily)
        m_fontFamily = fontFamilyForLocale(AppRootView::instance().locale(), chineseFontFamily());
    return *m_fontFamily;
}

QFont Theme::font(int pixelSize, int weight) const {
    QFont font;
    const QString family = fontFamily();
    // With no family for the locale, the font keeps the application's default.
    if (!family.isEmpty())
        font.setFamilies({family});
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont Theme::textStyle(const QString &name) const {
    const TextStyleSpec *style = app::textStyle(name);
    if (!style) {
        qWarning("Theme: no text style %s", qPrintable(name));
        // An unknown name still gives a usable font, 14 pixels at weight 400.
        return font(14, 400);
    }
    return font(style->size, style->weight);
}

QColor Theme::blackWithOpacity(double opacity) const {
    return QColor::fromRgba(app::withAlpha(0x000000, opacity));
}

QColor Theme::withAlpha(const QColor &color, double alpha) const {
    // rgb() reports the colour as opaque, so any alpha it already had plays no part.
    return QColor::fromRgba(app::withAlpha(color.rgb(), alpha));
}

} // namespace app
