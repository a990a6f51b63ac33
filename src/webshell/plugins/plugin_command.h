// A plugin's commands as a table of rows: the command's name, its handler and where each of the
// handler's arguments comes from. The handler's parameter types say what each argument must be
// (bridge/arguments.h); the row gives their keys. A call whose arguments cannot be taken is
// refused with the framework's argument error before the handler runs.
//
//   void set_text(Request& request, MenuHub& hub, Labelled item, std::string text);
//   constexpr PluginCommand<MenuHub> kCommands[] = {command<set_text>("set_text", "rid", "value")};
//
// A handler's parameters: optionally the request first (`Request&` when the handler answers it
// itself, or `const Request&`), then optionally the table's context (a `Context&`; a member
// function gets its object instead), then one parameter per source of the row, by value or by
// const reference. What it returns:
//   void                      the handler answers through request.responder (now or later);
//   base::Result<void>        null, or the error's text;
//   base::Result<T>, T        the value as JSON, or the error's text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/bridge/arguments.h"
#include "webshell/bridge/request.h"

namespace webshell {

// The context of a table whose handlers need none.
struct NoContext {};

// The most sources one row may name.
inline constexpr std::size_t kMaxCommandArgs = 4;

template <class Context = NoContext>
struct PluginCommand {
  std::string_view name;
  // Takes the arguments and runs the handler; answers the request or hands it to work that will.
  void (*run)(Request& request, Context& context, const PluginCommand& row);
  // The key of each keyed source, by position; empty for the other sources.
  std::array<std::string_view, kMaxCommandArgs> keys{};
};

namespace command_detail {

template <class... T>
struct TypeList {};

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using object = void;
  using result = R;
  using params = TypeList<P...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> {
  using object = C;
  using result = R;
  using params = TypeList<P...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> {
  using object = C;
  using result = R;
  using params = TypeList<P...>;
};

template <class P>
inline constexpr bool is_request =
    std::is_same_v<std::remove_cvref_t<P>, Request>&& std::is_lvalue_reference_v<P>;
template <class P>
inline constexpr bool is_context =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>> && !is_request<P>;

// How a handler's parameter list splits: [request] [context] arguments...
template <class List>
struct Split;
template <>
struct Split<TypeList<>> {
  static constexpr bool request = false, context = false;
  using context_type = NoContext;
  using args = TypeList<>;
};
template <class P, class... Rest>
struct Split<TypeList<P, Rest...>> {
  using after_request = std::conditional_t<is_request<P>, TypeList<Rest...>, TypeList<P, Rest...>>;
  static constexpr bool request = is_request<P>;

  template <class L>
  struct Context {
    static constexpr bool present = false;
    using type = NoContext;
    using args = L;
  };
  template <class Q, class... More>
  struct Context<TypeList<Q, More...>> {
    static constexpr bool present = is_context<Q>;
    using type = std::conditional_t<present, std::remove_reference_t<Q>, NoContext>;
    using args = std::conditional_t<present, TypeList<More...>, TypeList<Q, More...>>;
  };
  static constexpr bool context = Context<after_request>::present;
  using context_type = typename Context<after_request>::type;
  using args = typename Context<after_request>::args;
};

template <auto F>
struct Handler {
  using signature = Signature<decltype(F)>;
  using split = Split<typename signature::params>;
  static constexpr bool member = !std::is_void_v<typename signature::object>;
  using context =
      std::conditional_t<member, typename signature::object, typename split::context_type>;
  using args = typename split::args;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<base::Result<T>> : std::true_type {};

// Answers what a handler returned.
template <class R>
void answer_with(const Request& request, R&& returned) {
  using Value = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Value, base::Result<void>>) {
    if (returned) {
      request.responder.resolve(nullptr);
    } else {
      request.responder.reject(returned.error());
    }
  } else if constexpr (is_result<Value>::value) {
    if (returned) {
      request.responder.resolve(nlohmann::ordered_json(std::move(*returned)));
    } else {
      request.responder.reject(returned.error());
    }
  } else {
    request.responder.resolve(nlohmann::ordered_json(std::forward<R>(returned)));
  }
}

template <class Source>
constexpr std::string_view key_of(const Source& source) {
  if constexpr (std::is_same_v<Source, KeyOrCallerSource>) {
    return source.key;
  } else if constexpr (std::is_convertible_v<Source, std::string_view>) {
    return std::string_view(source);
  } else {
    return {};
  }
}

// The source at a row's position: its key again for a keyed one, the tag for the others.
template <class Source>
auto source_at(std::string_view key) {
  if constexpr (std::is_same_v<Source, KeyOrCallerSource>) {
    return KeyOrCallerSource{key};
  } else if constexpr (std::is_convertible_v<Source, std::string_view>) {
    return key;
  } else {
    return Source{};
  }
}

template <auto F, class Context, class... Sources>
void run(Request& request, Context& context, const PluginCommand<Context>& row) {
  using H = Handler<F>;
  auto taken = [&]<class... A, std::size_t... I>(TypeList<A...>, std::index_sequence<I...>) {
    return take_args<std::remove_cvref_t<A>...>(request, source_at<Sources>(row.keys[I])...);
  }(typename H::args(), std::index_sequence_for<Sources...>());
  if (!taken) return request.responder.reject(taken.error());
  auto values = std::move(*taken);
  const auto call = [&](auto&&... a) -> decltype(auto) {
    if constexpr (H::member) {
      if constexpr (H::split::request) {
        return (context.*F)(request, std::forward<decltype(a)>(a)...);
      } else {
        return (context.*F)(std::forward<decltype(a)>(a)...);
      }
    } else if constexpr (H::split::request && H::split::context) {
      return F(request, context, std::forward<decltype(a)>(a)...);
    } else if constexpr (H::split::request) {
      return F(request, std::forward<decltype(a)>(a)...);
    } else if constexpr (H::split::context) {
      return F(context, std::forward<decltype(a)>(a)...);
    } else {
      return F(std::forward<decltype(a)>(a)...);
    }
  };
  if constexpr (std::is_void_v<typename H::signature::result>) {
    std::apply(call, std::move(values));
  } else {
    answer_with(request, std::apply(call, std::move(values)));
  }
}

template <class List>
struct Count;
template <class... T>
struct Count<TypeList<T...>> {
  static constexpr std::size_t value = sizeof...(T);
};

}  // namespace command_detail

// The row of the command `name` whose handler is F, with one source per argument of F. The
// row's context is the handler's; a handler that takes none in a table with a context names
// the table's: command<F, Context>(...).
template <auto F, class Context = typename command_detail::Handler<F>::context, class... Sources>
constexpr auto command(std::string_view name, Sources... sources) {
  using H = command_detail::Handler<F>;
  static_assert(command_detail::Count<typename H::args>::value == sizeof...(Sources),
                "a row names one source per argument of its handler");
  static_assert(sizeof...(Sources) <= kMaxCommandArgs, "too many arguments for one row");
  PluginCommand<Context> row{name, &command_detail::run<F, Context, Sources...>, {}};
  std::size_t at = 0;
  ((row.keys[at++] = command_detail::key_of(sources)), ...);
  return row;
}

// Runs the command named `name` from `table` with `context`; false when the table has none.
template <class Context>
bool run_command(std::span<const PluginCommand<Context>> table, Request& request,
                 std::string_view name, std::type_identity_t<Context>& context) {
  for (const auto& row : table) {
    if (row.name == name) {
      row.run(request, context, row);
      return true;
    }
  }
  return false;
}
template <class Context, std::size_t N>
bool run_command(const PluginCommand<Context> (&table)[N], Request& request, std::string_view name,
                 std::type_identity_t<Context>& context) {
  return run_command(std::span<const PluginCommand<Context>>(table), request, name, context);
}

}  // namespace webshell
