/*
 * Declares the application's enumerations and converts them to and from text. Each enumeration has
 * an EnumNames specialisation that lists its member names, and the templates below use a member's
 * numeric value as the index into that list. That works only while the values count up from zero
 * and both lists keep the same order. Renaming a member's text changes what enumText writes and
 * what enumFromText can still read back.
 */
#pragma once

#include "app/frame/environmenttype.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

namespace app {

enum class ConnectType { none, smart, location, strategy };
enum class PortType { random, custom };
enum class DnsType { defaultDns, custom };
enum class Languages {
    english,
    traditionalChinese,
    simplifiedChinese,
    japanese,
    spanish,
    arabic,
    french,
    german,
    korean,
    russian,
    vietnamese,
    thai,
    portuguese,
    indonesian,
    malaysian,
};
enum class RuleType { domain, domainKeyword, ip };
enum class StrategyPageState { normal, edit };
enum class LoginType { H5, account, apple, google, microsoft, unknown };
enum class EventLevel { info, error };
enum class ExceptionReportType {
    iosTunnelAbort,
    startConnectFailed,
    getIpInfoFailed,
    fetchMaxmindFileFailed,
    ticketSubmitFailed,
};
enum class NotificationPlatform { android, ios, macos, windows };
enum class WebSocketState { closed, connecting, open, failed };
enum class WSReconnectReason { wsOnError, wsOnDone, networkRecovery };
enum class WSLogLevel { trace, debug, info, warning, error };

// The enumeration's own name and its members' names in declaration order.
template <typename E> struct EnumNames;

// #Enum turns the argument into text as written, so it must be the bare enumeration name for
// enumText to give "PortType.custom". to_array takes the length from the names given, and nothing
// compares it with the number of enumerators.
#define PLIMO_ENUM_NAMES(Enum, ...)                                                                \
    template <> struct EnumNames<Enum> {                                                           \
        static constexpr std::string_view name = #Enum;                                            \
        static constexpr auto members = std::to_array<std::string_view>({__VA_ARGS__});            \
    }

// EnvironmentType is declared in another header; a member added there needs its name here as well.
PLIMO_ENUM_NAMES(EnvironmentType, "product");
PLIMO_ENUM_NAMES(ConnectType, "none", "smart", "location", "strategy");
PLIMO_ENUM_NAMES(PortType, "random", "custom");
PLIMO_ENUM_NAMES(DnsType, "defaultDns", "custom");
// A new language goes at the same position here as in the enumeration. Inserted in only one of
// them, it shifts every later name by one.
PLIMO_ENUM_NAMES(Languages, "english", "traditionalChinese", "simplifiedChinese", "japanese",
                 "spanish", "arabic", "french", "german", "korean", "russian", "vietnamese", "thai",
                 "portuguese", "indonesian", "malaysian");
PLIMO_ENUM_NAMES(RuleType, "domain", "domainKeyword", "ip");
PLIMO_ENUM_NAMES(StrategyPageState, "normal", "edit");
PLIMO_ENUM_NAMES(LoginType, "H5", "account", "apple", "google", "microsoft", "unknown");
PLIMO_ENUM_NAMES(EventLevel, "info", "error");
PLIMO_ENUM_NAMES(ExceptionReportType, "iosTunnelAbort", "startConnectFailed", "getIpInfoFailed",
                 "fetchMaxmindFileFailed", "ticketSubmitFailed");
PLIMO_ENUM_NAMES(NotificationPlatform, "android", "ios", "macos", "windows");
PLIMO_ENUM_NAMES(WebSocketState, "closed", "connecting", "open", "failed");
PLIMO_ENUM_NAMES(WSReconnectReason, "wsOnError", "wsOnDone", "networkRecovery");
PLIMO_ENUM_NAMES(WSLogLevel, "trace", "debug", "info", "warning", "error");

#undef PLIMO_ENUM_NAMES

// at() checks the index, so a value without a listed name throws std::out_of_range instead of
// reading past the array.
template <typename E> [[nodiscard]] QString memberName(E value) {
    const auto index = static_cast<std::size_t>(value);
    const std::string_view name = EnumNames<E>::members.at(index);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The text form: the enumeration's name, a point and the member's name ("ConnectType.smart").
template <typename E> [[nodiscard]] QString enumText(E value) {
    const std::string_view name = EnumNames<E>::name;
    return QString::fromLatin1(name.data(), qsizetype(name.size())) + u'.' + memberName(value);
}

// The comparison is exact and case-sensitive: "smart" gives ConnectType::smart from index 1, while
// "Smart" gives none.
template <typename E> [[nodiscard]] std::optional<E> enumFromMemberName(const QString &text) {
    const auto &members = EnumNames<E>::members;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (text == QLatin1String(members[i].data(), qsizetype(members[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E> [[nodiscard]] std::optional<E> enumFromText(const QString &text) {
    const std::string_view name = EnumNames<E>::name;
    const QString prefix = QString::fromLatin1(name.data(), qsizetype(name.size())) + u'.';
    // The prefix keeps equal member names apart: "DnsType.custom" read as a PortType gives none,
    // though both have a custom.
    if (!text.startsWith(prefix))
        return std::nullopt;
    return enumFromMemberName<E>(text.mid(prefix.size()));
}

// The stored connect type: the three modes a user can choose read back as themselves, anything
// else (the empty text of a first start included) as smart.
[[nodiscard]] ConnectType connectTypeFromStoredText(const QString &text);

// The snake-case name under which a check-point is sent ("start_connect_failed").
[[nodiscard]] QString wireName(ExceptionReportType type);

// The severity of a push websocket log level (trace 1000 up to error 5000).
[[nodiscard]] constexpr int severity(WSLogLevel level) {
    // The level's position sets the number: info is 2, so (2 + 1) * 1000 = 3000. Reordering
    // WSLogLevel would change the severities.
    return (static_cast<int>(level) + 1) * 1000;
}

} // namespace app
