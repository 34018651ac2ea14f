#include "core/local/blas.h"

#include <cblas.h>
#include <mutex>

namespace blas {
namespace {
// Under this many rows (a decoder step's one token) Eigen's own product is as fast.
constexpr int BLAS_ROWS = 8;
} // namespace

bool times_transposed(const float* x, int rows, int in, const float* w, int out, float* y) {
    if (rows < BLAS_ROWS)
        return false;
    // One thread: the check runs between the microphone's reads, and a BLAS that spreads
    // over every core competes with the sound and the windows for them.
    static std::once_flag serial;
    std::call_once(serial, [] { openblas_set_num_threads(1); });
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w, in, 0.0f, y,
                out);
    return true;
}
} // namespace blas
