-- The camera class "Camera" and the global function Camera.

local function close(a, b, tolerance) return math.abs(a - b) < (tolerance or 1e-5) end
local function near(v, x, y, z, tolerance)
  return close(v.x, x, tolerance) and close(v.y, y, tolerance) and close(v.z, z, tolerance)
end
local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern), tostring(message))
end

-- The global is the constructor; the class table lives in the registry.
assert(type(Camera) == "function")
local meta = debug.getregistry().Camera
assert(type(meta) == "table" and getmetatable(Camera()) == meta)
assert(meta.__persist(Camera()) == __ReturnNil)

-- Any argument that is not a camera gives a default camera.
for _, argument in ipairs({5, "x", {}, Vec3(1, 2, 3), true}) do
  assert(near(Camera(argument):GetPosition(), 0, 0, 1), tostring(argument))
end
assert(near(Camera(nil):GetDirection(), 0, 0, -1))

-- The default camera.
local camera = Camera()
assert(near(camera:GetDirection(), 0, 0, -1))
assert(near(camera:GetUp(), 0, 1, 0) and near(camera:GetLookAt(), 0, 0, 0))
assert(camera:GetProjectionMatrix() ~= nil and camera:GetMatrix() ~= nil)
assert(camera:GetLookAtMatrix() ~= nil)
assert(near(camera:Project(Vec3(0, 0, 0)), 0, 0, 0.980198))
assert(near(camera:UnProject(Vec3(0, 0, 0)), 0, 0, 0.99))
assert(near(camera:UnProject(Vec3(0, 0, 1)), 0, 0, -99, 0.05))
local ray = camera:GetRay(Vec2(0, 0))
assert(ray ~= nil)

-- Copies are independent; methods change the camera in place.
local copy = Camera(camera)
copy:Pan(Vec3(1, 2, 3))
assert(near(copy:GetPosition(), 1, 2, 4) and near(copy:GetLookAt(), 1, 2, 3))
assert(near(camera:GetPosition(), 0, 0, 1))
assert(near(copy:GetDirection(), 0, 0, -1))

local zoomed = Camera()
zoomed:Zoom(0.5)
assert(near(zoomed:GetPosition(), 0, 0, 0.5))
zoomed:Zoom(1.5)
assert(near(zoomed:GetPosition(), 0, 0, -1))

-- Orbit by an angle, by a quaternion; anything else does nothing.
local orbited = Camera()
orbited:Orbit(math.pi / 2)
assert(near(orbited:GetPosition(), 1, 0, 0) and near(orbited:GetUp(), 0, 1, 0))
local still = Camera()
still:Orbit(Quaternion(1, Vec3(0, 0, 0)))
assert(near(still:GetPosition(), 0, 0, 1))
local turned = Camera()
turned:Orbit(Quaternion(1, Vec3(0, 0, 0)):SetAxisRadian(math.pi / 2, Vec3(0, 1, 0)))
assert(near(turned:GetPosition(), 1, 0, 0))
for _, argument in ipairs({"1.5", {}, Vec3(0, 1, 0)}) do
  local c = Camera()
  c:Orbit(argument)
  assert(near(c:GetPosition(), 0, 0, 1))
end
local noArgument = Camera()
noArgument:Orbit()
assert(near(noArgument:GetPosition(), 0, 0, 1))

-- A quaternion that is not a unit one is an error naming its norm, and the
-- camera stays as it was.
local guarded = Camera()
fails("norm 2", guarded.Orbit, guarded, Quaternion(2, Vec3(0, 0, 0)))
fails("norm 1.0001", guarded.Orbit, guarded, Quaternion(1.0001, Vec3(0, 0, 0)))
guarded:Orbit(Quaternion(1.00005, Vec3(0, 0, 0)))
guarded:SetUp(Vec3(0, 2, 0))
fails("norm", guarded.Orbit, guarded, 1)
assert(near(guarded:GetPosition(), 0, 0, 1, 1e-3))
guarded:Orbit(0)  -- the identity, whatever the up vector

-- Wrong types are the bridge's errors.
fails("", camera.SetAspect, camera, "wide")
fails("", camera.Zoom, camera, {})
fails("", camera.SetPosition, camera, 1)
fails("", camera.GetPosition, Vec3(1, 2, 3))
fails("", meta.Orbit, 5, 1)
camera:SetAspect(2)
assert(close(camera:Project(Vec3(0.1, 0, 0)).x * 2, Camera():Project(Vec3(0.1, 0, 0)).x))
