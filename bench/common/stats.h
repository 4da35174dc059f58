/* Summaries of a sorted sample, for the benchmarks' tables. */
#ifndef CANTILO_BENCH_STATS_H
#define CANTILO_BENCH_STATS_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace cantilo_bench {

/* The p-th percentile by nearest rank; the sample is sorted and not empty. */
inline double
percentile (const std::vector<double> &sorted, double p)
{
  size_t rank = size_t (std::ceil (p / 100.0 * double (sorted.size ())));
  return sorted[std::max<size_t> (rank, 1) - 1];
}

inline double
median (const std::vector<double> &sorted)
{
  size_t n = sorted.size ();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

} // namespace cantilo_bench

#endif
