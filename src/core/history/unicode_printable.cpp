#include "core/history/unicode_printable.h"

#include <algorithm>

bool is_printable(char32_t c) {
    if (c > 0x10FFFF)
        return false;
    const auto ranges = unicode_nonprintable_ranges();
    // The first range that ends at or after c; c is inside it or in the gap before it.
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                                     [](const UnicodeRange& r, char32_t v) { return r.last < v; });
    return it == ranges.end() || c < it->first;
}
