#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app::locations {

// The text a rule stores and shows ("Domain", "Domain Keyword", "IP/IP section").
[[nodiscard]] QString ruleTypeText(RuleType type);
// The rule type of the core's rule lines ("DOMAIN", "DOMAIN-KEYWORD", "IP-CIDR").
[[nodiscard]] QString coreRuleType(RuleType type);
// The translation key of the editor's hint for the type.
[[nodiscard]] QString ruleTypeHintKey(RuleType type);
// By exact stored text.
[[nodiscard]] std::optional<RuleType> ruleTypeFromText(const QString &text);

[[nodiscard]] bool isValidDomain(const QString &text);
[[nodiscard]] bool isValidIpv4(const QString &text);
// An IPv4 address, "/", and a mask length from 0 to 32.
[[nodiscard]] bool isValidCidr(const QString &text);

// Whether the text can stand as one field of the core's rule line: it holds no field separator
// ("," or ";") and no line break or other control character. The editor refuses such a text and
// the configuration leaves out a stored rule whose text or exit location holds one.
[[nodiscard]] bool isRuleLineField(const QString &text);

// The translation key of the first failing check of the editor's input, none when it passes. The
// text is judged as typed, not trimmed.
[[nodiscard]] std::optional<QString> ruleInputError(RuleType type, const QString &text,
                                                    bool hasLocation);

// The editor's save, for a new rule and an edited one alike: the rule built from the input, or
// none after the failing check's notice ("error" as title).
[[nodiscard]] std::optional<CustomRule>
validateRuleInput(RuleType type, const QString &text, const std::optional<DropOffPoint> &selected);

// The account's rules on the backend: none when the request failed (its message shown as a toast)
// or the reply cannot be read; an empty list when a successful reply holds no rules.
QCoro::Task<std::optional<QList<CustomRule>>> getCustomRules();
// Posts the whole list, in its order; false (the message shown as a toast) when refused.
QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules);

// The preference an older client kept the account's rules in: "strategy_list_key_" + uuid.
[[nodiscard]] QString localRulesKey();
// The locally kept rules; an empty list when absent. An entry that cannot be read as a rule is
// left out (one debug line), so one broken entry does not hold back the others.
[[nodiscard]] QList<StrategyItem> loadLocalRules();
// None for an entry without its type, text or exit location: such an entry names no rule.
[[nodiscard]] std::optional<CustomRule> customRuleOf(const StrategyItem &item);

// The account's rule list as the rules tab works on it. The backend replaces its whole list with
// every post, so the rules the tab does not show (their exit location is offline or unknown) are
// kept aside and posted again with the shown ones. Until a fetch has succeeded the list is
// unknown, and nothing may be added or saved over it.
class CustomRuleSync {
public:
    // The exit locations whose QNodeCodes make a rule shown; the process's list by default.
    using LocationSource = std::function<QCoro::Task<QList<DropOffPoint>>()>;

    explicit CustomRuleSync(LocationSource locations = {});

    // Signed in only: the rules fetched; those in an online location become the shown list, the
    // others are kept aside. A failed fetch leaves the list unknown.
    QCoro::Task<> fetchCustomRules();

    // Signed in, with locally kept rules only: the kept rules appended to the backend's and
    // posted, then the local list emptied. Nothing is posted when the backend's list cannot be
    // read. Answers whether the local rules are now on the backend.
    QCoro::Task<bool> migrateLocalRules();

    // Posts the shown list as edited, followed by the rules kept aside. False without a request
    // while the list is unknown.
    QCoro::Task<bool> saveRules(QList<CustomRule> shown);

    [[nodiscard]] bool isKnown() const { return m_state->known; }
    [[nodiscard]] bool canChangeRules() const { return m_state->known; }
    // The shown rules as last fetched.
    [[nodiscard]] const QList<CustomRule> &lastFetched() const { return m_state->shown; }
    [[nodiscard]] const QList<CustomRule> &hiddenRules() const { return m_state->hidden; }
    // What a save posts for the shown list `shown`.
    [[nodiscard]] QList<CustomRule> rulesToPost(const QList<CustomRule> &shown) const;

private:
    struct State {
        LocationSource locations;
        bool known = false;
        QList<CustomRule> shown;
        QList<CustomRule> hidden;
    };
    static QCoro::Task<> fetchInto(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace app::locations
