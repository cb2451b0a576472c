// SmallVector: a vector of plain values that keeps its first N elements inside the object, so
// short-lived objects of typical size (a parsed xAP message) never touch the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace zn {

// Keeps its first N elements in local_ and moves them to a heap buffer only when a push or append
// needs more room. data_ always points at whichever buffer is live. Elements are copied with
// memcpy, which is why T must be trivially copyable.
template <typename T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");
    static_assert(N > 0);

  public:
    SmallVector() = default;
    SmallVector(const SmallVector& other) { append(other.data(), other.size()); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            clear();
            append(other.data(), other.size());
        }
        return *this;
    }
    // The member initialisers have already made this an empty vector on local_ with no heap
    // buffer, so the move assignment starts from a consistent state.
    SmallVector(SmallVector&& other) noexcept { *this = std::move(other); }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this == &other) return *this;
        // A heap buffer changes owner without copying anything. Elements held in local_ live
        // inside the other object, so they have to be copied byte for byte into this object's own
        // local_.
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            data_ = heap_.get();
            capacity_ = other.capacity_;
        } else {
            heap_.reset();
            data_ = local_;
            capacity_ = N;
            if (other.size_) std::memcpy(local_, other.local_, other.size_ * sizeof(T));
        }
        size_ = other.size_;
        // The source is left empty on its own local_ buffer. Its heap_ is already null in either
        // branch: it was moved from, or it never held a buffer.
        other.data_ = other.local_;
        other.size_ = 0;
        other.capacity_ = N;
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    // Clearing keeps the capacity and any heap buffer, so refilling up to the old size never
    // allocates.
    void clear() { size_ = 0; }
    void reserve(std::size_t n) {
        if (n > capacity_) Grow(n);
    }
    void push_back(const T& value) {
        if (size_ == capacity_) Grow(size_ + 1);
        data()[size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        // Writing the test as capacity_ - size_ cannot underflow, because size_ never exceeds
        // capacity_, and it cannot overflow the way size_ + count could.
        if (count > capacity_ - size_) Grow(size_ + count);
        std::memcpy(data() + size_, values, count * sizeof(T));
        size_ += count;
    }

  private:
    void Grow(std::size_t needed) {
        // The capacity doubles unless the request needs more. With N = 4 and four elements, a
        // push_back asks for 5 and gets 8. An append of 20 to an empty vector asks for 20 and gets
        // 20.
        std::size_t capacity = capacity_ * 2;
        if (capacity < needed) capacity = needed;
        auto grown = std::make_unique_for_overwrite<T[]>(capacity);
        if (size_) std::memcpy(grown.get(), data(), size_ * sizeof(T));
        // The old elements are copied before heap_ is replaced, because data() may still point
        // into the old heap buffer, which is freed here.
        heap_ = std::move(grown);
        data_ = heap_.get();
        capacity_ = capacity;
    }

    T local_[N];  // left uninitialised: only the first size_ elements are ever read
    std::unique_ptr<T[]> heap_;
    T* data_ = local_;  // local_ or heap_
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace zn
