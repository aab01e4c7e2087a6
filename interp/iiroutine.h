// The calling convention of the named-routine table, and the binding of the
// routines of the floors above the interpreter.
//
// A routine is called with up to 16 word-sized arguments and returns a
// word; each entry adapts the words to the routine's own parameters
// (ii_routine::by_words), so that every call goes through one type.  The
// table and the handles it gives the routines' names are the interpreter's
// (interp/iicall.cpp); the routines of the dictionary tools and of the
// process compiler sit on floors above it, so their entries hold "not
// built" (CALL sets F) until those floors bind their routines by name when
// the engine starts (dd_register_calls, pc_register_calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ii_routine {

using word = uintptr_t;
using word_fn = int64_t (*)(word, word, word, word, word, word, word, word, word, word, word, word, word, word,
                            word, word);

template <typename F>
struct fn_traits;
template <typename R, typename... A>
struct fn_traits<R (*)(A...)> {
    static constexpr std::size_t arity = sizeof...(A);
    using args = std::tuple<A...>;
};

template <typename T>
T from_word(word w) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(w);
    else
        return static_cast<T>(w);
}

template <auto F, std::size_t... I>
int64_t apply_words(const word* w, std::index_sequence<I...>) {
    using args = typename fn_traits<decltype(F)>::args;
    return static_cast<int64_t>(F(from_word<std::tuple_element_t<I, args>>(w[I])...));
}

template <auto F>
int64_t by_words(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8, word a9, word a10,
                 word a11, word a12, word a13, word a14, word a15) {
    const word w[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    return apply_words<F>(w, std::make_index_sequence<fn_traits<decltype(F)>::arity>{});
}

}  // namespace ii_routine

// Binds the routine of a name that the table holds (the name as the table
// spells it; a null routine: not built again); false when the table holds
// no such name.  The handle of the name stays what it was, so a module
// compiled before still calls it.
bool ii_bind_routine(const char* name, ii_routine::word_fn fn);
