#pragma once
// Process-wide objects that the console OS's threads use until the very end. A process that ends
// through exit() (the game library's own checks call it) runs static destructors while those
// threads still run or wait: a destroyed queue or a joinable std::thread would then crash the
// exit. These objects are never destroyed; the process gives their memory back.

#include <utility>

namespace osemu {

template <class T>
union Immortal {
    T value;

    template <class... Args>
    explicit Immortal(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~Immortal() {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
};

}  // namespace osemu
