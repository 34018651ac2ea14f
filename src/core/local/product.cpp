/*
 * Writes the product straight into the caller's y, through blas when that accepts the job and
 * through Eigen otherwise, then adds the bias to each row.
 */
#include "core/local/product.h"

#include "core/local/blas.h"

#include <Eigen/Core>

namespace product {
void times_transposed(const float* x, int rows, int in, const float* w, int out, const float* bias,
                      float* y) {
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<Matrix> result(y, rows, out);
    // Eigen's noalias skips the temporary, so y must overlap neither x nor w.
    if (!blas::times_transposed(x, rows, in, w, out, y))
        result.noalias() = Eigen::Map<const Matrix>(x, rows, in) *
                           Eigen::Map<const Matrix>(w, out, in).transpose();
    if (bias)
        result.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, out);
}
} // namespace product
