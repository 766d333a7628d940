#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

// The connection kinds the connectivity service reports ("ethernet", "wifi", "other", or "none").
using ConnectionKindsQuery = std::function<QCoro::Task<QStringList>()>;

// The device layer installs the platform's query at start-up; until then the machine's network
// interfaces answer.
void setConnectionKindsQuery(ConnectionKindsQuery query);

// Installs the system's connectivity service (QNetworkInformation) as the query. Its backend, the
// first of `backends` that loads and reports reachability (any such backend when the list is
// empty), is loaded with the first question; while none loads, or while it cannot tell, the
// interface scan answers.
void installSystemConnectionKindsQuery(QStringList backends = {});

// The kinds the system's connectivity service tells for its reachability and transport medium
// (QNetworkInformation's enumerations, as integers): none when it cannot tell, ["none"] when
// disconnected, else the medium's kind ("ethernet", "wifi", "mobile", "bluetooth", "other").
[[nodiscard]] std::optional<QStringList> connectionKindsOfReachability(int reachability,
                                                                       int transportMedium);

// The kinds of the machine's network interfaces that are up: ["none"] when only loopback is.
QCoro::Task<QStringList> interfaceConnectionKinds();

// No kind at all, or the kind "none".
[[nodiscard]] bool isNoNetwork(const QStringList &kinds);

QCoro::Task<bool> hasInternetConnection();

// The kinds the installed query answers now.
QCoro::Task<QStringList> currentConnectionKinds();

} // namespace app
