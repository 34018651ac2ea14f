#include "core/local/product.h"

#include <Eigen/Core>
#include <cblas.h>
#include <mutex>

namespace product {
namespace {
// Under this many rows (a decoder step's one token) Eigen's own product is as fast.
constexpr int BLAS_ROWS = 8;
} // namespace

void times_transposed(const float* x, int rows, int in, const float* w, int out, const float* bias,
                      float* y) {
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<Matrix> result(y, rows, out);
    if (rows < BLAS_ROWS) {
        result.noalias() = Eigen::Map<const Matrix>(x, rows, in) *
                           Eigen::Map<const Matrix>(w, out, in).transpose();
    } else {
        // One thread: the check runs between the microphone's reads, and a BLAS that
        // spreads over every core competes with the sound and the windows for them.
        static std::once_flag serial;
        std::call_once(serial, [] { openblas_set_num_threads(1); });
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w, in,
                    0.0f, y, out);
    }
    if (bias)
        result.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, out);
}
} // namespace product
