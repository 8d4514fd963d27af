// Least squares and the determination coefficient of the Langley fit.
#pragma once

#include <cstdint>

// Straight line through (x, y): 0 and the slope and intercept, or 1 (outputs untouched)
// when there is no point or every x is the same (no line can be fitted).
int32_t LinearRegression(const double* x, const double* y, int n, double& slope, double& intercept);

// Square of the correlation between fitted and observed values; 0 without points or when
// either set has no spread.
double DeterminationCoef(const double* f, const double* y, int n);
