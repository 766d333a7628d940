// What a user types, and the translation tables: a custom rule for each rule type, a custom DNS
// server, a port field's edits, the e-mail and password checks, and a translation document with a
// key and its arguments through formatPlaceholders. The input is cut at NUL bytes: the typed
// text, the previous port text, the translation document, its key, then the arguments. A rule text
// the editor accepts must stand in the core's rule line as one field of one line: the type, the
// text as typed, "smart" and the exit location, and nothing else.

#include "tests/fuzz/fuzzsupport.h"

#include "app/coreconfig/corecomposition.h"
#include "app/frame/formvalidators.h"
#include "app/localization/translationtable.h"
#include "app/localization/translator.h"
#include "app/locations/customrules.h"
#include "app/pages/settings/networkinputs.h"

#include <algorithm>
#include <memory>

namespace {

QString part(const QList<QByteArray> &parts, int index) {
    return index < parts.size() ? QString::fromUtf8(parts.at(index)) : QString();
}

bool breaksLines(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// The rule the editor saves for an accepted text, in the line the configuration gives the core.
void checkAcceptedRule(app::RuleType type, const QString &typed) {
    static const app::DropOffPoint location = [] {
        app::DropOffPoint point;
        point.QNodeCode = QStringLiteral("HK-07");
        point.city = QStringLiteral("Hong Kong");
        return point;
    }();
    const std::optional<app::CustomRule> rule =
        app::locations::validateRuleInput(type, typed, location);
    if (!rule || rule->description != typed)
        fuzz::fail("an accepted rule text was not saved as typed");
    const QString line = app::coreconfig::userRuleLine(*rule);
    const QStringList fields = line.split(u',');
    const QStringList expected{app::locations::coreRuleType(type), typed, QStringLiteral("smart"),
                               QStringLiteral("source=HK-07")};
    if (fields != expected || line.contains(u';') ||
        std::any_of(line.begin(), line.end(), breaksLines))
        fuzz::fail("an accepted rule text does not stand as one field of one rule line: " +
                   line.toStdString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QList<QByteArray> parts = fuzz::splitInput(fuzz::bytesOf(data, size), '\0', 12);
    const QString typed = part(parts, 0);

    using app::RuleType;
    for (const RuleType type : {RuleType::domain, RuleType::domainKeyword, RuleType::ip}) {
        if (!app::locations::ruleInputError(type, typed, true))
            checkAcceptedRule(type, typed);
        (void)app::locations::ruleInputError(type, typed, false);
    }
    (void)app::locations::isValidDomain(typed);
    (void)app::locations::isValidIpv4(typed);
    (void)app::locations::isValidCidr(typed);
    (void)app::settingspages::isValidCustomDns(typed);
    (void)app::settingspages::usablePort(typed);
    (void)app::settingspages::formatPortText(part(parts, 1), typed);
    (void)app::isValidEmail(typed);
    (void)app::isValidPassword(typed);

    if (parts.size() < 3)
        return 0;
    std::shared_ptr<const app::TranslationTable> table;
    try {
        table = std::make_shared<const app::TranslationTable>(
            app::TranslationTable::fromJson(parts.at(2)));
    } catch (const app::TranslationTableError &) {
        return 0;
    }
    app::Translator translator(app::AppTranslations({{QStringLiteral("en_US"), table}}));
    translator.setCurrentLocale(app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
    const QString key = part(parts, 3);
    QStringList arguments;
    for (int i = 4; i < parts.size(); ++i)
        arguments.append(part(parts, i));
    (void)translator.translateKey(key);
    (void)translator.formatPlaceholders(key, arguments);
    return 0;
}
