#include "tests/fuzz/recordchecks.h"

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recorderrors.h"

#include <cmath>

namespace fuzz {

namespace {

// A real field may read "NaN" from a text; such a record is equal to no record, itself included.
bool holdsNotANumber(const nlohmann::ordered_json &value) {
    if (value.is_number_float())
        return std::isnan(value.get<double>());
    if (value.is_structured()) {
        for (const auto &item : value)
            if (holdsNotANumber(item))
                return true;
    }
    return false;
}

} // namespace

void checkRecordRoundTrip(const app::ModelFactories &registry, const QString &type,
                          const nlohmann::ordered_json &value) {
    const app::ModelReader *reader = registry.reader(type);
    const auto check = recordChecks().find(type);
    if (!reader || check == recordChecks().end())
        fail("a registered record type has no reader or no check: " + type.toStdString());

    std::any first;
    bool read = false;
    expectingRecordErrors([&] {
        first = (*reader)(value);
        read = true;
    });
    if (!read)
        return;

    const nlohmann::ordered_json written = check->second.write(first);
    std::any second;
    try {
        second = (*reader)(written);
    } catch (const std::exception &error) {
        fail("the written " + type.toStdString() + " does not read back: " + error.what());
    }
    // Dumped, as NaN compares unequal to itself: it writes as null either way.
    if (check->second.write(second).dump() != written.dump())
        fail("the written " + type.toStdString() + " writes otherwise once read back");
    if (!holdsNotANumber(written) && !check->second.equal(first, second))
        fail("the written " + type.toStdString() + " reads back as another record");
}

} // namespace fuzz
