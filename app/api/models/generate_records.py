#!/usr/bin/env python3
"""Generates the C++ records of the backend from the *.schema files.

A schema file declares records, one field a line, in reader and writer key order:

    record <Name>
      registry  model ip            (optional; default: model)
      equality  <key> <key>~ ...    (optional; ~ hashes an absent list like an empty one)
      order     <key>               (optional; orders by that text, absent as empty)
      <json key>  <type>  <kind>

type: text, integer, real, bool, object, any, list<X>, list<X?> (entries may be absent) or a
record name. kind: absent, required, or "= <JSON literal>" (the start value).

Output: records.h and records.cpp in the given folder. Python standard library only.
"""

import json
import re
import sys
from pathlib import Path

SCALARS = {
    "text": ("QString", "String"),
    "integer": ("qint64", "int"),
    "real": ("double", "double"),
    "bool": ("bool", "bool"),
}


class SchemaError(Exception):
    pass


class Field:
    def __init__(self, key, type_text, kind, default, where):
        self.key = key
        self.type_text = type_text
        self.kind = kind  # "absent", "required", "value" or "clearable"
        self.default = default
        self.where = where
        self.member = member_name(key)


class Record:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.fields = []
        self.registries = ["model"]
        self.equality = None
        self.order = None


def member_name(key):
    parts = key.split("-")
    name = parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        raise SchemaError(f"key {key} gives no C++ name")
    return name


def lower_first(name):
    return name[:1].lower() + name[1:]


def parse(paths):
    records = []
    current = None
    for path in paths:
        for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path}:{number}"
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            words = line.split()
            if not raw[0].isspace():
                if words[0] != "record" or len(words) != 2:
                    raise SchemaError(f"{where}: expected 'record <Name>'")
                current = Record(words[1], where)
                records.append(current)
                continue
            if current is None:
                raise SchemaError(f"{where}: field outside a record")
            if words[0] == "registry":
                current.registries = words[1:]
                continue
            if words[0] == "equality":
                current.equality = words[1:]
                continue
            if words[0] == "order":
                current.order = words[1]
                continue
            if len(words) < 3:
                raise SchemaError(f"{where}: expected '<key> <type> <kind>'")
            key, type_text = words[0], words[1]
            rest = line.split(None, 2)[2].strip()
            if rest in ("absent", "required"):
                current.fields.append(Field(key, type_text, rest, None, where))
            elif rest.startswith("?="):
                current.fields.append(
                    Field(key, type_text, "clearable", json.loads(rest[2:].strip()), where))
            elif rest.startswith("="):
                current.fields.append(
                    Field(key, type_text, "value", json.loads(rest[1:].strip()), where))
            else:
                raise SchemaError(f"{where}: unknown kind {rest}")
    names = {r.name for r in records}
    if len(names) != len(records):
        raise SchemaError("a record is declared twice")
    for record in records:
        keys = [f.key for f in record.fields]
        if len(set(keys)) != len(keys):
            raise SchemaError(f"{record.where}: a key is declared twice")
        for field in record.fields:
            element = list_element(field.type_text)
            base = element[0] if element else field.type_text
            if base not in SCALARS and base not in ("object", "any") and base not in names:
                raise SchemaError(f"{field.where}: unknown type {field.type_text}")
        for key in (record.equality or []) + ([record.order] if record.order else []):
            if key.rstrip("~") not in keys:
                raise SchemaError(f"{record.where}: equality or order names unknown key {key}")
    return records


def list_element(type_text):
    """(element type, entries may be absent) for a list type, else None."""
    match = re.fullmatch(r"list<([A-Za-z]+)(\??)>", type_text)
    if not match:
        return None
    return match.group(1), match.group(2) == "?"


def cpp_base(type_text):
    if type_text in SCALARS:
        return SCALARS[type_text][0]
    if type_text in ("object", "any"):
        return "nlohmann::ordered_json"
    return type_text


def cpp_value_type(field):
    element = list_element(field.type_text)
    if element:
        inner = cpp_base(element[0])
        if element[1]:
            inner = f"std::optional<{inner}>"
        return f"QList<{inner}>"
    return cpp_base(field.type_text)


def converter_name(type_text):
    if type_text in SCALARS:
        return SCALARS[type_text][1]
    if type_text == "object":
        return "Map"
    return type_text


