#pragma once
// Recursive radix-2 transforms of the class-road instruments, at global scope.
//   fft:  X_k = sum_j x_j e^{+2 pi i jk/N}  (positive exponent, no scaling)
//   ifft: x_j = (1/N) sum_k X_k e^{-2 pi i jk/N}  (the 1/N as a factor 0.5 per level)
// The length must be a power of two (0 and 1 are returned unchanged); any other
// length throws std::invalid_argument.
#include <Eigen/Dense>

void fft(Eigen::VectorXcd& x);
void ifft(Eigen::VectorXcd& x);
