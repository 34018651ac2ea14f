#pragma once

// The optimised BLAS behind product.h, where the platform has one: y = x w^T for many rows.
// Answers false, computing nothing, where there is none or for fewer rows than it pays for.
namespace blas {
bool times_transposed(const float* x, int rows, int in, const float* w, int out, float* y);
}
