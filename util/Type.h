// The run-time type registry: native types, known by their run-time type
// information, get a registered name and at most one supertype, so that
// single-inheritance class trees can be named and tested at run time.
#pragma once

#include <string>
#include <typeinfo>

#include "util/RefPtr.h"

class Type {
public:
  struct Data;

  // The null type: tests false; asking it for its name is a fatal error.
  Type() = default;

  // Makes a new record and stores it under both the type information's name
  // and the given name, replacing earlier entries. Earlier Type values keep
  // their record.
  static Type Register(const std::type_info& info, const std::string& name,
                       Type super = Type());
  template <typename T>
  static Type Register(const std::string& name, Type super = Type()) {
    return Register(typeid(T), name, super);
  }

  // The registered type, or the null type.
  static Type Find(const std::string& name);
  static Type Find(const std::type_info& info);

  const std::string& GetName() const;
  Type GetSuper() const;
  const std::type_info& GetTypeinfo() const;

  // True for the type itself and every type up its chain of supertypes,
  // which always ends in the null type.
  bool SubtypeOf(const Type& other) const;

  // One line per native type: the type information's name, " : ", the
  // registered name.
  static void PrintTypes();

  explicit operator bool() const { return bool(_data); }
  bool operator==(const Type& o) const { return _data == o._data; }

private:
  explicit Type(Data* data);
  RefPtr<Data> _data;
};

struct Type::Data : PtrBase {
  Data(const std::string& typeName, const Type& super, const std::type_info* typeInfo)
      : typeName(typeName), super(super), typeInfo(typeInfo) {}
  std::string typeName;
  Type super;
  const std::type_info* typeInfo;
};
