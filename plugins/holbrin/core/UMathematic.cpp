#include "UMathematic.h"

#include <cmath>

int32_t LinearRegression(const double* x, const double* y, int n, double& slope, double& intercept) {
  if (n <= 0) return 1;
  // Equal abscissas: the mean may differ from them by a rounding step, so the spread is
  // checked on the values themselves, never on a sum that is merely tiny.
  bool spread = false;
  for (int i = 1; i < n && !spread; ++i) spread = x[i] != x[0];
  if (!spread) return 1;
  double sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
  }
  const double mx = sx / n;
  double sxy = 0, sxx = 0;
  for (int i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * y[i];
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  if (!(sxx > 0)) return 1;
  slope = sxy / sxx;
  intercept = (sy - sx * slope) / n;
  return 0;
}

double DeterminationCoef(const double* f, const double* y, int n) {
  if (n <= 0) return 0;
  double sf = 0, sy = 0, sfy = 0, sff = 0, syy = 0;
  for (int i = 0; i < n; ++i) {
    sf += f[i];
    sy += y[i];
    sfy += f[i] * y[i];
    sff += f[i] * f[i];
    syy += y[i] * y[i];
  }
  const double den = (n * sff - sf * sf) * (n * syy - sy * sy);
  // No spread in either set: the correlation is undefined, and 0 says "no fit".
  if (!(den > 0)) return 0;
  const double r = (n * sfy - sf * sy) / std::sqrt(den);
  return r * r;
}
