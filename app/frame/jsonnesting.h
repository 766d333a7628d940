#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace app {

// How deep lists and objects may nest in a document that comes from outside: a reply, a push
// message, a stored file. Records nest a few levels; copying, comparing, printing or saving a
// value recurses once per level, so a deeper document would exhaust the stack.
inline constexpr int maxJsonNesting = 64;

// Whether the lists and objects of a text nest deeper than `maxNesting`; one pass over the text,
// without parsing it.
[[nodiscard]] bool jsonNestsDeeperThan(std::string_view text, int maxNesting = maxJsonNesting);

// Whether a decoded value nests deeper than `maxNesting`. Walks level by level without recursing,
// so it answers for a value of any depth.
[[nodiscard]] bool jsonValueNestsDeeperThan(const nlohmann::ordered_json &value,
                                            int maxNesting = maxJsonNesting);

// The JSON text decoded; none when it is not JSON or nests deeper than `maxNesting`.
[[nodiscard]] std::optional<nlohmann::ordered_json>
parseBoundedJson(std::string_view text, int maxNesting = maxJsonNesting);

} // namespace app
