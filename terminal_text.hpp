// How both programs show text from outside (a link's target, a mount point, a file name, the
// benchmark's messages as the watcher passes them on) on a terminal: as it is, but for each byte
// of a character that could move the cursor, colour the screen, reorder or hide text, or end the
// line, which is written as a three-digit octal escape, as the kernel's tables write them
// (\012). Those are the C0 controls, DEL, the C1 controls (as characters, and as stray bytes),
// Unicode's format characters (Cf: the bidirectional controls, the zero-width ones, the soft
// hyphen), the line and paragraph separators, and each byte that is not UTF-8. A backslash is
// written \134, so that a name holding the four characters \012 does not read as a newline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace terminal_text {

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where none does: overlong
// forms, surrogates and code points past U+10FFFF are none.
inline std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    const std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    // The second byte's range where the lead alone does not settle it.
    const unsigned char second = byte(at + 1);
    const unsigned char lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (second < lowest || second > highest) {
        return 0;
    }
    for (std::size_t i = at + 2; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `at`.
inline char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
    if (length == 1) {
        return byte(0);
    }
    char32_t value = byte(0) & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = value << 6 | (byte(i) & 0x3fu);
    }
    return value;
}

// Unicode's format characters (category Cf, Unicode 15): invisible, yet they reorder text
// (bidirectional controls), join or hide it. First and last of each range.
inline constexpr char32_t format_characters[][2] = {
    {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
    {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x202a, 0x202e},
    {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

inline bool is_format_character(char32_t c) {
    return std::any_of(std::begin(format_characters), std::end(format_characters),
                       [c](const char32_t(&range)[2]) { return c >= range[0] && c <= range[1]; });
}

// One character of the text: its bytes, and whether they are shown as escapes.
struct Character {
    std::size_t length;
    bool escaped;
};

// A backslash in outside text is its own character, escaped; in text already shown this way (the
// benchmark's lines, as the watcher passes them on) it begins an escape, and stays.
enum class Backslash { escaped, kept };

// The character at `at`; a byte that is not UTF-8 is one of its own.
inline Character character_at(std::string_view text, std::size_t at, Backslash backslash = Backslash::escaped) {
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) {
        return {1, true};
    }
    const char32_t c = code_point(text, at, length);
    const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    const bool separator = c == 0x2028 || c == 0x2029;
    return {length, control || separator || (c == '\\' && backslash == Backslash::escaped) || is_format_character(c)};
}

// The width of an escape: a backslash and three octal digits.
inline constexpr std::size_t escape_width = 4;

// The character at `at`, appended as a terminal is given it.
inline void append_shown(std::string& shown, std::string_view text, std::size_t at, Character character) {
    if (!character.escaped) {
        shown.append(text, at, character.length);
        return;
    }
    for (std::size_t i = at; i < at + character.length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                               static_cast<char>('0' + (byte & 7))};
        shown.append(escape, sizeof escape);
    }
}

// The text as a terminal is given it.
inline std::string escaped(std::string_view text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const Character character = character_at(text, at);
        append_shown(result, text, at, character);
        at += character.length;
    }
    return result;
}

}  // namespace terminal_text
