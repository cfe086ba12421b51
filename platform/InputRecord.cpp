/*
 * Compares each press with the previous one only: same-button presses in one spot at 0, 0.4 and
 * 0.8 seconds count 1, 2, 3.
 */
#include "platform/InputRecord.h"

#include <cmath>

int ClickCounter::Press(InputRecord::Button button, double x, double y, double time) {
  const bool continues = _count > 0 && button == _button && time >= _time &&
                         time - _time <= kInterval && std::hypot(x - _x, y - _y) <= kDistance;
  _count = continues ? _count + 1 : 1;
  _button = button;
  _x = x;
  _y = y;
  _time = time;
  return _count;
}
