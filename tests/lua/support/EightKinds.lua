-- For the editor scripts' tests: one node of each of eight kinds built and
-- wired through an editor's surface (an oscillator, a filter, an envelope,
-- "MidiNote", an expression, a sub-patch holding an input through a gain to
-- an output, a hosted unit by a name no system has, a patch output).
-- Returns a function of the editor giving the nodes' ids by name.
return function(e)
  local osc = assert(e:AddNode("Osc", Vec2(100, 400)))
  local note = assert(e:AddNode("MidiNote", Vec2(100, 300)))
  local env = assert(e:AddNode("ADSR", Vec2(250, 300)))
  local filter = assert(e:AddNode("Filter", Vec2(250, 400)))
  local expr = assert(e:AddNode("= a * b", Vec2(400, 350)))
  local sub = assert(e:AddNode("Sub-patch", Vec2(500, 350)))
  e:ProcessEvent({type = Event.MouseMove, button = 1, position = Vec2(600, 350), modifiers = {}})
  local unit = assert(e:InsertPlugin("Nobody: No Such Unit"))
  local out = assert(e:AddNode("Output", Vec2(700, 350)))
  assert(e:ConnectPorts(note, "pitch", osc, "pitch"))
  assert(e:ConnectPorts(note, "velocity", env, "in"))
  assert(e:ConnectPorts(osc, "out", filter, "in"))
  assert(e:ConnectPorts(filter, "out", expr, "a"))
  assert(e:ConnectPorts(env, "out", expr, "b"))
  assert(e:SetInputValue(filter, "frequency", 1234.5))
  assert(e:SetInputValue(osc, "amplitude", 0.1))
  assert(e:EnterPatch(sub))
  local si = assert(e:AddNode("Input", Vec2(0, 0)))
  local gain = assert(e:AddNode("Mult", Vec2(100, 0)))
  local so = assert(e:AddNode("Output", Vec2(200, 0)))
  assert(e:ConnectPorts(si, "in", gain, "a"))
  assert(e:SetInputValue(gain, "b", 0.5))
  assert(e:ConnectPorts(gain, "product", so, "out"))
  assert(e:ExitPatch())
  assert(not e:ExitPatch())
  assert(e:ConnectPorts(expr, "output", sub, "In 1"))
  assert(e:ConnectPorts(sub, "Out 1", unit, e:GetAudioNode(unit):GetInputNames()[1]))
  assert(e:ConnectPorts(unit, e:GetAudioNode(unit):GetOutputNames()[1], out, "out"))
  return {osc = osc, note = note, env = env, filter = filter, expr = expr, sub = sub, unit = unit, out = out}
end
