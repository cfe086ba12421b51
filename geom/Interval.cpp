/*
 * Defines the unbounded interval, constant-initialised so other static initialisers can read it.
 */
#include "geom/Interval.h"

#include <limits>

constinit const Interval Interval::RealLine(-std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity());
