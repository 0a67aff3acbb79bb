// The engine's containers. Their allocator calls ::operator new itself:
// std::allocator's own check of the size calls a helper that libstdc++ has
// had only since GCC 11, which the machines a wheel is for may lack.
// Buffer<T> also leaves a resize's new elements uninitialised: buffers are
// resized every sifting and written in full right after.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace sift {

template <class T>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { ::operator delete(p); }

    friend bool operator==(const Allocator &, const Allocator &) noexcept { return true; }
    friend bool operator!=(const Allocator &, const Allocator &) noexcept { return false; }
};

template <class T>
struct Uninitialised : Allocator<T> {
    using Allocator<T>::Allocator;
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

template <class T>
using Buffer = std::vector<T, Uninitialised<T>>;

}  // namespace sift
