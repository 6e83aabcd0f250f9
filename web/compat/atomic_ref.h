// Emscripten 3.1.6's C++ library lacks std::atomic_ref; the decoder's
// shared track fields need only these operations of it. The web build has
// no threads, so the builtins are plain loads and stores there.
#pragma once

#include <atomic>
#include <version>

#if !defined(__cpp_lib_atomic_ref)
namespace std {
template <class T>
struct atomic_ref {
    explicit atomic_ref(T& value) : value_(&value) {}
    T load(memory_order = memory_order_seq_cst) const { return __atomic_load_n(value_, __ATOMIC_SEQ_CST); }
    void store(T v, memory_order = memory_order_seq_cst) const { __atomic_store_n(value_, v, __ATOMIC_SEQ_CST); }
    T fetch_add(T v, memory_order = memory_order_seq_cst) const { return __atomic_fetch_add(value_, v, __ATOMIC_SEQ_CST); }
    T fetch_sub(T v, memory_order = memory_order_seq_cst) const { return __atomic_fetch_sub(value_, v, __ATOMIC_SEQ_CST); }
    T* value_;
};
}  // namespace std
#endif
