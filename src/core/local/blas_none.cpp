/*
 * Always declines, so the caller must compute the product itself.
 */
#include "core/local/blas.h"

namespace blas {
bool times_transposed(const float*, int, int, const float*, int, float*) {
    return false;
}
} // namespace blas
