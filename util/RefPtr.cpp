#include "util/RefPtr.h"

constinit std::atomic<int32_t> PtrBase::_ptrBases{0};

void PtrBase::_Delete(PtrBase* p) {
  VB_TRACE();
  delete p;
}
