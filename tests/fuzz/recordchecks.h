#pragma once

#include "app/api/models/records.h"

#include <QString>

#include <any>
#include <map>

namespace fuzz {

// What a target needs of a record type besides its reader: whether two records of the type are
// equal, and its writer with unset required fields written as null, so that every record read can
// be written.
struct RecordCheck {
    bool (*equal)(const std::any &, const std::any &);
    nlohmann::ordered_json (*write)(const std::any &);
};

// One entry for every record type of the schema files (generated with the records).
[[nodiscard]] const std::map<QString, RecordCheck> &recordChecks();

// A record read from `value` by the reader of `type`, written, and read again is the same record,
// and writes the same document again; a document the writer made always reads back. A value the
// reader refuses checks nothing. Any other outcome ends the run as a fault.
void checkRecordRoundTrip(const app::ModelFactories &registry, const QString &type,
                          const nlohmann::ordered_json &value);

} // namespace fuzz