def cpp_literal(field, value):
    element = list_element(field.type_text)
    if element:
        if value != []:
            raise SchemaError(f"{field.where}: a list starts empty or not at all")
        return "{}"
    if field.type_text == "text":
        return "QStringLiteral(" + json.dumps(value, ensure_ascii=False) + ")" if value else "QString()"
    if field.type_text == "integer":
        return str(int(value))
    if field.type_text == "real":
        return repr(float(value))
    if field.type_text == "bool":
        return "true" if value else "false"
    raise SchemaError(f"{field.where}: no start value for type {field.type_text}")


def dependencies(record, names):
    out = []
    for field in record.fields:
        element = list_element(field.type_text)
        base = element[0] if element else field.type_text
        if base in names:
            out.append(base)
    return out


def sorted_records(records):
    by_name = {r.name: r for r in records}
    done, out, visiting = set(), [], set()

    def visit(record):
        if record.name in done:
            return
        if record.name in visiting:
            raise SchemaError(f"{record.where}: records contain each other")
        visiting.add(record.name)
        for dep in dependencies(record, by_name):
            visit(by_name[dep])
        visiting.discard(record.name)
        done.add(record.name)
        out.append(record)

    for record in records:
        visit(record)
    return out


def registry_of(record):
    return "ConversionRegistry::ip" if "ip" in record.registries else "ConversionRegistry::model"


def emit_header(records):
    out = [
        "// Generated from app/api/models/*.schema by generate_records.py; do not edit.",
        "#pragma once",
        "",
        '#include "app/api/models/recordruntime.h"',
        "",
        "namespace app {",
        "",
    ]
    for record in records:
        if record.equality is not None:
            out.append(f"struct {record.name};")
            out.append(f"[[nodiscard]] size_t recordHash(const {record.name} &record, size_t seed);")
        out.append(f"struct {record.name} {{")
        for field in record.fields:
            value_type = cpp_value_type(field)
            if field.kind == "absent":
                out.append(f"    std::optional<{value_type}> {field.member};")
            elif field.kind == "required":
                out.append(
                    f'    Required<{value_type}, "{record.name}.{field.key}"> {field.member};')
            elif field.kind == "clearable":
                literal = cpp_literal(field, field.default)
                if literal == "{}":
                    literal = f"{value_type}{{}}"
                out.append(f"    std::optional<{value_type}> {field.member} = {literal};")
            else:
                out.append(f"    {value_type} {field.member} = {cpp_literal(field, field.default)};")
        if record.equality is None:
            out.append(f"    bool operator==(const {record.name} &) const = default;")
        else:
            out.append(f"    friend bool operator==(const {record.name} &, const {record.name} &);")
        if record.order:
            out.append(f"    friend bool operator<(const {record.name} &, const {record.name} &);")
        if record.equality is not None:
            # A hidden friend: a namespace-level qHash would hide Qt's for unqualified calls.
            out.append(f"    friend size_t qHash(const {record.name} &record, size_t seed = 0) {{")
            out.append("        return recordHash(record, seed);")
            out.append("    }")
        out.append("};")
        reader = lower_first(record.name) + "FromJson"
        out.append(f"[[nodiscard]] {record.name} {reader}(const nlohmann::ordered_json &json);")
        out.append(f"[[nodiscard]] nlohmann::ordered_json toJson(const {record.name} &record,")
        out.append("                                    UnsetRequired unset = UnsetRequired::raise);")
        out.append("")
    out += [
        "// Every record type by name: reads a record from a JSON object into a std::any.",
        "[[nodiscard]] const ModelFactories &modelFactories();",
        "// The readers of the outbound-address records, used by convertIpJsonValue only.",
        "[[nodiscard]] const ModelFactories &ipModelFactories();",
        "// The writers of every record type by name, taking the record as a std::any.",
        "[[nodiscard]] const std::map<QString, ModelWriter> &modelWriters();",
        "",
        "} // namespace app",
        "",
    ]
    return "\n".join(out)


def equality_term(record, key):
    lenient = key.endswith("~")
    key = key.rstrip("~")
    field = next(f for f in record.fields if f.key == key)
    if lenient:
        if field.kind != "absent":
            raise SchemaError(f"{field.where}: ~ applies to absent lists only")
        value_type = cpp_value_type(field)
        # Absent still equals only absent; sharing the empty list's hash keeps equal records
        # hashing alike.
        return (f"a.{field.member} == b.{field.member}",
                f"::qHash(record.{field.member}.value_or({value_type}{{}}), seed)")
    return (f"a.{field.member} == b.{field.member}",
            f"qHashValue(record.{field.member}, seed)")


