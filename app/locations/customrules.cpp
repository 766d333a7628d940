/*
 * Checks and builds custom routing rules, reads and posts them through the backend, and moves
 * locally kept rules there. Editor input passes through ruleInputError before validateRuleInput
 * builds a rule from it. CustomRuleSync splits the fetched rules by whether their exit location is
 * online, and joins both parts again for every save. Its fetched state lives in a shared object
 * that running coroutines hold on to, and a save needs an earlier successful fetch.
 */
#include "app/locations/customrules.h"

#include "app/api/backendapi.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/locations/exitlocations.h"
#include "app/locations/locationhooks.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

namespace app::locations {

namespace {

using nlohmann::ordered_json;

struct RuleTypeTexts {
    // Written into the rule and compared by ruleTypeFromText, so rules saved under an old text
    // would no longer be recognised after a change here.
    const char *stored;
    const char *core;
    const char *hintKey;
};

// Indexed by the numeric value of RuleType: textsOf and ruleTypeFromText both cast between the
// two, so the rows must stand in the order of the enumerators.
constexpr std::array<RuleTypeTexts, 3> ruleTypeTexts{{
    {"Domain", "DOMAIN", "addRuleDialogDomainHint"},
    {"Domain Keyword", "DOMAIN-KEYWORD", "addRuleDialogKeyWordHint"},
    {"IP/IP section", "IP-CIDR", "addRuleDialogIpHint"},
}};

const RuleTypeTexts &textsOf(RuleType type) {
    // The checked access throws std::out_of_range for a value beyond the table instead of reading
    // past it.
    return ruleTypeTexts.at(static_cast<std::size_t>(type));
}

// Matches the whole text only because each expression passed in is built with anchoredPattern;
// hasMatch by itself is content with a part.
bool matchesWhole(const QRegularExpression &expression, const QString &text) {
    return expression.match(text).hasMatch();
}

void showRuleError(const QString &key) {
    const auto &notice = frameHooks().showNoticeDialog;
    // Without an installed dialog hook the notice is dropped, but validateRuleInput still refuses
    // the input.
    if (!notice)
        return;
    NoticeDialogRequest request;
    request.title = translateKey(QStringLiteral("error"));
    request.content = translateKey(key);
    notice(request);
}

} // namespace

QString ruleTypeText(RuleType type) {
    return QString::fromLatin1(textsOf(type).stored);
}

QString coreRuleType(RuleType type) {
    return QString::fromLatin1(textsOf(type).core);
}

QString ruleTypeHintKey(RuleType type) {
    return QString::fromLatin1(textsOf(type).hintKey);
}

std::optional<RuleType> ruleTypeFromText(const QString &text) {
    for (std::size_t i = 0; i < ruleTypeTexts.size(); ++i) {
        if (text == QLatin1String(ruleTypeTexts[i].stored))
            return static_cast<RuleType>(i);
    }
    return std::nullopt;
}

// In "example.com" the piece after the optional scheme takes "ex", the next one takes "ample", and
// the last label is ".com". The expression is static, so it is compiled once and not on every
// check.
bool isValidDomain(const QString &text) {
    // An optional http, https, ftp or ftps scheme in any letter case; a host whose last label has
    // two to six letters; optional ports and paths. Anchored on the whole text, so a trailing line
    // break does not pass.
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(^((((H|h)(T|t)|(F|f))(T|t)(P|p)((S|s)?))\://)?)") +
        QStringLiteral(R"((www.|[a-zA-Z0-9].))") +
        QStringLiteral(
            R"([a-zA-Z0-9\-\.]+\.[a-zA-Z]{2,6}(\:[0-9]{1,5})*(/($|[a-zA-Z0-9\.\,\;\?\'\\\+&amp;%\$#\=~_\-]+))*$)")));
    return matchesWhole(expression, text);
}

bool isValidIpv4(const QString &text) {
    // Each of the four rounds reads one number: the branch starting with 2 covers 200 to 255 and
    // the other one 0 to 199. In "256" only "25" can match, and the "6" left over is neither a dot
    // nor the end, so the text fails.
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(^(?:(?:^|\.)(?:2(?:5[0-5]|[0-4]\d)|1?\d?\d)){4}$)")));
    return matchesWhole(expression, text);
}

bool isValidCidr(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2 || !isValidIpv4(parts.at(0)))
        return false;
    // Tested before toInt, which would also accept a sign or surrounding blanks, as in "/+8".
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    if (!matchesWhole(digits, parts.at(1)))
        return false;
    // Stays false when the digits overflow an int, so a very long mask is refused and not wrapped
    // into the range.
    bool ok = false;
    const int mask = parts.at(1).toInt(&ok);
    return ok && mask >= 0 && mask <= 32;
}

