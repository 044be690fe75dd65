#pragma once

#include <cstddef>

namespace ovra {

// A growable array of floats whose storage is aligned to 32 bytes, so
// four- and eight-lane loads from the start of the array are aligned.
// Resizing may allocate and belongs to configuration, never to processing.
class FloatArray {
 public:
  FloatArray() = default;
  explicit FloatArray(int n);
  FloatArray(const FloatArray& other);
  FloatArray& operator=(const FloatArray& other);
  FloatArray(FloatArray&& other) noexcept;
  FloatArray& operator=(FloatArray&& other) noexcept;
  ~FloatArray();

  // Changes the number of elements. Existing elements keep their values and
  // indices; new elements are 0. Storage grows when needed, never shrinks.
  void Resize(int n);
  // Replaces the contents with n copies of value.
  void Assign(int n, float value);
  // Sets every element to value.
  void Fill(float value);
  // Makes the storage hold exactly size() elements.
  void ShrinkToFit();

  float* data() { return data_; }
  const float* data() const { return data_; }
  int size() const { return size_; }
  int capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  float& operator[](int i) { return data_[i]; }
  const float& operator[](int i) const { return data_[i]; }

  float* begin() { return data_; }
  float* end() { return data_ + size_; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }

 private:
  void Reallocate(int newCapacity);

  float* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
};

}  // namespace ovra
