-- The state velbrin-lua prepares is the editor's: standard libraries, the
-- struct library, the module path of the resources folder, resourcesDir.
assert(type(resourcesDir) == "string" and resourcesDir ~= "")
assert(package.path == resourcesDir .. "/?.luajit", package.path)
assert(package.cpath == "")
for _, name in ipairs({"string", "table", "math", "io", "os", "debug", "package", "bit", "jit"}) do
  assert(type(_G[name]) == "table", name)
end
assert(type(struct) == "table" and type(struct.pack) == "function")
assert(struct.unpack("<i4", struct.pack("<i4", -7)) == -7)
assert(type(__ReturnNil) == "function" and __ReturnNil() == nil)

-- require looks only in the resources folder.
local ok, message = pcall(require, "velbrinNoSuchModule")
assert(not ok)
assert(message:find(resourcesDir .. "/velbrinNoSuchModule.luajit", 1, true), message)

-- The working directory is a fresh temporary one.
local f = assert(io.open("scratch.txt", "w"))
f:write("x")
f:close()
assert(os.remove("scratch.txt"))
