#!/usr/bin/env python3
"""Emits, for every record of the schema files, the two things the fuzz targets need beyond the
records' own registry: the record's equality and its writer that writes unset required fields as
null, both over a std::any. The records' generator reads the schema files, so that the table names
exactly the records it generates.

usage: generate_record_checks.py <generate_records.py> <output .cpp> <schema>...
Python standard library only.
"""

import importlib.util
import sys
from pathlib import Path


def load_generator(path):
    spec = importlib.util.spec_from_file_location("generate_records", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def emit(records):
    out = [
        "// Generated from app/api/models/*.schema by generate_record_checks.py; do not edit.",
        '#include "tests/fuzz/recordchecks.h"',
        "",
        "namespace fuzz {",
        "",
        "namespace {",
        "",
        "template <typename T> bool equalRecords(const std::any &a, const std::any &b) {",
        "    return std::any_cast<const T &>(a) == std::any_cast<const T &>(b);",
        "}",
        "",
        "template <typename T> nlohmann::ordered_json writeRecord(const std::any &record) {",
        "    return app::toJson(std::any_cast<const T &>(record), app::UnsetRequired::writeNull);",
        "}",
        "",
        "} // namespace",
        "",
        "const std::map<QString, RecordCheck> &recordChecks() {",
        "    static const std::map<QString, RecordCheck> checks{",
    ]
    for record in records:
        name = record.name
        out.append(
            f'        {{QStringLiteral("{name}"), '
            f"{{&equalRecords<app::{name}>, &writeRecord<app::{name}>}}}},"
        )
    out += [
        "    };",
        "    return checks;",
        "}",
        "",
        "} // namespace fuzz",
        "",
    ]
    return "\n".join(out)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    generator = load_generator(argv[1])
    try:
        records = generator.parse(argv[3:])
    except generator.SchemaError as error:
        print(f"generate_record_checks.py: {error}", file=sys.stderr)
        return 1
    output = Path(argv[2])
    output.parent.mkdir(parents=True, exist_ok=True)
    text = emit(sorted(records, key=lambda record: record.name))
    if not output.exists() or output.read_text(encoding="utf-8") != text:
        output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
