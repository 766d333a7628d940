#pragma once

#include "app/api/models/records.h"

namespace fuzz {

// Runs `call`, a reader or writer of records, and absorbs what they throw for a value that is not
// their record; anything else escapes and ends the run as a fault.
template <typename Call> void expectingRecordErrors(Call &&call) {
    try {
        call();
    } catch (const app::RecordReadError &) {
    } catch (const app::RequiredFieldError &) {
    } catch (const app::ConversionError &) {
    }
}

} // namespace fuzz
