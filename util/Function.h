// A reference-counted callable: copies share one holder, which calls a free
// function, a member function on a bound object, or a member function on an
// object passed as the first argument.
#pragma once

#include <functional>
#include <utility>

#include "util/RefPtr.h"

namespace Dev {

template <typename Signature>
class Function;

template <typename R, typename... A>
class Function<R(A...)> {
public:
  struct Holder : PtrBase {
    virtual R Call(A... args) = 0;
  };

  struct CFunHolder : Holder {
    explicit CFunHolder(R (*f)(A...)) : f(f) {}
    R Call(A... args) override { return f(std::forward<A>(args)...); }
    R (*f)(A...);
  };

  // Calls a member function of C on a bound object handle P.
  template <typename P, typename M>
  struct MemFunHolder : Holder {
    MemFunHolder(P object, M member) : object(std::move(object)), member(member) {}
    R Call(A... args) override { return std::invoke(member, object, std::forward<A>(args)...); }
    P object;
    M member;
  };

  // Calls a member function on the object given as the first argument.
  template <typename M>
  struct UnboundMemFunHolder : Holder {
    explicit UnboundMemFunHolder(M member) : member(member) {}
    R Call(A... args) override { return std::invoke(member, std::forward<A>(args)...); }
    M member;
  };

  Function() = default;
  Function(R (*f)(A...)) : _holder(new CFunHolder(f)) {}
  template <typename P, typename C, typename Ret, typename... B>
  Function(P object, Ret (C::*member)(B...))
      : _holder(new MemFunHolder<P, Ret (C::*)(B...)>(std::move(object), member)) {}
  template <typename P, typename C, typename Ret, typename... B>
  Function(P object, Ret (C::*member)(B...) const)
      : _holder(new MemFunHolder<P, Ret (C::*)(B...) const>(std::move(object), member)) {}
  template <typename C, typename Ret, typename... B>
  Function(Ret (C::*member)(B...)) : _holder(new UnboundMemFunHolder<Ret (C::*)(B...)>(member)) {}
  template <typename C, typename Ret, typename... B>
  Function(Ret (C::*member)(B...) const)
      : _holder(new UnboundMemFunHolder<Ret (C::*)(B...) const>(member)) {}

  // Calling an empty function is the fatal null-pointer assertion.
  R operator()(A... args) const { return _holder->Call(std::forward<A>(args)...); }

  explicit operator bool() const { return bool(_holder); }
  const RefPtr<Holder>& GetHolder() const { return _holder; }

private:
  RefPtr<Holder> _holder;
};

}  // namespace Dev
