// The fixture of the node-library tests: a patch, nodes made for it with a
// given voice count, and the calling thread at the root voice key.
#pragma once

#include <gtest/gtest.h>

#include "AudioTestUtil.h"

class NodeFixture : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }

  template <typename T>
  RefPtr<T> Make(unsigned voices = 1) {
    RefPtr<T> node(new T(patch));
    node->_SetActiveVoices(voices);
    return node;
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
};
