#pragma once

#include <glib-object.h>

#include <type_traits>

namespace mirvane {

namespace detail {
// The last type of a non-empty pack.
template <typename... Types>
using LastOf = typename decltype((std::type_identity<Types>{}, ...))::type;
}  // namespace detail

// g_signal_connect with the data checked against the handler at compile time: `data` must be
// what the handler's last parameter takes, so no handler casts a gpointer to the wrong type.
// Handlers are plain functions or captureless lambdas made function pointers with a unary +.
template <typename Instance, typename Result, typename... Args>
gulong connect(Instance* instance, const char* signal, Result (*handler)(Args...),
               detail::LastOf<Args...> data) {
  static_assert(sizeof...(Args) >= 2, "a handler takes the emitter first and its data last");
  static_assert(std::is_pointer_v<detail::LastOf<Args...>>, "a handler's data is a pointer");
  return g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

}  // namespace mirvane
