// The median every benchmark takes of its figures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The middle one of `values`, or the mean of the two middle ones when
// their number is even (truncated, for whole numbers); `values` is not
// empty.
template <typename T>
T MedianOf(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    std::size_t count = values.size();
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}
