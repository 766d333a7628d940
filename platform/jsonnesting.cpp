/*
 * Checks nesting against a bound, on raw text with a running depth counter and on a decoded value
 * with a list of the containers at each level. Both stop at the first container past the bound.
 */
#include "platform/jsonnesting.h"

#include <cstring>
#include <vector>

namespace platform::jsonnesting {

bool textNestsDeeperThan(std::string_view text, int maxNesting) {
    int depth = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // A string is passed in one search for its closing quote: the long texts of a reply
            // (a cipher text, a list of rules) hold no bracket that counts.
            for (;;) {
                const auto *quote = static_cast<const char *>(std::memchr(p, '"', end - p));
                // An unclosed string runs to the end of the text, so no later bracket can count.
                if (!quote)
                    return false;
                const char *escapes = quote;
                while (escapes > p && escapes[-1] == '\\')
                    --escapes;
                p = quote + 1;
                // An even run of backslashes escapes only itself, so the quote closes the string;
                // after an odd run, as in \", the quote is content and the search goes on.
                if ((quote - escapes) % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool valueNestsDeeperThan(const nlohmann::ordered_json &value, int maxNesting) {
    std::vector<const nlohmann::ordered_json *> level;
    if (value.is_structured())
        level.push_back(&value);
    // A scalar leaves the list empty and so has depth 0, while an empty list or object counts as
    // 1.
    for (int depth = 1; !level.empty(); ++depth) {
        if (depth > maxNesting)
            return true;
        std::vector<const nlohmann::ordered_json *> next;
        for (const nlohmann::ordered_json *container : level)
            for (const auto &child : *container)
                if (child.is_structured())
                    next.push_back(&child);
        level = std::move(next);
    }
    return false;
}

} // namespace platform::jsonnesting
