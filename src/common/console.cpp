#include "common/console.h"

#include "platform/console.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace console {

void SetColour(int attribute) {
    platform::SetTextColour(attribute);
}

void Normal() {
    SetColour(platform::colourNormal);
}

namespace {

// The length of the valid UTF-8 character at text[i] (2 to 4 bytes: no overlong form, no surrogate,
// nothing above U+10FFFF), or 0.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    size_t length = 0;
    unsigned low = 0x80; // the bounds of the second byte
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (size_t k = i + 2; k < i + length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void AppendEscaped(std::string& shown, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
}

void RedTo(FILE* stream, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    SetColour(platform::colourError);
    std::fputs(text.c_str(), stream);
    Normal();
    NoteRedLine(text);
}
} // namespace

void NoteRedLine(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    const size_t lineStart = text.find_last_of("\r\n");
    if (lineStart != std::string_view::npos) {
        text.remove_prefix(lineStart + 1);
    }
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    if (!text.empty()) {
        platform::KeepRedLine(std::string(text));
    }
}

void Red(const char* format, ...) {
    va_list args;
    va_start(args, format);
    RedTo(stdout, format, args);
    va_end(args);
}

void RedErr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    RedTo(stderr, format, args);
    va_end(args);
}

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                AppendEscaped(shown, byte);
            } else {
                shown += text[i];
            }
            ++i;
            continue;
        }
        const size_t length = Utf8Length(text, i);
        if (length == 0) {
            if (byte <= 0x9F) {
                AppendEscaped(shown, byte);
            } else {
                shown += text[i];
            }
            ++i;
            continue;
        }
        // U+0080 .. U+009F: C2 80 .. C2 9F.
        if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            AppendEscaped(shown, byte);
            AppendEscaped(shown, static_cast<unsigned char>(text[i + 1]));
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

std::string PrintablePath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return Printable(std::string(text.begin(), text.end()));
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte < 0x80 ? 1 : Utf8Length(text, i);
        if (length == 0) {
            AppendEscaped(valid, byte);
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return valid;
}

int ReadAnswer() {
    int c = std::getchar();
    while (c != EOF && std::isspace(c)) {
        c = std::getchar();
    }
    return c == EOF ? -1 : c;
}

bool Proceeds(int answer) {
    return answer == '1' || answer == 'y' || answer == 'Y';
}

int AskProceed() {
    SetColour(platform::colourError);
    std::fputs(" Do you really want to proceed (1 = Yes / 0 = No) ? \n", stderr);
    Normal();
    return ReadAnswer();
}

} // namespace console
