/*
 * Keeps the route path of each screen as a compile-time constant, so a misspelt constant name
 * fails to compile where a misspelt literal would only show at run time. The arrays are inline, so
 * every translation unit that includes them shares one copy. They are plain char arrays: comparing
 * one with a const char pointer by == compares addresses, so convert to a string type before
 * comparing text.
 */
#pragma once

// The names the screens are opened by.
namespace app::routes {
// The name main is reserved only at global scope, so it must stay inside this namespace. sizeof
// counts the terminator and gives 6 here for 5 characters.
inline constexpr char main[] = "/main";
inline constexpr char home[] = "/home";
inline constexpr char mine[] = "/mine";
inline constexpr char devices[] = "/devices";
inline constexpr char signIn[] = "/signIn";
inline constexpr char signUp[] = "/signUp";
inline constexpr char forgetPassword[] = "/forgetPassword";
inline constexpr char connectMode[] = "/connectMode";
inline constexpr char account[] = "/account";
inline constexpr char changePassword[] = "/changePassword";
inline constexpr char setPassword[] = "/setPassword";
inline constexpr char deleteAccount[] = "/deleteAccount";
inline constexpr char feedback[] = "/feedback";
inline constexpr char reportProblem[] = "/reportProblem";
inline constexpr char reportRecordList[] = "/reportRecordList";
inline constexpr char reportDetails[] = "/reportDetails";
inline constexpr char replyProblem[] = "/replyProblem";
inline constexpr char logs[] = "/logs";
inline constexpr char speedTestMain[] = "/speedTestMain";
inline constexpr char speedTestAccess[] = "/speedTestAccess";
// This path is also the start of "/speedTestAccelerateResult", so routes have to be told apart by
// the whole string, not by a prefix.
inline constexpr char speedTestAccelerate[] = "/speedTestAccelerate";
inline constexpr char speedTestAccelerateResult[] = "/speedTestAccelerateResult";
inline constexpr char pickUpPointList[] = "/pickUpPointList";
// Likewise a prefix, of both "/networkTest" and "/networkDetection".
inline constexpr char network[] = "/network";
inline constexpr char networkTest[] = "/networkTest";
inline constexpr char environmental[] = "/environmental";
inline constexpr char appOptimization[] = "/appOptimization";
inline constexpr char about[] = "/about";
inline constexpr char deviceList[] = "/deviceList";
inline constexpr char settings[] = "/settings";
inline constexpr char privacy[] = "/privacy";
inline constexpr char termsService[] = "/termsService";
inline constexpr char signConfirm[] = "/signConfirm";
inline constexpr char killSwitch[] = "/killSwitch";
inline constexpr char secureDns[] = "/secureDns";
inline constexpr char quic[] = "/quic";
inline constexpr char tcp_udp[] = "/tcp_udp";
inline constexpr char autoIpv6[] = "/autoIpv6";
inline constexpr char proxyMode[] = "/proxyMode";
inline constexpr char portSettings[] = "/portSettings";
inline constexpr char dnsSettings[] = "/dnsSettings";
inline constexpr char routeSettings[] = "/routeSettings";
inline constexpr char operationLogs[] = "/operationLogs";
inline constexpr char networkDetection[] = "/networkDetection";
inline constexpr char languages[] = "/languages";
inline constexpr char darkMode[] = "/darkMode";
} // namespace app::routes
