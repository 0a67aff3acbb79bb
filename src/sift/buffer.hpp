// A vector whose resize leaves new elements uninitialised: the engine's
// buffers are resized every sifting and written in full right after, so
// zeroing them first would be a wasted pass over memory.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace sift {

template <class T, class Base = std::allocator<T>>
struct DefaultInit : Base {
    using Base::Base;
    template <class U>
    struct rebind {
        using other = DefaultInit<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    template <class U>
    void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        std::allocator_traits<Base>::construct(static_cast<Base &>(*this), p, std::forward<Args>(args)...);
    }
};

template <class T>
using Buffer = std::vector<T, DefaultInit<T>>;

}  // namespace sift
