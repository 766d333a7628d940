#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

// The nesting bound of every document that comes from outside: a reply, a push message, a stored
// file. Records nest a few levels; copying, comparing, printing or saving a value recurses once
// per level, so a deeper document would exhaust the stack.
namespace platform::jsonnesting {

inline constexpr int maxDepth = 64;

// Whether the lists and objects of a text nest deeper than `maxNesting`; one pass over the text,
// without parsing it. Only brackets outside strings count; whether the text is JSON at all is the
// parser's to say.
[[nodiscard]] bool textNestsDeeperThan(std::string_view text, int maxNesting = maxDepth);

// Whether a decoded value nests deeper than `maxNesting`. Walks level by level without recursing,
// so it answers for a value of any depth.
[[nodiscard]] bool valueNestsDeeperThan(const nlohmann::ordered_json &value,
                                        int maxNesting = maxDepth);

} // namespace platform::jsonnesting
