#pragma once

#include <QString>

namespace app {

// The machine's product UUID, or "" when the machine answers nothing usable (no identifier, or a
// placeholder of zeros or F's). Throws FileError when the query itself fails.
[[nodiscard]] QString queryMachineUuid();

} // namespace app
