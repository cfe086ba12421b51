-- The expression node from scripts: played through a sub-patch node (whose
-- block runs its patch's full polyphonic pass), its variables in order, its
-- error texts, and argument errors.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local sub = NewAudioPatch()
local outer = NewAudioPatch()
local instance = outer:NewPatchNode(sub)
local expr = NewAudioExprNode(sub)
assert(getmetatable(expr) == AudioExprNode)
assert(expr:GetOutputNames()[1] == "output" and #expr:GetOutputNames() == 1)
assert(#expr:GetInputNames() == 0 and #expr:GetVariableNames() == 0)
assert(expr:GetErrorString() == "")
-- It has no type name.
assert(sub:NewNode("AudioExprNode") == nil and sub:NewNode("Expr") == nil)

local function value()
  outer:TestProcess()
  AudioVoicePush(instance:GetVoice())
  local v = expr:GetOutput("output"):GetValue()
  AudioVoicePop()
  return v
end

-- Variables in order of first appearance, one input each.
expr:SetExpr("zeta * alpha + zeta - beta")
local names = expr:GetVariableNames()
assert(#names == 3 and names[1] == "zeta" and names[2] == "alpha" and names[3] == "beta")
local inputs = expr:GetInputNames()
assert(#inputs == 3 and inputs[1] == "zeta" and inputs[2] == "alpha" and inputs[3] == "beta")
expr:GetInput("zeta"):SetFallback(2)
expr:GetInput("alpha"):SetFallback(3)
expr:GetInput("beta"):SetFallback(0.5)
assert(value() == 7.5)

-- Error texts: the parser's message, the variables gone, silence.
local cases = {
  {"a +", "Parse error at '+'"},
  {"sin(1, 2)", "sin takes 1 argument, 2 given"},
  {"foo(x)", "unknown function \"foo\""},
  {"cos * 2", "\"cos\" is a function and can't be used as a variable"},
  {"", "empty formula"},
  -- Bounds name themselves: an else-if chain of 65 branches.
  {string.rep("a ? b : ", 64) .. "c ? d : e", "Parse error at '?': the formula nests more than 64 levels deep"},
  -- A zero byte is part of the formula, not its end.
  {"x\0 + 1", "Parse error at '\\0'"},
  {"1 \0", "Parse error at '\\0'"},
}
for _, case in ipairs(cases) do
  expr:SetExpr(case[1])
  assert(expr:GetErrorString() == case[2], expr:GetErrorString())
  assert(#expr:GetVariableNames() == 0)
  assert(value() == 0)
end
expr:SetExpr("x > 1 ? 10 : -10")
assert(expr:GetErrorString() == "" and expr:GetVariableNames()[1] == "x")
assert(value() == -10)
expr:GetInput("x"):SetFallback(2)
assert(value() == 10)

-- Wrong argument types are Lua errors, and the node goes on.
assert(fails(expr.SetExpr, expr, {}):find("string expected"))
assert(fails(expr.SetExpr, expr))
assert(fails(expr.SetExpr, instance, "1"))  -- a sub-patch node is no expression node
assert(fails(expr.GetVariableNames, 5))
assert(fails(NewAudioExprNode, 5))
assert(fails(NewAudioExprNode))
assert(fails(NewAudioExprNode, expr))
assert(value() == 10)
print("ExprNode.lua done")
