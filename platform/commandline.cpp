/*
 * Converts between UTF-8 bytes and UTF-16 and splits a Windows-style command line into arguments.
 * decodeArgument never fails: a byte it cannot decode becomes a lone low surrogate, and toUtf8
 * answers such text with an empty string, so a damaged argument is not passed on altered. The
 * functions share no state and can be called in any order.
 */
#include "platform/commandline.h"

namespace platform {

std::string toUtf8(std::u16string_view wide) {
    std::string out;
    // One UTF-16 unit gives at most three bytes, and a surrogate pair gives four for its two
    // units, so the buffer does not grow in the loop.
    out.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)
                return {};
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string decodeArgument(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto escape = [&out](unsigned char byte) { out.push_back(char16_t(0xDC00 + byte)); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            // C0 and C1 could only start overlong two-byte forms; leaving them out here is why the
            // overlong check below has no case for length 2.
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
        } else {
            escape(b0);
            ++i;
            continue;
        }
        bool valid = i + length <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
                      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            valid = false;
        if (!valid) {
            // Only the lead byte is escaped and the scan resumes at the very next one, so a good
            // character after a broken sequence survives: E2 41 gives U+DCE2 and then "A".
            escape(b0);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += length;
    }
    return out;
}

QStringList splitWindowsCommandLine(const QString &commandLine) {
    QStringList result;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = commandLine[i];
        if (c == QLatin1Char('\\')) {
            qsizetype backslashes = 0;
            while (i < n && commandLine[i] == QLatin1Char('\\')) {
                ++backslashes;
                ++i;
            }
            if (i < n && commandLine[i] == QLatin1Char('"')) {
                // Before a quote, each pair of backslashes stands for one, and an odd one left
                // over makes the quote literal: three backslashes and a quote give one backslash
                // and a quote character, while two give one backslash and switch quoting.
                current += QString(backslashes / 2, QLatin1Char('\\'));
                if (backslashes % 2 == 1) {
                    current += QLatin1Char('"');
                } else {
                    inQuotes = !inQuotes;
                }
                hasArgument = true;
            } else {
                current += QString(backslashes, QLatin1Char('\\'));
                hasArgument = true;
                // The inner loop stopped one past the last backslash; stepping back lets the outer
                // increment land on that character instead of skipping it.
                --i;
            }
        } else if (c == QLatin1Char('"')) {
            // Inside quotes a doubled quote adds one literal quote and quoting goes on.
            if (inQuotes && i + 1 < n && commandLine[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            // Set even though no text may have been added, so that an empty pair of quotes yields
            // an empty argument.
            hasArgument = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (hasArgument) {
                result << current;
                current.clear();
                hasArgument = false;
            }
        } else {
            current += c;
            hasArgument = true;
        }
    }
    // The last argument has no blank after it; one whose quote was never closed ends here too.
    if (hasArgument)
        result << current;
    return result;
}

} // namespace platform
