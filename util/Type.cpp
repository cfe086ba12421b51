/*
 * Keeps native types in two maps, one keyed by the type information's name and one by the
 * registered name, whose handles share one record. Register fills both, and Find reads either,
 * giving the null type on a miss. A supertype is registered before its subtypes, since its handle
 * is copied into their records; SubtypeOf follows those links.
 */
#include "util/Type.h"

#undef NDEBUG  // the self-check's assertions must check in every build
#include <cassert>
#include <iostream>

#include "util/Array.h"
#include "util/Containers.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

using TypeMap = HashMap<std::string, Type, Hash<std::string>>;

// Built on first use, so registrations from static initialisers are safe,
// and never destroyed.
TypeMap& TypesByInfo() {
  static TypeMap* map = new TypeMap(10);
  return *map;
}

TypeMap& TypesByName() {
  static TypeMap* map = new TypeMap(10);
  return *map;
}

}  // namespace

Type::Type(Data* data) : _data(data) {}

Type Type::Register(const std::type_info& info, const std::string& name, Type super) {
  Type type(new Data(name, super, &info));
  TypesByInfo()[info.name()] = type;
  // A type registered again under a second name stays findable by its first, which still gives the
  // old record.
  TypesByName()[name] = type;
  return type;
}

Type Type::Find(const std::string& name) {
  TypeMap& map = TypesByName();
  auto it = map.find(name);
  return it == map.end() ? Type() : it->second;
}

Type Type::Find(const std::type_info& info) {
  TypeMap& map = TypesByInfo();
  auto it = map.find(info.name());
  return it == map.end() ? Type() : it->second;
}

const std::string& Type::GetName() const {
  VB_ASSERT(_data);
  return _data->typeName;
}

Type Type::GetSuper() const {
  VB_ASSERT(_data);
  return _data->super;
}

const std::type_info& Type::GetTypeinfo() const {
  VB_ASSERT(_data);
  return *_data->typeInfo;
}

// Records are compared by address, so a subtype made before its supertype was registered again
// still descends from the old record only.
bool Type::SubtypeOf(const Type& other) const {
  for (const Data* d = _data.get();; d = d->super._data.get()) {
    // Tested before the null check, so the null type matches too: Goo against Type() walks Goo,
    // Bar, Foo, null and gives true.
    if (d == other._data.get()) return true;
    if (!d) return false;
  }
}

void Type::PrintTypes() {
  for (const auto& [infoName, type] : TypesByInfo())
    std::cout << infoName << " : " << type.GetName() << std::endl;
}

// The self-check's classes live at namespace scope, so their type
// information names are the plain mangled ones ("3Foo").
struct Foo {};
struct Bar : Foo {};
struct Goo : Bar {};
struct Moo : Foo {};

namespace {

void testType() {
  Type fooType = Type::Register<Foo>("Foo", Type());
  Type barType = Type::Register<Bar>("Bar", fooType);
  Type gooType = Type::Register<Goo>("Goo", barType);
  Type mooType = Type::Register<Moo>("Moo", fooType);
  assert(not fooType.GetSuper());
  assert(barType.GetSuper() == fooType);
  assert(gooType.GetSuper() == barType);
  assert(fooType.SubtypeOf( fooType ));
  assert(gooType.SubtypeOf( fooType ));
  assert(not fooType.SubtypeOf( gooType ));
  // The two share only Foo: the walk visits Moo, Foo, null and never meets Goo.
  assert(not mooType.SubtypeOf( gooType ));
  Println("typeid(Foo).name(): %", typeid(Foo).name());
  Println("typeid(Array<int>).name(): %", typeid(Array<int>).name());
}
TestRegistration typeRegistration("testType", testType);

}  // namespace
