// Typed argument lists of dispatched calls.  An exported function packs its arguments
// into CallArg values (each remembers its C type), the dispatcher traces them from
// those types and hands them to the handler, whose own parameter list unpacks them
// through HandlerOf.  A list whose types do not match the handler's parameters is
// refused before the handler runs, so no value is ever read at the wrong width.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

struct EnvObj;
struct ConnObj;
struct StmtObj;
struct DescObj;
struct HandleHeader;

// The C type of one argument.  kWidth is the trailing character width 'A' or 'W'.
enum class ArgType : uint8_t { kI16, kU16, kI32, kU32, kI64, kU64, kPtr, kWidth };

// One argument: its type and its value at full width.
struct CallArg {
    ArgType type;
    union {
        int64_t i;
        uint64_t u;
        void *p;
    };

    constexpr CallArg(short v) : type(ArgType::kI16), i(v) {}
    constexpr CallArg(unsigned short v) : type(ArgType::kU16), u(v) {}
    constexpr CallArg(int v) : type(ArgType::kI32), i(v) {}
    constexpr CallArg(unsigned v) : type(ArgType::kU32), u(v) {}
    constexpr CallArg(long v) : type(ArgType::kI64), i(v) {}
    constexpr CallArg(unsigned long v) : type(ArgType::kU64), u(v) {}
    constexpr CallArg(long long v) : type(ArgType::kI64), i(v) {}
    constexpr CallArg(unsigned long long v) : type(ArgType::kU64), u(v) {}
    constexpr CallArg(char width) : type(ArgType::kWidth), i(width) {}
    constexpr CallArg(std::nullptr_t) : type(ArgType::kPtr), p(nullptr) {}
    template <class T>
    CallArg(T *ptr) : type(ArgType::kPtr), p(const_cast<std::remove_cv_t<T> *>(ptr)) {}
};

// Most arguments a call carries (SQLForeignKeys has twelve after its handle).
inline constexpr size_t kCallArgsMax = 16;

// The arguments of one call, in ODBC order; borrowed from the caller for the call.
struct CallArgs {
    const CallArg *items = nullptr;
    size_t count = 0;

    CallArgs() = default;
    CallArgs(const CallArg *first, size_t n) : items(first), count(n) {}
};

// What the dispatcher knows of a handler: a type-erased invoker and the parameter
// types it expects after the object.  The invoker receives the call's object by its
// header (null for a call without a handle).
using CallInvoke = SQLRETURN (*)(HandleHeader *object, const CallArg *args);
struct CallHandler {
    CallInvoke invoke;
    const ArgType *types;
    uint8_t count;
};

// Character width passed to handlers that write text themselves.
inline constexpr char kWidthNarrow = 'A';
inline constexpr char kWidthWide = 'W';

namespace call_args_detail {

template <class T>
inline constexpr bool kIsCallObject = std::is_same_v<T, EnvObj> || std::is_same_v<T, ConnObj> ||
                                      std::is_same_v<T, StmtObj> || std::is_same_v<T, DescObj>;

template <class... A>
struct FirstIsObject : std::false_type {};
template <class O, class... A>
struct FirstIsObject<O *, A...> : std::bool_constant<kIsCallObject<O>> {};

template <class T>
constexpr ArgType TypeOf() {
    if constexpr (std::is_pointer_v<T>) return ArgType::kPtr;
    else if constexpr (std::is_same_v<T, char>) return ArgType::kWidth;
    else if constexpr (std::is_same_v<T, short>) return ArgType::kI16;
    else if constexpr (std::is_same_v<T, unsigned short>) return ArgType::kU16;
    else if constexpr (std::is_same_v<T, int>) return ArgType::kI32;
    else if constexpr (std::is_same_v<T, unsigned>) return ArgType::kU32;
    else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) return ArgType::kI64;
    else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
        return ArgType::kU64;
    else static_assert(sizeof(T) == 0, "handler parameter of a type no entry can pass");
}

// REQUIRES: a.type == TypeOf<T>() (checked by the dispatcher before the call).
template <class T>
T Get(const CallArg &a) {
    if constexpr (std::is_pointer_v<T>) return static_cast<T>(a.p);
    else if constexpr (std::is_signed_v<T>) return static_cast<T>(a.i);
    else return static_cast<T>(a.u);
}

template <class... A>
struct Params {
    static constexpr ArgType kTypes[sizeof...(A) + 1] = {TypeOf<A>()..., ArgType::kWidth};
};

}  // namespace call_args_detail

// HandlerOf<F>::kHandler describes handler F for a call descriptor.  F takes the
// call's object first (EnvObj*, ConnObj*, StmtObj* or DescObj*) and then the call's
// arguments in ODBC order; a handler of a call without a handle takes only the
// arguments.  Returns the ODBC return code.  REQUIRES: the object type is complete
// where kHandler is used (the invoker downcasts from the header).
template <auto F>
struct HandlerOf;

template <class O, class... A, SQLRETURN (*F)(O *, A...)>
    requires call_args_detail::kIsCallObject<O>
struct HandlerOf<F> {
    template <size_t... I>
    static SQLRETURN Unpack(HandleHeader *object, const CallArg *args, std::index_sequence<I...>) {
        return F(static_cast<O *>(object), call_args_detail::Get<A>(args[I])...);
    }
    static SQLRETURN Invoke(HandleHeader *object, const CallArg *args) {
        return Unpack(object, args, std::index_sequence_for<A...>{});
    }
    static constexpr CallHandler kHandler = {Invoke, call_args_detail::Params<A...>::kTypes,
                                             static_cast<uint8_t>(sizeof...(A))};
};

template <class... A, SQLRETURN (*F)(A...)>
    requires(!call_args_detail::FirstIsObject<A...>::value)
struct HandlerOf<F> {
    template <size_t... I>
    static SQLRETURN Unpack(const CallArg *args, std::index_sequence<I...>) {
        return F(call_args_detail::Get<A>(args[I])...);
    }
    static SQLRETURN Invoke(HandleHeader *, const CallArg *args) {
        return Unpack(args, std::index_sequence_for<A...>{});
    }
    static constexpr CallHandler kHandler = {Invoke, call_args_detail::Params<A...>::kTypes,
                                             static_cast<uint8_t>(sizeof...(A))};
};
