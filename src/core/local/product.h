#pragma once

// The matrix product that most of the word check's time goes into: y = x w^T (plus a row
// of bias, if given), x (rows, in) and w (out, in), all row-major, as a linear layer's
// weights are stored. Where an optimised BLAS is had (blas.h), it computes the products of
// many rows: it picks the processor's widest instructions when it runs, which a portable
// build of Eigen cannot. Eigen computes the rest.
namespace product {
void times_transposed(const float* x, int rows, int in, const float* w, int out, const float* bias,
                      float* y);
}
