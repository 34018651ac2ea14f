#pragma once

#include <span>

// A closed range of code points.
struct UnicodeRange {
    char32_t first;
    char32_t last;
};

// True unless the code point's general category is Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs by
// the Unicode 12.1 data, whatever version the C++ library or Qt carries. Values above
// 0x10FFFF are not characters and not printable.
bool is_printable(char32_t c);

// The non-printable code points as sorted, disjoint, non-adjacent ranges (generated).
std::span<const UnicodeRange> unicode_nonprintable_ranges();