def emit_source(records):
    out = [
        "// Generated from app/api/models/*.schema by generate_records.py; do not edit.",
        '#include "app/api/models/records.h"',
        "",
        "namespace app {",
        "",
    ]
    for record in records:
        reader = lower_first(record.name) + "FromJson"
        registry = registry_of(record)
        out.append(f"{record.name} {reader}(const nlohmann::ordered_json &json) {{")
        out.append(f'    requireJsonObject(json, "{record.name}");')
        out.append(f"    {record.name} record;")
        if not record.fields:
            out.append("    return record;")
            out.append("}")
        for field in record.fields:
            trace = f"{record.name}.{field.key}"
            out.append("    {")
            out.append(f'        const FieldTrace trace("{trace}");')
            out.append(f'        const nlohmann::ordered_json &value = jsonMember(json, "{field.key}");')
            element = list_element(field.type_text)
            if element:
                inner = cpp_base(element[0])
                fn = "readNullableList" if element[1] else "readList"
                out.append(f'        if (auto result = {fn}<{inner}>(value, "{converter_name(element[0])}", '
                           f'{registry}, "{trace}"))')
            elif field.type_text == "object":
                out.append(f'        if (auto result = readObject(value, "{trace}"))')
            elif field.type_text == "any":
                out.append("        if (auto result = readAny(value))")
            else:
                out.append(f"        if (auto result = tryConvertAs<{cpp_base(field.type_text)}>(value, "
                           f'"{converter_name(field.type_text)}", {registry}))')
            out.append(f"            record.{field.member} = std::move(*result);")
            out.append("    }")
        if record.fields:
            out.append("    return record;")
            out.append("}")
        out.append("")
        out.append(f"nlohmann::ordered_json toJson(const {record.name} &record, UnsetRequired unset) {{")
        if not record.fields:
            out.append("    (void)record;")
            out.append("    (void)unset;")
        out.append("    nlohmann::ordered_json json = nlohmann::ordered_json::object();")
        for field in record.fields:
            out.append(f'    json["{field.key}"] = writeJsonValue(record.{field.member}, unset);')
        out.append("    return json;")
        out.append("}")
        out.append("")
        if record.equality is not None:
            terms = [equality_term(record, key) for key in record.equality]
            eq = " && ".join(t[0] for t in terms) or "true"
            out.append(f"bool operator==(const {record.name} &a, const {record.name} &b) {{")
            if not terms:
                out.append("    (void)a;\n    (void)b;")
            out.append(f"    return {eq};")
            out.append("}")
            out.append("")
            out.append(f"size_t recordHash(const {record.name} &record, size_t seed) {{")
            for _, hash_term in terms:
                out.append(f"    seed = {hash_term};")
            out.append("    return seed;")
            out.append("}")
            out.append("")
        if record.order:
            field = next(f for f in record.fields if f.key == record.order)
            out.append(f"bool operator<(const {record.name} &a, const {record.name} &b) {{")
            out.append(f"    return a.{field.member}.value_or(QString()) < b.{field.member}.value_or(QString());")
            out.append("}")
            out.append("")

    def registry(name, members):
        lines = [f"const ModelFactories &{name}() {{",
                 "    static const ModelFactories factories({"]
        for record in members:
            reader = lower_first(record.name) + "FromJson"
            lines.append(f'        {{QStringLiteral("{record.name}"), '
                         f"[](const nlohmann::ordered_json &json) {{ return std::any({reader}(json)); }}}},")
        lines += ["    });", "    return factories;", "}", ""]
        return lines

    out += registry("modelFactories", [r for r in records if "model" in r.registries])
    out += registry("ipModelFactories", [r for r in records if "ip" in r.registries])
    out.append("const std::map<QString, ModelWriter> &modelWriters() {")
    out.append("    static const std::map<QString, ModelWriter> writers{")
    for record in records:
        out.append(f'        {{QStringLiteral("{record.name}"), [](const std::any &record) {{ '
                   f"return toJson(std::any_cast<const {record.name} &>(record)); }}}},")
    out += ["    };", "    return writers;", "}", "", "} // namespace app", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def main(argv):
    if len(argv) < 3:
        print("usage: generate_records.py <output folder> <schema>...", file=sys.stderr)
        return 2
    try:
        records = sorted_records(parse(argv[2:]))
        out_dir = Path(argv[1])
        out_dir.mkdir(parents=True, exist_ok=True)
        write_if_changed(out_dir / "records.h", emit_header(records))
        write_if_changed(out_dir / "records.cpp", emit_source(records))
    except SchemaError as error:
        print(f"generate_records.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
