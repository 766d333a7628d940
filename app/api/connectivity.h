#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace app {

// The connection kinds the connectivity service reports ("ethernet", "wifi", "other", or "none").
using ConnectionKindsQuery = std::function<QCoro::Task<QStringList>()>;

// The device layer installs the platform's query at start-up; until then the machine's network
// interfaces answer.
void setConnectionKindsQuery(ConnectionKindsQuery query);

// No kind at all, or the kind "none".
[[nodiscard]] bool isNoNetwork(const QStringList &kinds);

QCoro::Task<bool> hasInternetConnection();

// The kinds the installed query answers now.
QCoro::Task<QStringList> currentConnectionKinds();

} // namespace app