bool isRuleLineField(const QString &text) {
    // An empty text passes, as it holds no separator; ruleInputError turns an empty text away by
    // its own checks.
    for (const QChar c : text) {
        if (c == u',' || c == u';')
            return false;
        const QChar::Category category = c.category();
        // Line feed, carriage return and tab are control characters, while the Unicode line and
        // paragraph separators have categories of their own and need naming here.
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

std::optional<QString> ruleInputError(RuleType type, const QString &text, bool hasLocation) {
    // A separator in the text would add fields or lines to the core's rule: the type's own
    // message refuses it as it refuses any other text that names no rule.
    const bool oneField = isRuleLineField(text);
    switch (type) {
    case RuleType::domain:
        if (!oneField || !isValidDomain(text))
            return QStringLiteral("domainIsInvalid");
        break;
    case RuleType::domainKeyword:
        if (!oneField || text.isEmpty())
            return QStringLiteral("pleaseInput");
        break;
    case RuleType::ip:
        if (!oneField || !isValidCidr(text))
            return QStringLiteral("iPAddressMusContainSubnetMasks");
        break;
    }
    // Checked last, so a wrong text is reported before a missing exit location.
    if (!hasLocation)
        return QStringLiteral("mustChosenOneOffPoint");
    return std::nullopt;
}

std::optional<CustomRule> validateRuleInput(RuleType type, const QString &text,
                                            const std::optional<DropOffPoint> &selected) {
    if (const auto error = ruleInputError(type, text, selected.has_value())) {
        showRuleError(*error);
        return std::nullopt;
    }
    // From here on selected holds a value, since ruleInputError answers an error without one.
    CustomRule rule;
    rule.ruleType = ruleTypeText(type);
    rule.description = text;
    // The rule refers to its location by this code, which fetchInto later compares with the codes
    // of the online locations.
    rule.accelerateZone = selected->QNodeCode;
    rule.city = selected->city;
    return rule;
}

QCoro::Task<std::optional<QList<CustomRule>>> getCustomRules() {
    const ApiResult result = co_await app::fetchCustomRules();
    if (!result.isSuccess() || !result.data || !result.data->is_object()) {
        showToast(result.message);
        co_return std::nullopt;
    }
    try {
        const CustomRuleSetEnvelope envelope = customRuleSetEnvelopeFromJson(*result.data);
        // An empty list is a known state that may be saved over, whereas none would leave
        // CustomRuleSync without a list and block its saves.
        if (!envelope.data || !envelope.data->rules)
            co_return QList<CustomRule>();
        co_return *envelope.data->rules;
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("custom rules unreadable: ") +
                      QString::fromStdString(error.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules) {
    CustomRuleEditRequest request;
    request.deviceCode = co_await getDeviceCode();
    request.deviceName = deviceName();
    request.ruleArr = rules;
    const ApiResult result = co_await app::editCustomRules(request);
    if (!result.isSuccess()) {
        showToast(result.message);
        co_return false;
    }
    co_return true;
}

QString localRulesKey() {
    // Without an account or a uuid the key ends in the word "null", so all such states share one
    // entry.
    const auto info = currentAccountInfo();
    const QString uuid = info && info->uuid ? *info->uuid : QStringLiteral("null");
    return QString::fromLatin1(preferencekey::strategy_list_key_) + uuid;
}

QList<StrategyItem> loadLocalRules() {
    QList<StrategyItem> items;
    // Only the conversion of an entry is guarded. An exception from reading the preference itself
    // goes to the caller, and migrateLocalRules catches it.
    for (const ordered_json &element : readListPreference(localRulesKey())) {
        try {
            items.append(strategyItemFromJson(element));
        } catch (const std::exception &error) {
            printDebugLog(QStringLiteral("local rule skipped: ") +
                          QString::fromStdString(error.what()));
        }
    }
    return items;
}

std::optional<CustomRule> customRuleOf(const StrategyItem &item) {
    if (!item.type.isSet() || !item.desc.isSet() || !item.point.isSet())
        return std::nullopt;
    CustomRule rule;
    rule.ruleType = item.type.value();
    rule.description = item.desc.value();
    rule.accelerateZone = item.point->QNodeCode;
    rule.city = item.point->city;
    return rule;
}

CustomRuleSync::CustomRuleSync(LocationSource locations) : m_state(std::make_shared<State>()) {
    // Calling an empty std::function would throw, so the default is put in before fetchInto can
    // use it.
    if (!locations)
        locations = [] { return loadExitLocations(); };
    m_state->locations = std::move(locations);
}

QCoro::Task<> CustomRuleSync::fetchCustomRules() {
    co_await fetchInto(m_state);
}

// Static and given the state by value: the fetch keeps the state alive across its awaits even when
// the CustomRuleSync object is destroyed meanwhile.
QCoro::Task<> CustomRuleSync::fetchInto(std::shared_ptr<State> state) {
    if (!isSignedIn())
        co_return;
    const std::optional<QList<CustomRule>> rules = co_await getCustomRules();
    // Cleared only once the reply is in, so the earlier lists stay readable while the request
    // runs.
    state->shown.clear();
    state->hidden.clear();
    state->known = rules.has_value();
    if (!rules)
        co_return;
    const QList<DropOffPoint> locations = co_await state->locations();
    QSet<QString> zones;
    for (const DropOffPoint &location : onlineLocations(locations))
        zones.insert(location.QNodeCode.value_or(QString()));
    for (const CustomRule &rule : *rules) {
        // With the online codes A and B, a rule for A is shown, while a rule for C or one without
        // a zone is kept aside.
        const bool shown = rule.accelerateZone && zones.contains(*rule.accelerateZone);
        (shown ? state->shown : state->hidden).append(rule);
    }
}

QCoro::Task<bool> CustomRuleSync::migrateLocalRules() {
    if (!isSignedIn())
        co_return false;
    // Fixed before the first await: should the account change meanwhile, the list emptied at the
    // end is still the one read here.
    const QString key = localRulesKey();
    QList<StrategyItem> local;
    try {
        local = loadLocalRules();
    } catch (const std::exception &error) {
        // An unreadable cache stays where it is; the backend's list is left alone.
        printDebugLog(QStringLiteral("local rules unreadable: ") +
                      QString::fromStdString(error.what()));
        co_return false;
    }
    if (local.isEmpty())
        co_return false;
    std::optional<QList<CustomRule>> combined = co_await getCustomRules();
    // Posting the local rules alone would replace a list that could not be read.
    if (!combined)
        co_return false;
    // Local rules go behind the backend's, so three there and two here are posted as five. Entries
    // that name no rule are not posted, and the emptying below removes them too.
    for (const StrategyItem &item : local) {
        if (const auto rule = customRuleOf(item))
            combined->append(*rule);
    }
    // The local list is emptied only after the post has succeeded, so a refusal leaves it in place
    // for another attempt.
    if (!co_await saveCustomRules(*combined))
        co_return false;
    storeJsonPreference(key, ordered_json::array());
    co_return true;
}

// Joins the lists in the same order as saveRules; the two must stay alike for this answer to be
// true.
QList<CustomRule> CustomRuleSync::rulesToPost(const QList<CustomRule> &shown) const {
    return shown + m_state->hidden;
}

QCoro::Task<bool> CustomRuleSync::saveRules(QList<CustomRule> shown) {
    // A reference of its own keeps the state alive however long the post takes.
    const std::shared_ptr<State> state = m_state;
    if (!state->known)
        co_return false;
    co_return co_await saveCustomRules(shown + state->hidden);
}

} // namespace app::locations
