// The file-name pattern of an image sequence: caller text with exactly one integer conversion
// (frame%05d.png). The caller's text never reaches a platform printf; we format the one
// conversion ourselves, so a stray %s or %n in a pattern cannot read or write memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/win32.h"

namespace Kestrion::Tamsel {

class FileNamePattern {
public:
    // Accepts literal text (%% is one percent sign) around exactly one conversion of the form
    // % [flags - 0 #] [width] [.precision] d|i|u|x|X. Refuses everything else: other
    // conversions, length modifiers, * widths, + and space flags, a lone % at the end, no
    // conversion or more than one.
    static std::optional<FileNamePattern> Parse(WideStringView pattern);

    // Writes the name for `number` and a terminating zero into `out`. False, with `out` holding
    // an empty string, when the name and its zero do not fit into `capacity` characters.
    // d and i read the number as signed 32-bit, as the platform's printf family would.
    bool Format(uint32_t number, WCHAR* out, size_t capacity) const;

private:
    WideString prefix;
    WideString suffix;
    bool leftAlign = false;
    bool zeroPad = false;
    bool alternate = false;
    uint32_t width = 0;
    int32_t precision = -1;  // -1: none given
    char type = 'd';
};

}  // namespace Kestrion::Tamsel
