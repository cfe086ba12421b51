// The expression node: evaluates a formula that the user types over named
// inputs, block by block and voice by voice.
//
// SetExpr parses and compiles the formula on the editing side with a new
// AudioExprParser, gives the node one input per variable (fallback 0.0) and
// hands the program, with its inputs, to the audio thread through a
// lock-free pipe. The audio thread takes programs at the start of its
// ProcessPolyphonic (the newest wins), evaluates the current one for every
// voice and hands the programs it replaced back through a return ring: it
// never releases a program, so inputs and parsers are made and destroyed
// on the editing side only, which releases the handed-back programs at its
// next SetExpr and when the node goes.
//
// Port lists: the node's own input list is the editing side's (SetExpr
// appends, releasing a program removes the inputs only it held). The audio
// thread walks the current program's inputs instead, for the inputs it
// advances and schedules by and for the ports it resizes and reads.
//
// A variable named again while its former input still lives (held by a
// program waiting, current, or handed back and not yet released) gets that
// same input back, with its cable and fallback.
//
// The node has no type name: AudioExprNode::New makes it, and the Lua
// global NewAudioExprNode.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "audio/expr/ExprParser.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/Thread.h"

class AudioExprNode : public AudioVoiceNode {
public:
  // One program: never changed after it is handed over. Position k of the
  // input lists is the parser's slot k.
  struct _ExprInfo {
    Array<std::shared_ptr<AudioInput> > inputs;
    Array<WeakPtr<AudioInput> > asyncInputs;
    std::shared_ptr<AudioExprParser> parser;
  };
  typedef std::shared_ptr<_ExprInfo> _ExprInfoPtr;

  explicit AudioExprNode(const RefPtr<AudioPatch>& patch);
  ~AudioExprNode() override;
  static WeakPtr<AudioExprNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: replaces the formula. An invalid one prints
  // "Expression Error: %" with the parser's message, drops every input and
  // makes the node output zeros. Never waits for the audio thread.
  void SetExpr(std::string expr);
  // Editing side: the variables of the last formula set, in order (empty
  // when it failed or none was set).
  Array<std::string> GetVariableNames();
  // Editing side: the last formula's error text (empty when none).
  std::string GetErrorString() const;

  // Audio thread: takes the newest waiting program, then runs the voices.
  // Process alone (one voice) never takes a program.
  void ProcessPolyphonic(const StreamInfo& info) override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  Array<WeakPtr<AudioInput> >& _GetAsyncInputs() override;
  const Array<WeakPtr<AudioInput> >& _GetAudioInputs() const override;

  // Editing side: releases the programs the audio thread handed back.
  void _ReleaseReturnedPrograms();
  // The ports, and the formula's working storage (the current program's and
  // the waiting one's).
  void _ReserveFrames(unsigned frames) override;

  AudioOutput output;

private:
  // Audio thread: the newest waiting program, or null; `complete` tells
  // whether nothing is left waiting (a busy pending lock or a full return
  // ring leave programs for a later block).
  _ExprInfoPtr _TakeNewestProgram(bool* complete);
  // Audio thread: takes the newest waiting program over, then runs the
  // block (the rare path of ProcessPolyphonic).
  void _TakeProgramAndProcess(const StreamInfo& info);
  // Audio thread: ProcessVoices for a block in which an input is being
  // crossfaded (each voice's buffers through the input's view).
  void _ProcessFading(const StreamInfo& info, const AudioVoices& voices);
  // Audio thread: hands a program back for the editing side to release.
  void _ReturnProgram(_ExprInfoPtr program);
  // Editing side: the input for variable `name`: the one of the current
  // formula, else a former one still alive, else a new one.
  std::shared_ptr<AudioInput> _InputFor(const std::string& name);

  // Editing side.
  std::map<std::string, std::shared_ptr<AudioInput> > _inputsByName;
  std::shared_ptr<AudioExprParser> _parser;
  // Every input still alive by name, whoever holds it: a name used again
  // gets its former input back.
  std::map<std::string, std::weak_ptr<AudioInput> > _liveInputs;

  // Editing side to audio thread. When the pipe is full, the newest program
  // waits as the one pending program (a newer one replaces it); the audio
  // thread takes it, with a try-lock, once the pipe is empty.
  LightPipe<_ExprInfoPtr> _exprPipe{1024};
  Mutex _pendingMutex;  // the audio thread only ever try-locks it
  _ExprInfoPtr _pending;
  std::atomic<bool> _hasPending{false};
  // Set by the editing side after each program it hands over (to the pipe
  // or as the pending one); cleared by the audio thread before it takes
  // them, and set again by it when it leaves one waiting. The one flag a
  // block reads while nothing changes.
  std::atomic<bool> _programWaiting{false};

  // Audio thread to editing side: programs replaced, to be released there.
  // Each SetExpr empties it, and at most the pipe's programs, the pending one
  // and the current one come back between two SetExpr calls, so it never
  // fills; the count keeps the audio thread from taking a program it could
  // not hand the replaced one back for.
  static constexpr int kReturnSlots = 4096;
  LightPipe<_ExprInfoPtr> _returnPipe{kReturnSlots};
  std::atomic<int> _returnCount{0};
  // Editing side: programs handed back, released once the patch has carried
  // out every edit queued before (an edit may name one of their inputs).
  Array<_ExprInfoPtr> _released;

  // Audio thread.
  _ExprInfoPtr _exprInfo;
  Array<WeakPtr<AudioInput> > _noInputs;
};
