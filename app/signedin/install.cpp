#include "app/signedin/install.h"

namespace app::signedin {

void install() {}

} // namespace app::signedin
