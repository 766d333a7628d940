#pragma once

#include "app/api/models/records.h"

#include <QString>

namespace app {

// A line of the in-app log list as the list shows it: "time:" + time + " message:" + message.
// Raises RequiredFieldError when either field is unset.
[[nodiscard]] QString logLineText(const LogLine &line);

} // namespace app
