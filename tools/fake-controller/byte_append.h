// Appending bytes to a byte vector, shared by the test peers, tests and
// fuzzers. Reserving and then pushing byte by byte keeps gcc's optimised
// range analysis from misreading an insert or resize of a just-built short
// vector as an overread or overflow, which it does for insert and resize.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

inline void AppendBytes(std::vector<uint8_t>* v, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  v->reserve(v->size() + n);
  for (size_t i = 0; i < n; i++) v->push_back(b[i]);
}

inline void AppendBytes(std::vector<uint8_t>* v, std::initializer_list<uint8_t> b) {
  AppendBytes(v, b.begin(), b.size());
}

// Any contiguous byte container: a vector, a string, an array.
template <typename C>
inline auto AppendBytes(std::vector<uint8_t>* v, const C& c) -> decltype(c.data(), c.size(), void()) {
  static_assert(sizeof(*c.data()) == 1, "bytes only");
  AppendBytes(v, c.data(), c.size());
}

inline void AppendFill(std::vector<uint8_t>* v, size_t n, uint8_t value) {
  v->reserve(v->size() + n);
  for (size_t i = 0; i < n; i++) v->push_back(value);
}
