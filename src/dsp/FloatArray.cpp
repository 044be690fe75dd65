/*
 * Manages the 32-byte aligned storage behind FloatArray. Allocation and release pair aligned
 * operator new and delete. Reallocate moves the kept prefix into fresh storage, and Resize, Assign
 * and ShrinkToFit build on it.
 */
#include "dsp/FloatArray.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ovra {

namespace {

// Release must pass the same alignment as allocation.
constexpr std::align_val_t kAlignment{32};

float* AllocateFloats(int n) {
  // A request of 0 or less gives no storage and capacity 0.
  if (n <= 0) return nullptr;
  return static_cast<float*>(::operator new(static_cast<std::size_t>(n) * sizeof(float), kAlignment));
}

void ReleaseFloats(float* p) {
  if (p != nullptr) ::operator delete(p, kAlignment);
}

}  // namespace

FloatArray::FloatArray(int n) { Resize(n); }

FloatArray::FloatArray(const FloatArray& other) {
  // size_ is still 0 here, so Reallocate copies nothing and only sizes the storage.
  Reallocate(other.size_);
  size_ = other.size_;
  if (size_ > 0) std::memcpy(data_, other.data_, static_cast<std::size_t>(size_) * sizeof(float));
}

FloatArray& FloatArray::operator=(const FloatArray& other) {
  if (this != &other) {
    // The copy is built first, so a failing allocation leaves this array untouched.
    FloatArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FloatArray::FloatArray(FloatArray&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

FloatArray& FloatArray::operator=(FloatArray&& other) noexcept {
  if (this != &other) {
    ReleaseFloats(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

FloatArray::~FloatArray() { ReleaseFloats(data_); }

void FloatArray::Reallocate(int newCapacity) {
  float* fresh = AllocateFloats(newCapacity);
  const int keep = std::min(size_, newCapacity);
  if (keep > 0) std::memcpy(fresh, data_, static_cast<std::size_t>(keep) * sizeof(float));
  ReleaseFloats(data_);
  data_ = fresh;
  capacity_ = std::max(newCapacity, 0);
  size_ = keep;
}

void FloatArray::Resize(int n) {
  if (n < 0) n = 0;
  // Growth is to exactly n, with no spare capacity.
  if (n > capacity_) Reallocate(n);
  if (n > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(n - size_) * sizeof(float));
  size_ = n;
}

void FloatArray::Assign(int n, float value) {
  // Emptying first means a growing Reallocate copies none of the old contents.
  Resize(0);
  Resize(n);
  Fill(value);
}

void FloatArray::Fill(float value) { std::fill(data_, data_ + size_, value); }

void FloatArray::ShrinkToFit() {
  // At size 0 this releases the storage entirely.
  if (capacity_ != size_) Reallocate(size_);
}

}  // namespace ovra
