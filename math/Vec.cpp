#include "math/Vec.h"

// Constant-initialised: the geometry's constant planes read these during
// dynamic initialisation, whatever the order of translation units.
template <>
constinit const Vec3 Vec3::zero{0, 0, 0};
template <>
constinit const Vec3 Vec3::i{1, 0, 0};
template <>
constinit const Vec3 Vec3::j{0, 1, 0};
template <>
constinit const Vec3 Vec3::k{0, 0, 1};
