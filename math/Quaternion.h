// The quaternion type under both its names, quat and Quat.
#pragma once

#include "math/quat.h"
